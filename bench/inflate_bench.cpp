// Inflate throughput on the standard mix, deflated once by zlib at level 6,
// with zlib's and libdeflate's inflate of the same stream as baselines.
#include <benchmark/benchmark.h>
#include <libdeflate.h>


#include "bench/bench_support.h"
#include "decoders/decoders.h"

namespace {

using bench_support::Bytes;

// Holds the standard mix and its raw deflate stream at level 6. Members are initialised in
// declaration order, so data is bound before stream's initialiser reads it; swapping the two
// fields would make deflate_raw read an unbound reference.
struct DeflatedMix {
    const Bytes& data = bench_support::standard_mix();
    Bytes stream = bench_support::deflate_raw(data, 6);
};

const DeflatedMix& deflated_mix() {
    // A function-local static, so the mix is compressed only on the first call and every benchmark
    // shares the same stream; C++ makes this first initialisation thread-safe.
    static const DeflatedMix mix;
    return mix;
}

// Decimal megabytes, as the counters report them: 2,500,000 bytes gives 2.5.
double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Makes sure the benchmark measures a decoder that gets the mix right.
bool tambrix_output_is_right(bench_support::DecoderHarness& harness, const DeflatedMix& mix) {
    // The decode must report ok, produce exactly as many bytes as the mix and match its CRC-32;
    // any one mismatch fails the check.
    bench_support::RunResult check = harness.run(tambrix::inflate_entry, true);
    return check.result == tambrix::DecodeResult::ok && check.output_bytes == mix.data.size() &&
           check.output_crc == bench_support::crc32_of(mix.data);
}

void report_common(benchmark::State& state, const DeflatedMix& mix, const bench_support::MemoryWatch& memory) {
    bench_support::report_decoder(state, mix.data.size(), mix.stream.size(), memory);
}

void BM_InflateTambrix(benchmark::State& state) {
    const DeflatedMix& mix = deflated_mix();
    // Method 8 is deflate in the ZIP numbering, and the uncompressed size is narrowed to 32 bits,
    // so the mix must stay below 4 GiB.
    bench_support::DecoderHarness harness(mix.stream, {.method = 8, .uncompressed_size = static_cast<std::uint32_t>(mix.data.size())});
    // Checked before the timed loop, so a decoder that produces the wrong output reports an error
    // instead of a rate.
    if (!tambrix_output_is_right(harness, mix)) {
        state.SkipWithError("inflate did not reproduce the mix");
        return;
    }
    bench_support::MemoryWatch memory;
    // DoNotOptimize on the result keeps the compiler from dropping the run as unused work.
    for (auto _ : state) benchmark::DoNotOptimize(harness.run(tambrix::inflate_entry).result);
    report_common(state, mix, memory);
}

void BM_InflateZlib(benchmark::State& state) {
    const DeflatedMix& mix = deflated_mix();
    Bytes out(mix.data.size());
    bench_support::MemoryWatch memory;
    // Every round overwrites out, so after the loop out holds only the last round's output.
    for (auto _ : state) benchmark::DoNotOptimize(bench_support::zlib_inflate_raw(mix.stream, out));
    // The comparison runs after the loop and stays out of the timing; it checks only the last
    // round's output.
    if (out != mix.data) state.SkipWithError("zlib did not reproduce the mix");
    report_common(state, mix, memory);
}

// libdeflate inflates the whole stream into memory at once: the fastest
// inflate at hand, and the bar the library's own is measured against.
std::int64_t libdeflate_inflate_raw(libdeflate_decompressor* decompressor, const Bytes& compressed, Bytes& out) {
    std::size_t produced = 0;
    libdeflate_result result = libdeflate_deflate_decompress(decompressor, compressed.data(), compressed.size(),
                                                             out.data(), out.size(), &produced);
    // Returns the produced byte count, or -1 for any result other than LIBDEFLATE_SUCCESS.
    return result == LIBDEFLATE_SUCCESS ? static_cast<std::int64_t>(produced) : -1;
}

void BM_InflateLibdeflate(benchmark::State& state) {
    const DeflatedMix& mix = deflated_mix();
    Bytes out(mix.data.size());
    bench_support::MemoryWatch memory;
    // One decompressor serves every round, so allocating it stays out of the timed loop.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) benchmark::DoNotOptimize(libdeflate_inflate_raw(decompressor, mix.stream, out));
    libdeflate_free_decompressor(decompressor);
    if (out != mix.data) state.SkipWithError("libdeflate did not reproduce the mix");
    report_common(state, mix, memory);
}

// Both decoders in turn, each round timed alike, so that the ratio is taken
// under the same conditions.
void BM_InflateRatioToZlib(benchmark::State& state) {
    const DeflatedMix& mix = deflated_mix();
    bench_support::DecoderHarness harness(mix.stream, {.method = 8, .uncompressed_size = static_cast<std::uint32_t>(mix.data.size())});
    Bytes out(mix.data.size());
    // ours and theirs are the times time_in_turn accumulates for each lambda over all rounds.
    // Throughput is megabytes × rounds / time: a 10 MB mix over 100 rounds in 2.0 gives 500 MB/s.
    // ratio is theirs / ours, so 3.0 against 2.0 gives 1.5, meaning the library's inflate is
    // faster.
    const auto [ours, theirs] = bench_support::time_in_turn(
        state, [&] { benchmark::DoNotOptimize(harness.run(tambrix::inflate_entry).result); },
        [&] { benchmark::DoNotOptimize(bench_support::zlib_inflate_raw(mix.stream, out)); });
    double rounds = static_cast<double>(state.iterations());
    state.counters["tambrix_MB/s"] = megabytes(mix.data.size()) * rounds / ours;
    state.counters["zlib_MB/s"] = megabytes(mix.data.size()) * rounds / theirs;
    state.counters["ratio"] = theirs / ours;
    state.counters["peak_MB"] = megabytes(bench_support::peak_resident_bytes());
}

// The library's inflate and libdeflate's in turn, as against zlib above.
void BM_InflateRatioToLibdeflate(benchmark::State& state) {
    const DeflatedMix& mix = deflated_mix();
    bench_support::DecoderHarness harness(mix.stream, {.method = 8, .uncompressed_size = static_cast<std::uint32_t>(mix.data.size())});
    Bytes out(mix.data.size());
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    const auto [ours, theirs] = bench_support::time_in_turn(
        state, [&] { benchmark::DoNotOptimize(harness.run(tambrix::inflate_entry).result); },
        [&] { benchmark::DoNotOptimize(libdeflate_inflate_raw(decompressor, mix.stream, out)); });
    libdeflate_free_decompressor(decompressor);
    double rounds = static_cast<double>(state.iterations());
    state.counters["tambrix_MB/s"] = megabytes(mix.data.size()) * rounds / ours;
    state.counters["libdeflate_MB/s"] = megabytes(mix.data.size()) * rounds / theirs;
    state.counters["ratio"] = theirs / ours;
    state.counters["peak_MB"] = megabytes(bench_support::peak_resident_bytes());
}

BENCHMARK(BM_InflateTambrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateLibdeflate)->Unit(benchmark::kMillisecond);
// MinTime(3.0) makes each ratio benchmark run at least three seconds, giving steadier totals for
// both decoders.
BENCHMARK(BM_InflateRatioToZlib)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_InflateRatioToLibdeflate)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
