// Makes the archives bench/compare.sh times extraction on, from the
// benchmarks' mix of realistic data: zlib deflates, the tests' encoders
// implode, shrink and reduce.
//
//   tambrix_make_archives DIR
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "encoders/implode_encoder.h"
#include "encoders/reduce_encoder.h"
#include "encoders/shrink_encoder.h"

namespace {

using bench_support::Bytes;
using bench_support::put16;
using bench_support::put32;

struct Compressed {
    Bytes data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

using Compressor = std::function<Compressed(const Bytes&)>;

// Writes a plain archive (no zip64: every set stays below 4 GiB): local
// headers with their data, then the central directory and the end record.
class ArchiveWriter {
public:
    explicit ArchiveWriter(const std::string& path) : file(path, std::ios::binary) {}

    void add(const std::string& name, const Bytes& original, const Compressed& packed) {
        Record record{name, packed.method, packed.flags,
                      static_cast<std::uint32_t>(::crc32(0L, original.data(), static_cast<uInt>(original.size()))),
                      static_cast<std::uint32_t>(packed.data.size()), static_cast<std::uint32_t>(original.size()),
                      offset};
        Bytes header;
        put32(header, 0x04034b50);
        put_common(header, record);
        header.insert(header.end(), name.begin(), name.end());
        write(header);
        write(packed.data);
        records.push_back(record);
    }

    void finish() {
        std::uint32_t directory_start = offset;
        for (const Record& record : records) {
            Bytes entry;
            put32(entry, 0x02014b50);
            put16(entry, 20);  // made by
            put_common(entry, record);
            put16(entry, 0);   // comment
            put16(entry, 0);   // disk
            put16(entry, 0);   // internal attributes
            put32(entry, 0);   // external attributes
            put32(entry, record.offset);
            entry.insert(entry.end(), record.name.begin(), record.name.end());
            write(entry);
        }
        Bytes end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, static_cast<std::uint32_t>(records.size()));
        put16(end, static_cast<std::uint32_t>(records.size()));
        put32(end, offset - directory_start);
        put32(end, directory_start);
        put16(end, 0);
        write(end);
    }

private:
    struct Record {
        std::string name;
        std::uint16_t method;
        std::uint16_t flags;
        std::uint32_t crc;
        std::uint32_t compressed_size;
        std::uint32_t size;
        std::uint32_t offset;
    };

    // The fields local headers and directory records share, from "version needed" to "extra length".
    static void put_common(Bytes& out, const Record& record) {
        put16(out, 20);
        put16(out, record.flags);
        put16(out, record.method);
        put16(out, 0x6000);  // 12:00
        put16(out, 0x5B8C);  // 2025-12-12
        put32(out, record.crc);
        put32(out, record.compressed_size);
        put32(out, record.size);
        put16(out, static_cast<std::uint32_t>(record.name.size()));
        put16(out, 0);
    }

    void write(const Bytes& bytes) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        offset += static_cast<std::uint32_t>(bytes.size());
    }

    std::ofstream file;
    std::uint32_t offset = 0;
    std::vector<Record> records;
};

Compressed deflated(const Bytes& data) { return {bench_support::deflate_raw(data, 6), 8, 0}; }

Compressed imploded(const Bytes& data) {
    implode_encoder::Config config{true, true};
    return {implode_encoder::implode(data, config), 6, implode_encoder::general_purpose_flags(config)};
}

Compressed shrunk(const Bytes& data) { return {testing_support::shrink(data).data, 1, 0}; }

Compressed reduced(const Bytes& data) { return {reduce_encoder::reduce(data, 4), 5, 0}; }

// count files cut from one stretch of the mix, sizes spread around
// total / count (from a quarter to seven quarters of it), in folders of 100.
void make_set(const std::string& path, std::size_t count, std::size_t total, std::uint32_t seed,
              const Compressor& compress) {
    Bytes mix = bench_support::make_mixed_data(total * 2 + (1u << 20), seed);
    ArchiveWriter archive(path);
    std::uint32_t random = seed * 2654435761u + 12345;
    std::size_t at = 0;
    std::size_t average = total / count;
    for (std::size_t i = 0; i < count; ++i) {
        random = random * 1664525u + 1013904223u;
        std::size_t size = count == 1 ? total : average / 4 + (random >> 8) % (average * 3 / 2 + 1);
        if (at + size > mix.size()) at = 0;
        Bytes file(mix.begin() + static_cast<std::ptrdiff_t>(at), mix.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size / 2 + 1;
        char name[64] = "data.bin";
        if (count > 1) std::snprintf(name, sizeof name, "d%zu/f%zu.dat", i / 100, i);
        archive.add(name, file, compress(file));
    }
    archive.finish();
    std::printf("%s: %zu files\n", path.c_str(), count);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    make_set(dir + "/one_entry.zip", 1, 51u << 20, 1, deflated);
    make_set(dir + "/tree.zip", 2537, 120u << 20, 2, deflated);
    make_set(dir + "/small_1000.zip", 1000, 4000u * 1000, 3, deflated);
    make_set(dir + "/small_20000.zip", 20000, 4000u * 20000, 4, deflated);
    // The older methods on one set of files, with its deflated form beside them.
    make_set(dir + "/old_deflated.zip", 64, 16u << 20, 5, deflated);
    make_set(dir + "/old_imploded.zip", 64, 16u << 20, 5, imploded);
    make_set(dir + "/old_shrunk.zip", 64, 16u << 20, 5, shrunk);
    make_set(dir + "/old_reduced.zip", 64, 16u << 20, 5, reduced);
    return 0;
}
