// Damage inside an entry's data never passes as a good file, whatever the
// method: one changed byte, or an archive cut inside the data, gets a box
// naming the entry.
#include <gtest/gtest.h>

#include <random>

#include "encoders/implode_encoder.h"
#include "encoders/reduce_encoder.h"
#include "encoders/shrink_encoder.h"
#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::Entry;

using DamagedDataTest = testing_support::ExtractionTest;

// Text of words and numbers: repeats for every method to find, few runs
// that a changed distance could copy unchanged.
Bytes sample_text() {
    const char* words[] = {"entry ", "header ", "stored ", "shrunk ", "reduced ", "imploded ", "deflated ", "data ",
                           "the ", "of ", "and ", "\n"};
    std::mt19937 random(42);
    Bytes out;
    while (out.size() < 24000) {
        std::string word = random() % 5 == 0 ? std::to_string(random() % 100000) + " " : words[random() % 12];
        out.insert(out.end(), word.begin(), word.end());
    }
    return out;
}

struct Method {
    const char* name;
    std::uint16_t method;
    std::uint16_t flags;
    Bytes (*compress)(const Bytes&);
};

template <int FACTOR>
Bytes reduce(const Bytes& data) {
    return reduce_encoder::reduce(data, FACTOR);
}

template <bool DICTIONARY_8K, bool LITERAL_TREE>
Bytes implode(const Bytes& data) {
    return implode_encoder::implode(data, {DICTIONARY_8K, LITERAL_TREE});
}

std::uint16_t implode_flags(bool dictionary_8k, bool literal_tree) {
    return implode_encoder::general_purpose_flags({dictionary_8k, literal_tree});
}

const Method METHODS[] = {
    {"stored", 0, 0, [](const Bytes& data) { return data; }},
    {"shrunk", 1, 0, [](const Bytes& data) { return testing_support::shrink(data).data; }},
    {"reduced, factor 1", 2, 0, reduce<1>},
    {"reduced, factor 2", 3, 0, reduce<2>},
    {"reduced, factor 3", 4, 0, reduce<3>},
    {"reduced, factor 4", 5, 0, reduce<4>},
    {"imploded, 4K, two trees", 6, implode_flags(false, false), implode<false, false>},
    {"imploded, 8K, two trees", 6, implode_flags(true, false), implode<true, false>},
    {"imploded, 4K, literal tree", 6, implode_flags(false, true), implode<false, true>},
    {"imploded, 8K, literal tree", 6, implode_flags(true, true), implode<true, true>},
    {"deflated", 8, 0, testing_support::raw_deflate},
};

const Box CUT_ARCHIVE = {"Error", "ZIP file damaged: no usable central directory (the archive may be cut short)"};

// Either box the walk has for data that is not what the entry says; an
// archive cut short says so after it.
void expect_reported(std::vector<Box> boxes, const std::string& name, bool archive_cut = false) {
    if (archive_cut) {
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(), CUT_ARCHIVE);
        boxes.pop_back();
    }
    ASSERT_EQ(boxes.size(), 1u) << "damaged data passed as good";
    EXPECT_TRUE(boxes[0] == (Box{"Error", "CRC error in file: " + name}) ||
                boxes[0] == (Box{"Error", "FATAL Error with file: " + name}))
        << boxes[0].text;
}

TEST_F(DamagedDataTest, OneChangedByteInTheDataIsReported) {
    const Bytes original = sample_text();
    for (const Method& method : METHODS) {
        SCOPED_TRACE(method.name);
        const Bytes compressed = method.compress(original);
        ArchiveBuilder intact;
        intact.entry(Entry{.name = "d.txt", .data = compressed, .method = method.method, .flags = method.flags,
                           .crc32 = testing_support::crc32_of(original),
                           .uncompressed_size = static_cast<std::uint32_t>(original.size())});
        intact.central_directory();
        const std::size_t data_start = intact.written[0].second + 30 + 5;

        // The middle byte turned over whole, then single bits in the middle half.
        std::vector<std::pair<std::size_t, std::uint8_t>> changes = {{compressed.size() / 2, 0xFF}};
        std::mt19937 random(7);
        for (int i = 0; i < 5; ++i) {
            changes.emplace_back(compressed.size() / 4 + random() % (compressed.size() / 2),
                                 static_cast<std::uint8_t>(1u << (random() % 8)));
        }
        for (const auto& [offset, mask] : changes) {
            SCOPED_TRACE("byte " + std::to_string(offset) + " of " + std::to_string(compressed.size()) + " ^ " +
                         std::to_string(mask));
            ArchiveBuilder damaged = intact;
            damaged.bytes[data_start + offset] ^= mask;
            expect_reported(extract(write_archive(damaged)).boxes, "d.txt");
            std::filesystem::remove_all(path("out"));
        }

        // Cut inside the data, a quarter and a half of it written: too little is left to make the file.
        for (std::size_t kept : {compressed.size() / 4, compressed.size() / 2}) {
            SCOPED_TRACE("cut after " + std::to_string(kept) + " of " + std::to_string(compressed.size()));
            ArchiveBuilder cut = intact;
            cut.truncate(data_start + kept);
            expect_reported(extract(write_archive(cut)).boxes, "d.txt", true);
            std::filesystem::remove_all(path("out"));
        }
        // All but the last byte: that byte may hold only spare bits of the last
        // code, and then what the decoder reads past the end makes the file whole.
        ArchiveBuilder cut = intact;
        cut.truncate(data_start + compressed.size() - 1);
        auto result = extract(write_archive(cut));
        if (result.boxes.size() > 1 || read("out/d.txt") != original) {
            expect_reported(result.boxes, "d.txt", true);
        } else {
            EXPECT_EQ(result.boxes, std::vector<Box>{CUT_ARCHIVE});
        }
        std::filesystem::remove_all(path("out"));
    }
}

}  // namespace
