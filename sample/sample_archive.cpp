/*
 * Builds a small ZIP archive with a stored README, a directory entry and one generated text file
 * for each early compression method. sample_files gives each file its name, method,
 * general-purpose flags and plain contents. The generated texts come from words with a fixed seed
 * per file, so each build gives every file the same text. sample_archive passes each file through
 * encoded to the matching encoder. It then adds the entry with its CRC-32 of the plain bytes, both
 * sizes and a timestamp, and finishes with the central directory.
 */
#include "sample/sample_archive.h"

#include <string_view>

#include "encoders/implode_encoder.h"
#include "encoders/reduce_encoder.h"
#include "encoders/shrink_encoder.h"
#include "support/archive_builder.h"

namespace tambrix_sample {
namespace {

constexpr std::string_view README =
    "Tambrix sample archive\n"
    "======================\n"
    "\n"
    "Every compression method of the ZIP format's early years, one file each:\n"
    "\n"
    "  README.txt                          stored (method 0)\n"
    "  methods/1-shrunk.txt                shrunk (1)\n"
    "  methods/2-reduced-factor-1.txt      reduced, factors 1 to 4 (2 to 5)\n"
    "  methods/3-reduced-factor-2.txt\n"
    "  methods/4-reduced-factor-3.txt\n"
    "  methods/5-reduced-factor-4.txt\n"
    "  methods/6-imploded-4k.txt           imploded, 4 KB and 8 KB dictionaries,\n"
    "  methods/6-imploded-8k.txt           with and without a literal tree (6)\n"
    "  methods/6-imploded-4k-literals.txt\n"
    "  methods/6-imploded-8k-literals.txt\n"
    "  methods/8-deflated.txt              deflated (8)\n"
    "\n"
    "  tambrix -l tambrix-sample.zip       lists them\n"
    "  tambrix -t tambrix-sample.zip       tests them\n";

// Text from a small vocabulary, the same for the same seed: it repeats
// enough for every method to find something, and differs from file to file.
Bytes words(std::uint32_t seed, std::size_t size) {
    constexpr std::string_view VOCABULARY[] = {
        "archive", "entry", "header", "window", "status", "deflate", "implode", "shrink", "reduce",
        "dictionary", "follower", "literal", "distance", "length", "tree", "code", "bits", "the",
        "a", "of", "and", "to", "in", "every", "byte", "file", "directory", "method", "CRC-32",
    };
    Bytes text;
    std::uint32_t random = seed;
    std::size_t column = 0;
    // Size is a minimum: the loop stops only after the word and separator that reach it, so the
    // text can run past size by one word and one byte.
    while (text.size() < size) {
        // The word comes from the upper 16 bits because this generator's low bits repeat with
        // short periods. For seed 1, random becomes 1103527590, which shifted right by 16 gives
        // 16838, and 16838 % 29 is 18, so the first word is "a".
        random = random * 1103515245u + 12345u;
        const std::string_view word = VOCABULARY[(random >> 16) % std::size(VOCABULARY)];
        text.insert(text.end(), word.begin(), word.end());
        column += word.size() + 1;
        // column counts each word and its separator. When a word takes it past 64, that word ends
        // the line, so a line can run a little past 64 characters.
        const bool line_end = column > 64;
        text.push_back(line_end ? '\n' : ' ');
        if (line_end) column = 0;
    }
    return text;
}

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes encoded(const SampleFile& file) {
    switch (file.method) {
    case 1: return testing_support::shrink(file.data).data;
    // Methods 2 to 5 are reduce with factors 1 to 4, so the factor is the method minus one.
    case 2: case 3: case 4: case 5: return reduce_encoder::reduce(file.data, file.method - 1);
    case 6: {
        // The config is read back from the flag bits, 0x02 for the 8 KB dictionary and 0x04 for
        // the literal tree. The extension loop in sample_files reads bit 0x02 the same way.
        const implode_encoder::Config config{(file.flags & 0x02) != 0, (file.flags & 0x04) != 0};
        return implode_encoder::implode(file.data, config);
    }
    case 8: return testing_support::raw_deflate(file.data);
    // Method 0 entries and the directory entry are stored as they are.
    default: return file.data;
    }
}

std::uint16_t implode_flags(bool dictionary_8k, bool literal_tree) {
    return implode_encoder::general_purpose_flags({dictionary_8k, literal_tree});
}

}  // namespace

std::vector<SampleFile> sample_files() {
    std::vector<SampleFile> files = {
        {"README.txt", 0, 0, as_bytes(README)},
        {"methods/", 0, 0, {}},
        {"methods/1-shrunk.txt", 1, 0, words(1, 6000)},
        {"methods/2-reduced-factor-1.txt", 2, 0, words(2, 5000)},
        {"methods/3-reduced-factor-2.txt", 3, 0, words(3, 5000)},
        {"methods/4-reduced-factor-3.txt", 4, 0, words(4, 5000)},
        {"methods/5-reduced-factor-4.txt", 5, 0, words(5, 5000)},
        {"methods/6-imploded-4k.txt", 6, implode_flags(false, false), words(6, 9000)},
        {"methods/6-imploded-8k.txt", 6, implode_flags(true, false), words(7, 9000)},
        {"methods/6-imploded-4k-literals.txt", 6, implode_flags(false, true), words(8, 9000)},
        {"methods/6-imploded-8k-literals.txt", 6, implode_flags(true, true), words(9, 9000)},
        {"methods/8-deflated.txt", 8, 0, words(10, 20000)},
    };
    // An 8 KB dictionary shows only in matches beyond 4 KB: 2000 bytes again, 5000 back.
    for (SampleFile& file : files) {
        if (file.method != 6 || (file.flags & 0x02) == 0) continue;
        // The last 5000 to 3000 bytes, 2000 in all, are appended, so each repeated byte has its
        // match 5000 bytes back. Every imploded file has at least 9000 bytes, so both iterators
        // stay inside the data.
        const Bytes again(file.data.end() - 5000, file.data.end() - 3000);
        file.data.insert(file.data.end(), again.begin(), again.end());
    }
    return files;
}

Bytes sample_archive() {
    // 1993-06-15, from 10:00 on, a minute apart.
    constexpr std::uint16_t DATE = ((1993 - 1980) << 9) | (6 << 5) | 15;
    testing_support::ArchiveBuilder archive;
    std::uint16_t minute = 0;
    for (const SampleFile& file : sample_files()) {
        const Bytes data = encoded(file);
        archive.entry(testing_support::Entry{
            .name = file.name,
            .data = data,
            .method = file.method,
            .flags = file.flags,
            .mod_time = static_cast<std::uint16_t>((10 << 11) | (minute++ << 5)),
            .mod_date = DATE,
            .crc32 = testing_support::crc32_of(file.data),
            .compressed_size = static_cast<std::uint32_t>(data.size()),
            .uncompressed_size = static_cast<std::uint32_t>(file.data.size()),
        });
    }
    // The central directory comes after every entry because it lists all the entries added before
    // it.
    archive.central_directory();
    return archive.bytes;
}

}  // namespace tambrix_sample
