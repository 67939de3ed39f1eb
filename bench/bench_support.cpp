/*
 * Builds a reproducible data mix from one seeded xorshift generator, compresses it with zlib, and
 * runs the library's decoders through its shared global state while measuring time and memory.
 * make_mixed_data draws each piece's size and kind from the generator and passes that same
 * generator to the piece's maker, so every byte depends on the seed and on the order of draws.
 * DecoderHarness writes the stream to a temporary file once; each run then fills the global
 * state's buffer pointers and file handles, starts the entry, calls the decoder and flushes what
 * the decoder left in the output buffer. measure_decoder_on_mix checks one run's output against
 * the mix's size and CRC-32 before timing. MemoryWatch and report_decoder then turn the timed runs
 * into benchmark counters.
 */
#include "bench/bench_support.h"

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "platform/host_services.h"

namespace bench_support {

namespace {

// xorshift32: small, fast and the same everywhere.
struct Random {
    // A zero state stays zero for ever, so every later draw would be 0.
    std::uint32_t x;
    std::uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    // Maps a draw onto [0, n) by the high half of a 64-bit product, with no modulo: a draw of
    // 0x80000000 with n = 10 gives 5.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((std::uint64_t{next()} * n) >> 32); }
    // Small indexes far more often than large ones, as word frequencies go.
    std::uint32_t skewed(std::uint32_t n) {
        // u lies in [0, 1), and cubing it pulls results toward 0: u = 0.5 gives n/8, which is
        // index 375 for n = 3000. The min keeps the result at or below n - 1.
        double u = static_cast<double>(next()) / 4294967296.0;
        return std::min(n - 1, static_cast<std::uint32_t>(n * u * u * u));
    }
};

std::vector<std::string> make_vocabulary(Random& random, std::size_t count) {
    static constexpr std::array<const char*, 24> syllables = {"the", "an", "re", "con", "ing", "er", "ti", "on",
                                                              "pro", "de", "com", "al", "ex", "in", "ly", "ment",
                                                              "at", "or", "ble", "st", "qu", "ab", "ver", "sion"};
    static constexpr std::array<const char*, 12> common = {"the", "of", "and", "to", "a", "in",
                                                           "is", "that", "for", "it", "as", "with"};
    // The 12 common words take the lowest indexes, which skewed() picks most often. Generated
    // words can repeat, and a count below 12 still returns all 12.
    std::vector<std::string> words(common.begin(), common.end());
    while (words.size() < count) {
        std::string word;
        std::uint32_t parts = 1 + random.below(3);
        for (std::uint32_t i = 0; i < parts; ++i) word += syllables[random.below(syllables.size())];
        words.push_back(word);
    }
    return words;
}

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void make_prose(Bytes& out, std::size_t size, Random& random, const std::vector<std::string>& words) {
    std::size_t end = out.size() + size;
    while (out.size() < end) {
        std::uint32_t sentences = 2 + random.below(6);
        for (std::uint32_t s = 0; s < sentences; ++s) {
            std::uint32_t length = 4 + random.below(18);
            for (std::uint32_t w = 0; w < length; ++w) {
                std::string word = words[random.skewed(static_cast<std::uint32_t>(words.size()))];
                // Capitalizes by shifting the first letter from lowercase ASCII; every vocabulary
                // word starts with a lowercase letter.
                if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                append(out, word);
                if (w + 1 < length) append(out, random.below(9) == 0 ? ", " : " ");
            }
            append(out, random.below(10) == 0 ? "? " : ". ");
        }
        append(out, "\r\n\r\n");
    }
    // Every maker overshoots and then cuts back to exactly size bytes, even mid-word, so each
    // piece adds exactly what make_mixed_data asked for.
    out.resize(end);
}

void make_source_code(Bytes& out, std::size_t size, Random& random, const std::vector<std::string>& words) {
    static constexpr std::array<const char*, 8> types = {"int", "unsigned long", "char *", "struct node *",
                                                         "static int", "void", "const char *", "long"};
    std::size_t end = out.size() + size;
    auto name = [&] { return words[random.skewed(static_cast<std::uint32_t>(words.size()))]; };
    while (out.size() < end) {
        std::string function = name() + "_" + name();
        // The parameter type is drawn from the first four types only.
        append(out, std::string(types[random.below(types.size())]) + " " + function + "(" + types[random.below(4)] +
                        " " + name() + ", int count)\r\n{\r\n");
        std::uint32_t lines = 3 + random.below(20);
        for (std::uint32_t l = 0; l < lines; ++l) {
            std::string indent(4 * (1 + random.below(3)), ' ');
            switch (random.below(5)) {
            case 0: append(out, indent + "if (" + name() + " == NULL) return -1;\r\n"); break;
            case 1:
                append(out, indent + "for (i = 0; i < count; i++) " + name() + "[i] = " + name() + "[i + " +
                                std::to_string(random.below(16)) + "];\r\n");
                break;
            case 2: append(out, indent + name() + " = " + function + "(" + name() + ", count - 1);\r\n"); break;
            case 3: append(out, indent + "/* " + name() + " " + name() + " " + name() + " */\r\n"); break;
            default:
                append(out, indent + types[random.below(types.size())] + " " + name() + " = " +
                                std::to_string(random.below(1000)) + ";\r\n");
            }
        }
        append(out, "    return 0;\r\n}\r\n\r\n");
    }
    out.resize(end);
}

void make_log(Bytes& out, std::size_t size, Random& random, const std::vector<std::string>& words) {
    static constexpr std::array<const char*, 4> levels = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    std::size_t end = out.size() + size;
    // The clock starts at hour 8 and moves 0 to 2 seconds per line, with the hour wrapping through
    // % 24.
    std::uint32_t seconds = 3600 * 8;
    char line[256];
    while (out.size() < end) {
        seconds += random.below(3);
        // snprintf caps a line at 255 characters. skewed(200) and skewed(50) index only the first
        // 200 or 50 words, which are well within the 3000-word vocabulary.
        std::snprintf(line, sizeof line, "2026-12-12 %02u:%02u:%02u.%03u %s [worker-%u] %s id=%u path=/api/v1/%s/%u status=%u time=%ums\r\n",
                      seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, random.below(1000),
                      levels[random.skewed(4)], random.below(8), words[random.skewed(200)].c_str(),
                      100000 + random.below(900000), words[random.skewed(50)].c_str(), random.below(5000),
                      random.below(20) == 0 ? 404u : 200u, random.skewed(2000));
        append(out, line);
    }
    out.resize(end);
}

// Program code: a few hundred instruction patterns, used with a skew, with
// varying immediates and displacements.
void make_machine_code(Bytes& out, std::size_t size, Random& random) {
    // The patterns come from their own fixed-seed generator, so the same 300 patterns exist
    // whatever the seed; only which ones are picked varies.
    Random patterns_random{0x9E3779B9u};
    std::vector<Bytes> patterns(300);
    for (Bytes& pattern : patterns) {
        std::uint32_t length = 1 + patterns_random.below(6);
        static constexpr std::array<std::uint8_t, 12> opcodes = {0x8B, 0x89, 0xE8, 0x83, 0x55, 0x5D,
                                                                 0xC3, 0x74, 0x75, 0xFF, 0x50, 0x8D};
        pattern.push_back(opcodes[patterns_random.skewed(opcodes.size())]);
        // Each pattern is 1 to 6 bytes: one opcode, then skewed bytes.
        for (std::uint32_t i = 1; i < length; ++i) pattern.push_back(static_cast<std::uint8_t>(patterns_random.skewed(256)));
    }
    std::size_t end = out.size() + size;
    while (out.size() < end) {
        const Bytes& pattern = patterns[random.skewed(static_cast<std::uint32_t>(patterns.size()))];
        out.insert(out.end(), pattern.begin(), pattern.end());
        if (random.below(3) == 0) {
            std::uint32_t immediate = random.skewed(65536);
            // The immediate is below 65536, so of its four little-endian bytes the upper two are
            // always zero.
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(immediate >> (8 * i)));
        }
    }
    out.resize(end);
}

void make_records(Bytes& out, std::size_t size, Random& random, const std::vector<std::string>& words) {
    std::size_t end = out.size() + size;
    std::uint32_t id = random.below(100000);
    float level = 100.0f;
    while (out.size() < end) {
        // Each 32-byte record holds the id at 0, flags at 4, a float level at 8 and up to 20 label
        // bytes at 12, with the rest zero. memcpy stores the fields in the host's byte order.
        std::array<std::uint8_t, 32> record{};
        ++id;
        std::memcpy(record.data(), &id, 4);
        std::uint32_t flags = random.skewed(16);
        std::memcpy(record.data() + 4, &flags, 4);
        // The level follows a random walk, moving between -1.00 and +0.99 per record.
        level += static_cast<float>(random.below(200)) / 100.0f - 1.0f;
        std::memcpy(record.data() + 8, &level, 4);
        const std::string& label = words[random.skewed(300)];
        std::memcpy(record.data() + 12, label.data(), std::min<std::size_t>(label.size(), 20));
        out.insert(out.end(), record.begin(), record.end());
    }
    out.resize(end);
}

void make_sparse(Bytes& out, std::size_t size, Random& random) {
    std::size_t end = out.size() + size;
    while (out.size() < end) {
        // A run of 0 to 3999 zeros, followed by 0 to 63 random bytes.
        out.insert(out.end(), random.below(4000), 0);
        std::uint32_t data = random.below(64);
        for (std::uint32_t i = 0; i < data; ++i) out.push_back(static_cast<std::uint8_t>(random.next()));
    }
    out.resize(end);
}

void make_noise(Bytes& out, std::size_t size, Random& random) {
    // Adds exactly size bytes, so no trim is needed.
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(random.next() >> 24));
}

}  // namespace

