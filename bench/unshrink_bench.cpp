// Unshrink over the standard mix shrunk by the test encoder (codes up to 13
// bits, cleared each time the dictionary fills), beside our inflate over
// zlib's deflate of the same mix. Figures are MB/s of output; peak_MB is the
// process's peak resident memory so far.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "decoders/decoders.h"
#include "encoders/shrink_encoder.h"

namespace {

using bench_support::Bytes;

void measure_decoder(benchmark::State& state, const Bytes& compressed, std::uint16_t method, int (*decoder)()) {
    const Bytes& mix = bench_support::standard_mix();
    bench_support::EntryFields fields;
    fields.method = method;
    fields.uncompressed_size = static_cast<std::uint32_t>(mix.size());
    bench_support::DecoderHarness harness(compressed, fields);
    // Measure only a decoder that gets the mix right.
    bench_support::RunResult check = harness.run(decoder, true);
    if (check.status != 0 || check.output_bytes != mix.size() || check.output_crc != bench_support::crc32_of(mix)) {
        state.SkipWithError("the decoder's output differs from the mix");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(harness.run(decoder));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mix.size()));
    state.counters["ratio"] = static_cast<double>(compressed.size()) / static_cast<double>(mix.size());
    state.counters["peak_MB"] = static_cast<double>(bench_support::peak_resident_bytes()) / 1e6;
}

void BM_Unshrink(benchmark::State& state) {
    static const Bytes shrunk = testing_support::shrink(bench_support::standard_mix()).data;
    measure_decoder(state, shrunk, 1, tambrix::unshrink_entry);
}

// The baseline: our inflate over the same mix, deflated by zlib at level 6.
void BM_UnshrinkBaselineInflate(benchmark::State& state) {
    static const Bytes deflated = bench_support::deflate_raw(bench_support::standard_mix());
    measure_decoder(state, deflated, 8, tambrix::inflate_entry);
}

BENCHMARK(BM_UnshrinkBaselineInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unshrink)->Unit(benchmark::kMillisecond);

}  // namespace
