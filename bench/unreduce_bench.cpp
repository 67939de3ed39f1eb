// Unreduce over the standard mix reduced by the test encoder, one run per
// compression factor, beside our inflate over zlib's deflate of the same mix.
// Figures are MB/s of output; peak_MB is the process's peak resident memory
// so far.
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

void run_decoder(benchmark::State& state, const Bytes& compressed, const bench_support::EntryFields& fields,
                 int (*decoder)()) {
    const Bytes& mix = bench_support::standard_mix();
    bench_support::DecoderHarness harness(compressed, fields);
    // Measure only a decoder that gets the mix right.
    bench_support::RunResult check = harness.run(decoder, true);
    if (check.output_bytes != mix.size() || check.output_crc != bench_support::crc32_of(mix)) {
        state.SkipWithError("the decoder's output differs from the mix");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(harness.run(decoder));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mix.size()));
    state.counters["ratio"] = static_cast<double>(compressed.size()) / static_cast<double>(mix.size());
    state.counters["peak_MB"] = static_cast<double>(bench_support::peak_resident_bytes()) / 1e6;
}

void BM_Unreduce(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    const Bytes& mix = bench_support::standard_mix();
    bench_support::EntryFields fields;
    fields.method = static_cast<std::uint16_t>(factor + 1);
    fields.uncompressed_size = static_cast<std::uint32_t>(mix.size());
    run_decoder(state, reduced_mix(factor), fields, tambrix::unreduce_entry);
}

// The baseline: our inflate over the same mix, deflated by zlib at level 6.
void BM_UnreduceBaselineInflate(benchmark::State& state) {
    const Bytes& mix = bench_support::standard_mix();
    static const Bytes deflated = bench_support::deflate_raw(mix);
    bench_support::EntryFields fields;
    fields.method = 8;
    fields.uncompressed_size = static_cast<std::uint32_t>(mix.size());
    run_decoder(state, deflated, fields, tambrix::inflate_entry);
}

BENCHMARK(BM_UnreduceBaselineInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unreduce)->ArgName("factor")->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace
