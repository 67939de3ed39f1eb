// Reduced entries (methods 2 to 5) extracted end to end: streams built by
// hand for the escape machine and the follower sets, and round trips through
// the test encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encoders/reduce_encoder.h"
#include "platform/test_hooks.h"
#include "support/test_host.h"

namespace {

using reduce_encoder::Bytes;
using reduce_encoder::FollowerSets;
using reduce_encoder::Step;
using testing_support::ArchiveBuilder;
using testing_support::Entry;

Bytes concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes repeated(std::size_t count, std::uint8_t byte) { return Bytes(count, byte); }

Entry reduced_entry(const std::string& name, int factor, const Bytes& compressed, std::uint32_t size) {
    return Entry{.name = name,
                 .data = compressed,
                 .method = static_cast<std::uint16_t>(factor + 1),
                 .uncompressed_size = size};
}

// Words and punctuation: text whose follower sets fill up and whose repeats
// are frequent.
Bytes sample_text(std::size_t size, unsigned seed) {
    static const char* const words[] = {
        "the ",     "reduce ",  "follower ", "set ",     "window ",  "of ",      "and ",    "byte ",
        "escape ",  "zip ",     "Data ",     "a ",       "16-bit ",  "DLL, ",    "host.\r\n", "TAMBRIX ",
        "repeat; ", "(v1.0) ",  "is ",       "when ",    "quick ",   "brown ",   "fox ",    "jumps ",
        "over ",    "lazy ",    "dog. ",     "Extract ", "archive ", "entry ",   "name ",   "with ",
        "method ",  "factor ",  "length ",   "distance ", "bits ",   "every ",   "which ",  "yields ",
        "JPEG ",    "exe, ",    "0x90 ",     "42 ",      "1989 ",    "value: ",  "\"quoted\" ", "kept ",
    };
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < size) {
        const char* word = words[random() % std::size(words)];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    }
    out.resize(size);
    return out;
}

// Records, runs of zeros and of 0x90, noise and copies from far back: binary
// data of the sort executables hold.
Bytes sample_binary(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < size) {
        switch (random() % 5) {
            case 0:  // a little-endian record
                for (int i = 0; i < 16; ++i) {
                    out.push_back(static_cast<std::uint8_t>(i < 4 ? out.size() >> (8 * i) : i));
                }
                break;
            case 1:
                out.insert(out.end(), random() % 300, random() % 2 ? 0x00 : 0x90);
                break;
            case 2:
                for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(random()));
                break;
            case 3:
                if (out.size() > 5000) {
                    std::size_t from = out.size() - 1 - random() % 5000;
                    for (int i = 0; i < 200; ++i) out.push_back(out[from + static_cast<std::size_t>(i)]);
                }
                break;
            default:
                for (int i = 0; i < 32; ++i) out.push_back(static_cast<std::uint8_t>(0x80 + random() % 24));
        }
    }
    out.resize(size);
    return out;
}

// The 256 set sizes at the start of a reduced stream (byte value 255 first).
std::vector<int> set_sizes(const Bytes& compressed) {
    std::vector<int> sizes(256);
    std::size_t bit = 0;
    auto take = [&](int count) {
        int value = 0;
        for (int i = 0; i < count; ++i, ++bit) value |= ((compressed[bit / 8] >> (bit % 8)) & 1) << i;
        return value;
    };
    for (int value = 255; value >= 0; --value) {
        sizes[static_cast<std::size_t>(value)] = take(6);
        bit += 8 * static_cast<std::size_t>(sizes[static_cast<std::size_t>(value)]);
    }
    return sizes;
}

class UnreduceTest : public testing_support::ExtractionTest {
protected:
    // Extracts one reduced entry that should hold expected (its CRC-32 is
    // theirs) and returns the file it became.
    Bytes unreduce(const Bytes& compressed, std::uint32_t size, int factor, const Bytes& expected) {
        ArchiveBuilder archive;
        Entry entry = reduced_entry("r.bin", factor, compressed, size);
        entry.crc32 = testing_support::crc32_of(expected);
        archive.entry(entry);
        // A damaged output takes its name only where no earlier run's stands.
        std::filesystem::remove(path("out/r.bin"));
        auto result = extract(write_archive(archive.central_directory()));
        Bytes out = read("out/r.bin");
        // Reported exactly when the file is not what the entry holds.
        EXPECT_EQ(result.boxes.empty(), out == expected && size == expected.size());
        return out;
    }
};

