// What checking every entry costs: the CRC-32 of the output, as the drain
// computes it in 16000-byte pieces, against inflate's own time on the same
// mix (inflate's figure includes the check, as every extraction does).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "bench/bench_support.h"
#include "decoders/decoders.h"
#include "state/extraction_state.h"

namespace {

using bench_support::Bytes;

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

template <typename Crc>
std::uint32_t crc_in_pieces(const Bytes& data, Crc crc) {
    std::uint32_t value = 0;
    for (std::size_t at = 0; at < data.size(); at += tambrix::IO_CHUNK_SIZE) {
        std::size_t piece = std::min<std::size_t>(tambrix::IO_CHUNK_SIZE, data.size() - at);
        value = crc(value, data.data() + at, piece);
    }
    return value;
}

std::uint32_t libdeflate_crc(std::uint32_t value, const std::uint8_t* bytes, std::size_t count) {
    return libdeflate_crc32(value, bytes, count);
}

std::uint32_t zlib_crc(std::uint32_t value, const std::uint8_t* bytes, std::size_t count) {
    return static_cast<std::uint32_t>(crc32(value, bytes, static_cast<uInt>(count)));
}

void BM_Crc32Libdeflate(benchmark::State& state) {
    const Bytes& data = bench_support::standard_mix();
    for (auto _ : state) benchmark::DoNotOptimize(crc_in_pieces(data, libdeflate_crc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const Bytes& data = bench_support::standard_mix();
    for (auto _ : state) benchmark::DoNotOptimize(crc_in_pieces(data, zlib_crc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Inflate (checked) and the check alone, in turn: the check's share of
// inflate's time, and the rate inflate had before it checked.
void BM_VerificationShareOfInflate(benchmark::State& state) {
    const Bytes& data = bench_support::standard_mix();
    const Bytes stream = bench_support::deflate_raw(data, 6);
    bench_support::DecoderHarness harness(stream, {.method = 8, .uncompressed_size = static_cast<std::uint32_t>(data.size())});
    const auto [inflating, checking] = bench_support::time_in_turn(
        state, [&] { benchmark::DoNotOptimize(harness.run(tambrix::inflate_entry).result); },
        [&] { benchmark::DoNotOptimize(crc_in_pieces(data, libdeflate_crc)); });
    double rounds = static_cast<double>(state.iterations());
    state.counters["checked_MB/s"] = megabytes(data.size()) * rounds / inflating;
    state.counters["unchecked_MB/s"] = megabytes(data.size()) * rounds / (inflating - checking);
    state.counters["crc_share"] = checking / inflating;
    state.counters["peak_MB"] = megabytes(bench_support::peak_resident_bytes());
}

BENCHMARK(BM_Crc32Libdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerificationShareOfInflate)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