Bytes make_mixed_data(std::size_t size, std::uint32_t seed) {
    // The seed is scrambled into the generator's start, so the same size and seed always give the
    // same bytes.
    Random random{seed * 2654435761u + 1};
    std::vector<std::string> words = make_vocabulary(random, 3000);
    Bytes out;
    // The extra megabyte is room for the overshoot a maker writes before it trims.
    out.reserve(size + (1u << 20));
    while (out.size() < size) {
        // Pieces run from 16384 to 16384 + 2^20 - 1 bytes, and the last one is clamped to what
        // remains.
        std::size_t piece = 16384 + random.below(1u << 20);
        piece = std::min(piece, size - out.size());
        // Shares of the mix, in percent: text 30, code 15, logs 10, program
        // code 20, records 10, sparse 7, noise 8.
        std::uint32_t kind = random.below(100);
        // One draw picks the kind: 0 to 29 gives prose, 50 gives a log and 95 gives noise.
        if (kind < 30) make_prose(out, piece, random, words);
        else if (kind < 45) make_source_code(out, piece, random, words);
        else if (kind < 55) make_log(out, piece, random, words);
        else if (kind < 75) make_machine_code(out, piece, random);
        else if (kind < 85) make_records(out, piece, random, words);
        else if (kind < 92) make_sparse(out, piece, random);
        else make_noise(out, piece, random);
    }
    return out;
}

