// Unreduce over the standard mix reduced by the test encoder, one run per
// compression factor. Figures are MB/s of output, to be read beside
// BM_InflateTambrix (our inflate on the same mix); peak_MB and added_KB are
// its memory (see MemoryWatch).
#include <benchmark/benchmark.h>

#include <map>

#include "bench_support.h"
#include "decoders/decoders.h"
#include "encoders/reduce_encoder.h"

namespace {

using bench_support::Bytes;

// Reducing 32 MB takes a while: each factor's stream is made once.
const Bytes& reduced_mix(int factor) {
    static std::map<int, Bytes> streams;
    auto found = streams.find(factor);
    if (found == streams.end())
        found = streams.emplace(factor, reduce_encoder::reduce(bench_support::standard_mix(), factor)).first;
    return found->second;
}

void BM_Unreduce(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    const Bytes& mix = bench_support::standard_mix();
    bench_support::EntryFields fields;
    fields.method = static_cast<std::uint16_t>(factor + 1);
    fields.uncompressed_size = static_cast<std::uint32_t>(mix.size());
    bench_support::measure_decoder_on_mix(state, reduced_mix(factor), fields, tambrix::unreduce_entry);
}

BENCHMARK(BM_Unreduce)->ArgName("factor")->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace
