// Unshrink over the standard mix shrunk by the test encoder (codes up to 13
// bits, cleared each time the dictionary fills). Figures are MB/s of output,
// to be read beside BM_InflateTambrix (our inflate on the same mix); peak_MB
// and added_KB are its memory (see MemoryWatch).
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "decoders/decoders.h"
#include "encoders/shrink_encoder.h"

namespace {

using bench_support::Bytes;

void BM_Unshrink(benchmark::State& state) {
    static const Bytes shrunk = testing_support::shrink(bench_support::standard_mix()).data;
    bench_support::EntryFields fields;
    fields.method = 1;
    fields.uncompressed_size = static_cast<std::uint32_t>(bench_support::standard_mix().size());
    bench_support::measure_decoder_on_mix(state, shrunk, fields, tambrix::unshrink_entry);
}

BENCHMARK(BM_Unshrink)->Unit(benchmark::kMillisecond);

}  // namespace
