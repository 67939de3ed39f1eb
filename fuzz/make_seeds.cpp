// Writes the fuzz targets' first inputs: data of every method made by the
// test encoders and zlib, in each decoder target's input layout, and small
// archives for the UNZIP target.
//   tambrix_fuzz_seeds DIRECTORY    makes DIRECTORY/<target>/ for every target
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/method_samples.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Bytes;
using testing_support::MethodSample;

void write_seed(const std::filesystem::path& directory, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A decoder target's input: variant byte, 20-bit stated size, the data.
Bytes decoder_input(std::uint8_t variant, std::size_t stated, const Bytes& data) {
    Bytes out{variant, static_cast<std::uint8_t>(stated), static_cast<std::uint8_t>(stated >> 8),
              static_cast<std::uint8_t>((stated >> 16) & 0x0F)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::string target_of(const MethodSample& sample) {
    switch (sample.method) {
        case 1: return "unshrink";
        case 6: return "explode";
        case 8: return "inflate";
        default: return sample.method >= 2 && sample.method <= 5 ? "unreduce" : "";
    }
}

std::uint8_t variant_of(const MethodSample& sample) {
    if (sample.method >= 2 && sample.method <= 5) return static_cast<std::uint8_t>(sample.method - 2);
    if (sample.method == 6) return static_cast<std::uint8_t>(sample.flags >> 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    ArchiveBuilder every;
    int n = 0;
    for (std::size_t size : {std::size_t{60}, std::size_t{900}, std::size_t{12000}}) {
        const Bytes data = testing_support::mixed_sample(size, static_cast<std::uint32_t>(size));
        for (const MethodSample& sample : testing_support::every_method(data)) {
            const std::string id = std::to_string(n++);
            const std::string target = target_of(sample);
            if (!target.empty()) {
                write_seed(root / target, id, decoder_input(variant_of(sample), size, sample.compressed));
                // The same data under a stated size beyond it, and in an archive that ends early.
                write_seed(root / target, id + "-long",
                           decoder_input(variant_of(sample), size * 3, sample.compressed));
                write_seed(root / target, id + "-cut",
                           decoder_input(static_cast<std::uint8_t>(variant_of(sample) | 0x80), size, sample.compressed));
            }
            auto entry = testing_support::sample_entry(sample, "d/" + sample.name + ".bin", data);
            write_seed(root / "unzip", id, ArchiveBuilder().entry(entry).central_directory().bytes);
            if (size < 10000) every.entry(entry);
        }
    }
    // Sizes after the data, in a data descriptor, and a directory entry.
    const Bytes text = testing_support::mixed_sample(500, 5);
    const Bytes deflated = testing_support::raw_deflate(text);
    const std::uint32_t crc = testing_support::crc32_of(text);
    every.entry({.name = "later.txt", .data = deflated, .method = 8, .flags = 8, .crc32 = 0, .compressed_size = 0,
                 .uncompressed_size = 0,
                 .after_data = testing_support::data_descriptor(crc, deflated.size(), text.size(), true, false),
                 .central = std::array<std::uint32_t, 3>{crc, static_cast<std::uint32_t>(deflated.size()),
                                                         static_cast<std::uint32_t>(text.size())}});
    every.stored("dir/", "");
    write_seed(root / "unzip", "every-method", every.central_directory().bytes);
    return 0;
}
