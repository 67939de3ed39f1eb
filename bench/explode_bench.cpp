// Explode over the standard mix imploded by the test encoder, in each of the
// four configurations. Figures are MB/s of output, to be read beside
// BM_InflateTambrix (our inflate on the same mix); peak_MB and added_KB are
// its memory (see MemoryWatch).
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "bench_support.h"
#include "decoders/decoders.h"
#include "encoders/implode_encoder.h"

namespace {

using bench_support::Bytes;
using implode_encoder::Config;

// Imploding 32 MB takes a while: each configuration is made once.
const Bytes& imploded_mix(Config config) {
    static std::map<std::pair<bool, bool>, Bytes> streams;
    auto key = std::make_pair(config.dictionary_8k, config.literal_tree);
    auto found = streams.find(key);
    if (found == streams.end())
        found = streams.emplace(key, implode_encoder::implode(bench_support::standard_mix(), config)).first;
    return found->second;
}

void BM_Explode(benchmark::State& state, Config config) {
    const Bytes& mix = bench_support::standard_mix();
    bench_support::EntryFields fields;
    fields.method = 6;
    fields.flags = implode_encoder::general_purpose_flags(config);
    fields.uncompressed_size = static_cast<std::uint32_t>(mix.size());
    bench_support::measure_decoder_on_mix(state, imploded_mix(config), fields, tambrix::explode_entry);
}

BENCHMARK_CAPTURE(BM_Explode, 4K_two_trees, Config{false, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Explode, 8K_two_trees, Config{true, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Explode, 4K_three_trees, Config{false, true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Explode, 8K_three_trees, Config{true, true})->Unit(benchmark::kMillisecond);

}  // namespace