// Intermediate streams written out byte by byte (0x90 leads an escape),
// coded with follower sets the encoder picks.
struct StreamCase {
    const char* name;
    int factor;
    Bytes intermediate;
    std::uint32_t size;
    Bytes expected;
};

TEST_F(UnreduceTest, EscapeMachineOnHandWrittenStreams) {
    const Bytes lead = sample_text(300, 7);  // no 0x90 in it
    Bytes far_copy(lead.begin() + 300 - 273, lead.begin() + 300 - 273 + 8);
    const std::vector<StreamCase> cases = {
        {"plain bytes", 1, {'a', 'b', 'c'}, 3, {'a', 'b', 'c'}},
        {"0x90 0x00 is one 0x90", 2, {'A', 0x90, 0x00, 'B'}, 3, {'A', 0x90, 'B'}},
        {"escaped 0x90 twice in a row", 3, {0x90, 0x00, 0x90, 0x00}, 2, {0x90, 0x90}},
        {"factor 1: 0x85 0x10 is length 8, distance 273", 1, concat({lead, {0x90, 0x85, 0x10}}), 308,
         concat({lead, far_copy})},
        {"factor 4: 0x0F 0xFF 0x00 is length 273, distance 1", 4, {'A', 0x90, 0x0F, 0xFF, 0x00}, 274,
         repeated(274, 'A')},
        {"distance 1, length 10 after 0x41", 1, {'A', 0x90, 0x07, 0x00}, 11, repeated(11, 'A')},
        {"repeat at the very start gives zeros", 1, {0x90, 0x05, 0x10, 'x'}, 9,
         concat({repeated(8, 0), {'x'}})},
        {"repeat straddling the start", 1, {'A', 'B', 0x90, 0x03, 0x03}, 8, {'A', 'B', 0, 0, 'A', 'B', 0, 0}},
        {"factor 2: length field full, extra byte 0", 2, concat({lead, {0x90, 0x3F, 0x00, 0x00}}), 366,
         concat({lead, repeated(66, lead.back())})},
        {"repeat past the stated size stops at it", 1, {'A', 0x90, 0x07, 0x00}, 5, repeated(5, 'A')},
        {"stated size 0 decodes nothing", 1, {'A'}, 0, {}},
    };
    for (const auto& c : cases) {
        for (FollowerSets sets : {FollowerSets::Best, FollowerSets::Empty, FollowerSets::Full}) {
            SCOPED_TRACE(std::string(c.name) + ", sets " + std::to_string(static_cast<int>(sets)));
            Bytes compressed = reduce_encoder::code_with_followers(c.intermediate, sets);
            EXPECT_EQ(unreduce(compressed, c.size, c.factor, c.expected), c.expected);
        }
    }
}

// One code byte means a different length and distance under each factor.
TEST_F(UnreduceTest, MethodSelectsTheFactor) {
    const Bytes lead = sample_binary(5000, 3);
    std::vector<Step> literals;
    for (std::uint8_t byte : lead) literals.push_back({0, 0, byte});
    struct FactorCase {
        int factor;
        std::uint16_t length;
        std::uint16_t distance;
    };
    for (auto c : {FactorCase{1, 0x25 + 3, 256 + 17}, FactorCase{2, 0x25 + 3, 2 * 256 + 17},
                   FactorCase{3, 0x05 + 3, 5 * 256 + 17}, FactorCase{4, 0x05 + 3, 10 * 256 + 17}}) {
        SCOPED_TRACE("factor " + std::to_string(c.factor));
        std::vector<Step> steps = literals;
        steps.push_back({c.length, c.distance, 0});
        Bytes expected = reduce_encoder::expand_steps(steps);
        Bytes intermediate = concat({reduce_encoder::escape_steps(literals, c.factor), {0x90, 0xA5, 0x10}});
        Bytes compressed = reduce_encoder::code_with_followers(intermediate);
        EXPECT_EQ(unreduce(compressed, static_cast<std::uint32_t>(expected.size()), c.factor, expected), expected);
    }
}

