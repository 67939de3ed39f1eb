// What the decoder benchmarks share: a deterministic mix of realistic data,
// zlib's raw deflate of it, and a harness that runs one of the library's
// decoders over a compressed stream held in memory, the way decode_entry
// runs it for an archive entry.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/decoders.h"

namespace bench_support {

using Bytes = std::vector<std::uint8_t>;

// A mix of what archives hold: prose, source code, logs and tables, program
// code, little-endian records, sparse zero-filled regions and a little
// incompressible noise, interleaved in pieces of 16 KB to 1 MB. The same size
// and seed always give the same bytes.
Bytes make_mixed_data(std::size_t size, std::uint32_t seed = 1);

// The mix used by every decoder benchmark (32 MB), made once per process.
const Bytes& standard_mix();

// Raw deflate (no zlib header) of data by the zlib library.
Bytes deflate_raw(const Bytes& data, int level = 6, int window_bits = 15, int strategy = 0);

// zlib's own inflate of a raw deflate stream into out (sized by the caller to
// hold the whole result). Returns the bytes produced, or -1 on a zlib error.
std::int64_t zlib_inflate_raw(const Bytes& compressed, Bytes& out);

// The entry's header fields that decoders read besides the data.
struct EntryFields {
    std::uint16_t method = 8;
    std::uint16_t flags = 0;
    std::uint32_t uncompressed_size = 0;
};

struct RunResult {
    tambrix::DecodeResult result = tambrix::DecodeResult::damaged;
    std::uint64_t output_bytes = 0;  // bytes written to the output file
    std::uint32_t output_crc = 0;    // CRC-32 of them, when the run was asked to check
};

// Sets up the call's state once (WorkArea, InputBuffer, OutputBuffer) and
// keeps the compressed stream in a temporary file that serves as the archive.
// Every run() opens that file, sets the entry up as decode_entry does,
// calls the decoder, writes out what is left in the OutputBuffer and closes
// the files. Output goes to /dev/null, or to a temporary file whose CRC-32 is
// taken when check_output is true (use that once to make sure a benchmark
// measures a correct decoder).
class DecoderHarness {
public:
    DecoderHarness(const Bytes& compressed, const EntryFields& fields);
    ~DecoderHarness();
    DecoderHarness(const DecoderHarness&) = delete;
    DecoderHarness& operator=(const DecoderHarness&) = delete;

    RunResult run(tambrix::DecodeResult (*decoder)(), bool check_output = false);

private:
    std::string directory;
    std::string archive_path;
    std::string output_path;
    EntryFields fields;
    std::uint32_t compressed_size;
    Bytes work_area;
    Bytes input_buffer;
    Bytes output_buffer;
};

// Peak resident memory of the process so far, in bytes.
std::uint64_t peak_resident_bytes();

// CPU time of this thread, in seconds: the machine may be busy with other work.
double thread_cpu_seconds();

// Runs first and then second once per benchmark round, timing each alike, so
// that a ratio of the two is taken under the same conditions. Seconds of each
// over all rounds.
struct TimesInTurn {
    double first = 0;
    double second = 0;
};
template <typename First, typename Second>
TimesInTurn time_in_turn(benchmark::State& state, First first, Second second) {
    TimesInTurn times;
    for (auto _ : state) {
        double start = thread_cpu_seconds();
        first();
        double middle = thread_cpu_seconds();
        second();
        double end = thread_cpu_seconds();
        times.first += middle - start;
        times.second += end - middle;
    }
    return times;
}

// Memory over a benchmark's timed runs: made just before them, it resets the
// kernel's record of the process's peak (where the system lets it) and notes
// what the process holds. report() then gives peak_MB, the process's peak
// since, and added_KB, how far that peak rose above what the process held:
// what the decoder needed beyond the buffers it was handed (for the library
// the WorkArea and I/O buffers of a call, 65 KB; for zlib and libdeflate the
// whole output) and the benchmark's own data.
class MemoryWatch {
public:
    MemoryWatch();
    void report(benchmark::State& state) const;

private:
    std::uint64_t resident_at_start;
};

// One decoder over one of its encodings of the standard mix (an entry with
// these fields): checks once that the output is the mix, then times the
// decoder and reports MB/s of output, the stream's size to the mix's, and the
// process's peak resident memory.
void measure_decoder_on_mix(benchmark::State& state, const Bytes& compressed, const EntryFields& fields,
                            tambrix::DecodeResult (*decoder)());

// The figures every decoder benchmark reports: MB/s of output, the stream's
// size to the data's, and memory.
void report_decoder(benchmark::State& state, std::size_t output_size, std::size_t stream_size,
                    const MemoryWatch& memory);

// CRC-32 (zlib's) of data.
std::uint32_t crc32_of(const Bytes& data);

// Little-endian fields of the ZIP records the bench archives are made of.
void put16(Bytes& out, std::uint32_t value);
void put32(Bytes& out, std::uint32_t value);

}  // namespace bench_support