const Bytes& standard_mix() {
    // A function-local static, built on the first call and then shared by every benchmark in the
    // process.
    static const Bytes mix = make_mixed_data(32u << 20);
    return mix;
}

Bytes deflate_raw(const Bytes& data, int level, int window_bits, int strategy) {
    z_stream stream{};
    // Negative window bits make zlib write raw deflate, with no header or trailer.
    if (deflateInit2(&stream, level, Z_DEFLATED, -window_bits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound's size lets one Z_FINISH call complete the stream; anything short of
    // Z_STREAM_END throws below.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    // The stream is freed before the result is checked, so the error path frees it too.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    out.resize(stream.total_out);
    return out;
}

std::int64_t zlib_inflate_raw(const Bytes& compressed, Bytes& out) {
    z_stream stream{};
    // -15 selects raw deflate with the largest window.
    if (inflateInit2(&stream, -15) != Z_OK) return -1;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    // out must be sized beforehand; if it is too small, inflate stops short of Z_STREAM_END and
    // the call returns -1.
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    std::int64_t produced = static_cast<std::int64_t>(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? produced : -1;
}

// The library's work area and I/O buffers are allocated once here and reused by every run.
DecoderHarness::DecoderHarness(const Bytes& compressed, const EntryFields& entry_fields)
    : fields(entry_fields),
      compressed_size(static_cast<std::uint32_t>(compressed.size())),
      work_area(tambrix::WORK_AREA_SIZE),
      input_buffer(tambrix::IO_BUFFER_SIZE),
      output_buffer(tambrix::IO_BUFFER_SIZE) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tambrix-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    directory = pattern;
    archive_path = directory + "/stream.bin";
    output_path = directory + "/output.bin";
    std::ofstream file(archive_path, std::ios::binary);
    // The stream closes at the end of the constructor, flushing the bytes before any run opens the
    // file.
    file.write(reinterpret_cast<const char*>(compressed.data()), static_cast<std::streamsize>(compressed.size()));
}

DecoderHarness::~DecoderHarness() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(directory, ignored);
}

RunResult DecoderHarness::run(tambrix::DecodeResult (*decoder)(), bool check_output) {
    using tambrix::state;
    // The state is one global, so each run must bracket its use between begin_call and end_call.
    platform::begin_call();
    state.work_area = work_area.data();
    state.input_buffer = input_buffer.data();
    state.output_buffer = output_buffer.data();
    // The output pointer and fill are reset so each run starts with an empty output buffer.
    state.output_next = state.output_buffer;
    state.output_fill = 0;
    state.archive_handle = platform::open_file_for_reading(archive_path.c_str());
    // Timed runs still pay for the write calls but keep no file.
    state.output_handle = platform::create_file(check_output ? output_path.c_str() : "/dev/null");
    if (state.archive_handle == platform::HFILE_ERROR || state.output_handle == platform::HFILE_ERROR)
        throw std::runtime_error("cannot open the benchmark's files");

    // method and flags are set before begin_entry_input, in the order decode_entry uses.
    state.header.method = fields.method;
    state.header.flags = fields.flags;
    tambrix::begin_entry_input(compressed_size, fields.uncompressed_size, true);

    RunResult result;
    result.result = decoder();
    // Flushes what the decoder left in the buffer; without it the checked output would lack its
    // tail.
    tambrix::write_output_buffer();
    platform::close_file(state.archive_handle);
    platform::close_file(state.output_handle);
    platform::end_call();

    if (check_output) {
        std::ifstream file(output_path, std::ios::binary);
        // The whole output file is read back to take its size and CRC-32.
        Bytes produced((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        result.output_bytes = produced.size();
        result.output_crc = crc32_of(produced);
    }
    return result;
}

std::uint64_t peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, hence the factor of 1024.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

namespace {

// A field of /proc/self/status in bytes (the file gives kB), or 0.
std::uint64_t status_field(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t length = std::strlen(name);
    while (std::getline(status, line)) {
        // Requires "Name:" exactly, so a longer field name with the same start does not match.
        // stoull skips the spaces and stops at " kB": "VmHWM:   20480 kB" gives 20971520.
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::stoull(line.substr(length + 1)) * 1024;
    }
    return 0;
}

}  // namespace

MemoryWatch::MemoryWatch() {
    // Writing 5 to clear_refs sets the peak back to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    resident_at_start = status_field("VmRSS");
}

void MemoryWatch::report(benchmark::State& state) const {
    // The max keeps peak at or above the start, so the subtraction below cannot wrap when VmHWM
    // reads lower or is missing (0).
    std::uint64_t peak = std::max(status_field("VmHWM"), resident_at_start);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["added_KB"] = static_cast<double>(peak - resident_at_start) / 1e3;
}

void report_decoder(benchmark::State& state, std::size_t output_size, std::size_t stream_size,
                    const MemoryWatch& memory) {
    // Bytes processed per iteration times iterations feeds Google Benchmark's bytes-per-second
    // column.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output_size));
    // The iteration-invariant rate multiplies the value by iterations and divides by elapsed time:
    // 33.55 MB of output at 0.1 s per iteration shows 335.5 MB/s.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(output_size) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    // A stream of 8 MB for 32 MB of output gives 0.25.
    state.counters["stream_to_data"] = static_cast<double>(stream_size) / static_cast<double>(output_size);
    memory.report(state);
}

std::uint32_t crc32_of(const Bytes& data) {
    // Starts from an initial CRC of 0, as a whole-buffer CRC-32 does.
    return static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

void measure_decoder_on_mix(benchmark::State& state, const Bytes& compressed, const EntryFields& fields,
                            tambrix::DecodeResult (*decoder)()) {
    const Bytes& mix = standard_mix();
    DecoderHarness harness(compressed, fields);
    RunResult check = harness.run(decoder, true);
    if (check.output_bytes != mix.size() || check.output_crc != crc32_of(mix)) {
        state.SkipWithError("the decoder's output differs from the mix");
        return;
    }
    // Made after the check, so reading the checked output back is not counted in added_KB.
    MemoryWatch memory;
    // DoNotOptimize keeps the compiler from discarding each run's result.
    for (auto _ : state) benchmark::DoNotOptimize(harness.run(decoder));
    report_decoder(state, mix.size(), compressed.size(), memory);
}

void put16(Bytes& out, std::uint32_t value) {
    // Low byte first; bits above 16 are dropped.
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

double thread_cpu_seconds() {
    timespec now{};
    // Counts only this thread's CPU time, so waiting and other processes do not add to it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace bench_support