// Streams whose follower sets are written bit by bit.
TEST_F(UnreduceTest, FollowerSetsAndFirstContext) {
    auto header = [](reduce_encoder::BitWriter& writer, const std::vector<std::vector<std::uint8_t>>& sets) {
        for (int value = 255; value >= 0; --value) {
            const auto& members = sets[static_cast<std::size_t>(value)];
            writer.put(static_cast<std::uint32_t>(members.size()), 6);
            for (std::uint8_t member : members) writer.put(member, 8);
        }
    };
    std::vector<std::vector<std::uint8_t>> sets(256);
    sets[0] = {'F'};                // one member: still one index bit
    sets['F'] = {'a', 'b', 'c'};    // three members: two index bits
    sets['c'] = {};                 // empty: 8 plain bits, no flag bit
    sets['Z'] = {'x', 'y'};
    reduce_encoder::BitWriter writer;
    header(writer, sets);
    writer.put(0, 1);   // first byte, context 0: member 0 of the set of 0
    writer.put(0, 1);
    writer.put(0, 1);   // context 'F': member 2
    writer.put(2, 2);
    writer.put('Z', 8); // context 'c': plain byte
    writer.put(1, 1);   // context 'Z': flag 1, a plain byte
    writer.put(0x41, 8);
    const Bytes expected{'F', 'c', 'Z', 0x41};
    EXPECT_EQ(unreduce(writer.finish(), 4, 1, expected), expected);
}

// An index past the end of its set (only malformed data has one) gives 0,
// whatever an earlier entry left in the set's slot.
TEST_F(UnreduceTest, IndexBeyondItsSetGivesZero) {
    std::vector<std::vector<std::uint8_t>> sets(256);
    sets[0] = {'a', 'b', 'c'};  // index 3 is past the end
    sets['a'] = {'q'};          // index 1 is past the end
    reduce_encoder::BitWriter writer;
    for (int value = 255; value >= 0; --value) {
        writer.put(static_cast<std::uint32_t>(sets[static_cast<std::size_t>(value)].size()), 6);
        for (std::uint8_t member : sets[static_cast<std::size_t>(value)]) writer.put(member, 8);
    }
    writer.put(0, 1);  // context 0, index 0: 'a'
    writer.put(0, 2);
    writer.put(0, 1);  // context 'a', index 1 of a one-member set
    writer.put(1, 1);
    writer.put(0, 1);  // context 0 again, index 3 of a three-member set
    writer.put(3, 2);
    Bytes malformed = writer.finish();

    // The first entry fills the slots of 0 and 'a' with 63 members, none of them 0.
    Bytes filler;
    for (int round = 0; round < 3; ++round) {
        for (std::uint8_t k = 1; k <= 63; ++k) filler.insert(filler.end(), {0x00, k, 'a', k});
    }
    ArchiveBuilder archive;
    archive.entry(reduced_entry("full.bin", 2, reduce_encoder::code_with_followers(filler, FollowerSets::Full),
                                static_cast<std::uint32_t>(filler.size())));
    archive.entry(reduced_entry("bad.bin", 2, malformed, 3));
    extract(write_archive(archive.central_directory()));
    EXPECT_EQ(read("out/full.bin"), filler);
    EXPECT_EQ(read("out/bad.bin"), (Bytes{'a', 0, 0}));
}

// Window boundaries: an entry of exactly one window drains it once and then
// nothing; every entry is written in 16000-byte blocks and a rest.
TEST_F(UnreduceTest, WindowBoundaries) {
    struct SizeCase {
        std::uint32_t size;
        std::vector<std::uint32_t> writes;
    };
    for (auto c : {SizeCase{16383, {16000, 383}}, SizeCase{16384, {16000, 384}}, SizeCase{16385, {16000, 385}},
                   SizeCase{32768, {16000, 16000, 768}}, SizeCase{48000, {16000, 16000, 16000}}}) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        platform::test_hooks::reset();
        Bytes data = sample_text(c.size, c.size);
        ArchiveBuilder archive;
        Entry entry = reduced_entry("w.txt", 3, reduce_encoder::reduce(data, 3), c.size);
        entry.crc32 = testing_support::crc32_of(data);
        archive.entry(entry);
        extract(write_archive(archive.central_directory()));
        EXPECT_EQ(read("out/w.txt"), data);
        EXPECT_EQ(platform::test_hooks::write_sizes(path("out").string() + "\\w.txt"), c.writes);
    }
}

// A second entry starts afresh: context 0, new sets, and zeros (not the
// first entry's bytes still in the window) before its start.
TEST_F(UnreduceTest, EachEntryStartsAfresh) {
    Bytes first = sample_text(20000, 5);
    Bytes second = concat({repeated(40, 0), sample_text(3000, 6)});
    ArchiveBuilder archive;
    archive.entry(reduced_entry("one.txt", 4, reduce_encoder::reduce(first, 4), 20000));
    archive.entry(reduced_entry("two.txt", 4, reduce_encoder::reduce(second, 4),
                                static_cast<std::uint32_t>(second.size())));
    extract(write_archive(archive.central_directory()));
    EXPECT_EQ(read("out/one.txt"), first);
    EXPECT_EQ(read("out/two.txt"), second);
}

// Every repeat length and distance each factor allows, from the first byte
// on (so the first repeats reach back before the start).
TEST_F(UnreduceTest, EveryLengthAndDistance) {
    for (int factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        const std::uint32_t max_length = reduce_encoder::max_repeat_length(factor);
        const std::uint32_t max_distance = reduce_encoder::max_repeat_distance(factor);
        std::mt19937 random(static_cast<unsigned>(factor));
        std::vector<Step> steps;
        const std::uint32_t count = std::max(max_length - 2, max_distance);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto distance = static_cast<std::uint16_t>(1 + i % max_distance);
            auto length = static_cast<std::uint16_t>(3 + i % (max_length - 2));
            if (length == 3 && distance <= 256) length = 4;  // such a repeat has no code
            steps.push_back({length, distance, 0});
            steps.push_back({0, 0, static_cast<std::uint8_t>(random())});
        }
        steps.push_back({3, static_cast<std::uint16_t>(max_distance), 0});
        Bytes expected = reduce_encoder::expand_steps(steps);
        Bytes compressed =
            reduce_encoder::code_with_followers(reduce_encoder::escape_steps(steps, factor), FollowerSets::Best);
        EXPECT_EQ(unreduce(compressed, static_cast<std::uint32_t>(expected.size()), factor, expected), expected);
    }
}

// Text and binary data larger than the window, every factor, every way of
// choosing the sets.
TEST_F(UnreduceTest, RoundTrips) {
    const Bytes text = sample_text(70000, 1);
    const Bytes binary = sample_binary(90000, 2);
    for (int factor = 1; factor <= 4; ++factor) {
        for (FollowerSets sets : {FollowerSets::Best, FollowerSets::Empty, FollowerSets::Full}) {
            for (const Bytes* data : {&text, &binary}) {
                SCOPED_TRACE("factor " + std::to_string(factor) + ", sets " + std::to_string(static_cast<int>(sets)) +
                             (data == &text ? ", text" : ", binary"));
                Bytes compressed = reduce_encoder::reduce(*data, factor, sets);
                EXPECT_LT(compressed.size(), data->size());
                EXPECT_EQ(unreduce(compressed, static_cast<std::uint32_t>(data->size()), factor, *data), *data);
            }
        }
    }
    // The chosen sets include empty ones and sizes that are not powers of two.
    std::vector<int> sizes = set_sizes(reduce_encoder::reduce(text, 1));
    EXPECT_TRUE(std::count(sizes.begin(), sizes.end(), 0) > 0);
    EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](int n) { return n > 2 && (n & (n - 1)) != 0; }));
}

// Damaged data ends cleanly, never past the stated size; data cut short
// yields a part of the entry's start and nothing made up of missing bits.
TEST_F(UnreduceTest, DamagedDataEndsCleanly) {
    const Bytes data = sample_text(40000, 9);
    const Bytes good = reduce_encoder::reduce(data, 1);
    std::mt19937 random(4);
    Bytes noise(5000);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    Bytes flipped = good;
    for (std::size_t i = 300; i < flipped.size(); i += 997) flipped[i] ^= 0x5A;
    struct DamageCase {
        const char* name;
        Bytes compressed;
    };
    for (const auto& c : {DamageCase{"truncated", Bytes(good.begin(), good.begin() + 2000)},
                          DamageCase{"no data at all", {}}, DamageCase{"noise", noise},
                          DamageCase{"flipped bits", flipped}}) {
        SCOPED_TRACE(c.name);
        for (int factor = 1; factor <= 4; ++factor) {
            Bytes out = unreduce(c.compressed, 40000, factor, data);
            EXPECT_LE(out.size(), 40000u);
            if (std::string(c.name) == "truncated" && factor == 1) {
                EXPECT_GT(out.size(), 1000u);
                EXPECT_LT(out.size(), 40000u);
                EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
            }
            if (c.compressed.empty()) {
                EXPECT_TRUE(out.empty());
            }
        }
    }
}

}  // namespace
