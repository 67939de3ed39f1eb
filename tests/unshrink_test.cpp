// Unshrink (method 1): hand-made code streams for the dictionary's corners,
// malformed streams that must end the walk, and round trips through the
// shrink test encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "encoders/shrink_encoder.h"
#include "platform/test_hooks.h"
#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::CallResult;
using testing_support::ShrinkCode;
using testing_support::to_bytes;

// Codes all of one width.
std::vector<ShrinkCode> codes_of_width(int width, std::initializer_list<std::uint16_t> values) {
    std::vector<ShrinkCode> codes;
    for (std::uint16_t value : values) codes.push_back({value, width});
    return codes;
}

std::vector<ShrinkCode> operator+(std::vector<ShrinkCode> first, const std::vector<ShrinkCode>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The literal 65 followed by the four widenings that take codes to 13 bits.
std::vector<ShrinkCode> literal_then_widen_to_13() {
    return codes_of_width(9, {65, 256, 1}) + codes_of_width(10, {256, 1}) + codes_of_width(11, {256, 1}) +
           codes_of_width(12, {256, 1});
}

Bytes pack(const std::vector<ShrinkCode>& codes) { return testing_support::pack_shrink_codes(codes); }

// Text whose strings keep growing and repeating, with a little noise, so the
// dictionary fills again and again.
Bytes dictionary_filling_data(std::size_t size, std::uint32_t seed) {
    const std::vector<std::string> words = {"shrink ", "code ", "parent ", "leaf ", "clear ", "widen ",
                                            "string ", "stack ", "\r\n", "dictionary "};
    Bytes out;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 8 == 0) {
            for (int i = 0; i < 24; ++i) {
                seed = seed * 1103515245u + 12345u;
                out.push_back(static_cast<std::uint8_t>(seed >> 24));
            }
        } else {
            const std::string& word = words[(seed >> 16) % words.size()];
            out.insert(out.end(), word.begin(), word.end());
            out.push_back(static_cast<std::uint8_t>('0' + (seed >> 8) % 10));
        }
    }
    out.resize(size);
    return out;
}

// Extracts an archive of one shrunk entry "s.txt" followed by a stored
// "after.txt": the second file shows whether the walk went on.
class UnshrinkTest : public testing_support::ExtractionTest {
protected:
    struct Unshrunk {
        Bytes output;
        bool walk_went_on = false;
        std::vector<Box> boxes;
    };

    // Extracts one shrunk entry that should hold expected (its CRC-32 is
    // theirs, and its size unless another is stated), then a stored one.
    Unshrunk unshrink(const Bytes& data, const Bytes& expected, std::optional<std::uint32_t> stated_size = {}) {
        ArchiveBuilder archive;
        archive.entry({.name = "s.txt", .data = data, .method = 1, .crc32 = testing_support::crc32_of(expected),
                       .uncompressed_size = stated_size.value_or(static_cast<std::uint32_t>(expected.size()))});
        archive.stored("after.txt", "next");
        CallResult call = extract(write_archive(archive.central_directory()));
        Unshrunk result;
        result.output = read("out/s.txt");
        result.walk_went_on = exists("out/after.txt");
        result.boxes = call.boxes;
        return result;
    }

    std::vector<std::uint32_t> output_writes() const {
        return platform::test_hooks::write_sizes(path("out").string() + "\\s.txt");
    }
};

TEST_F(UnshrinkTest, HandMadeStreams) {
    Bytes padded_with_ones = pack(codes_of_width(9, {65, 66}));
    padded_with_ones.back() |= 0xFC;  // 18 bits of codes: the top six bits are left over

    struct Case {
        const char* name;
        Bytes data;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no data", {}, ""},
        {"two literals define 257", pack(codes_of_width(9, {65, 66, 257})), "ABAB"},
        {"a code sent before it is defined", pack(codes_of_width(9, {65, 257, 257})), "AAAAA"},
        {"the same after a longer string", pack(codes_of_width(9, {65, 66, 257, 259})), "ABABABA"},
        {"widening with no alignment", pack(codes_of_width(9, {65, 256, 1}) + codes_of_width(10, {66, 257})),
         "ABAB"},
        {"widening up to 13 bits", pack(literal_then_widen_to_13() + codes_of_width(13, {66, 257})), "ABAB"},
        {"other sub-codes change nothing", pack(codes_of_width(9, {65, 256, 3, 256, 0, 66, 257})), "ABAB"},
        {"leftover bits at the end are dropped", padded_with_ones, "AB"},
        // Its top bit is not in the data: the code is dropped.
        {"a code cut short by the end of the data", {0x41}, ""},
        {"256 as the first code is a literal", pack(codes_of_width(9, {256, 65, 257})), std::string("\0A\0A", 4)},
    };
    for (const Case& c : cases) {
        Unshrunk result = unshrink(c.data, to_bytes(c.expected));
        EXPECT_EQ(result.output, to_bytes(c.expected)) << c.name;
        EXPECT_TRUE(result.boxes.empty()) << c.name;
        EXPECT_TRUE(result.walk_went_on) << c.name;
    }
}

// Codes 257 to 300 defined, 257 and 258 the only parents: clearing frees 259
// to 300, and the next new string takes code 259.
TEST_F(UnshrinkTest, ClearingFreesLeavesAndReusesTheLowestCode) {
    const std::map<std::uint16_t, std::string> strings = {{65, "A"}, {66, "B"}, {67, "C"}, {257, "AB"}, {258, "BA"}};
    std::vector<std::uint16_t> sent = {65, 66, 257};  // defines 257 "AB", then 258 "BA"
    const std::uint16_t cycle[] = {258, 67, 257};
    for (std::size_t i = 0; sent.size() < 45; ++i) sent.push_back(cycle[i % 3]);  // 44 definitions: 257 to 300
    std::string expected;
    std::vector<ShrinkCode> codes;
    for (std::uint16_t code : sent) {
        codes.push_back({code, 9});
        expected += strings.at(code);
    }
    const std::string last_before_clearing = strings.at(sent.back());
    // After the clearing, 67 defines the lowest free code as the last string
    // before it plus "C"; sending 259 then shows which string 259 holds.
    codes = codes + codes_of_width(9, {256, 2, 67, 259});
    expected += "C" + last_before_clearing + "C";

    Unshrunk result = unshrink(pack(codes), to_bytes(expected));
    EXPECT_EQ(result.output, to_bytes(expected));
    EXPECT_TRUE(result.boxes.empty());
}

// Every code up to 8191 in use: nothing more is defined until a clearing,
// which frees every leaf, so the next new string is code 257 again.
TEST_F(UnshrinkTest, FullDictionaryDefinesNothingUntilCleared) {
    std::vector<ShrinkCode> codes = literal_then_widen_to_13();
    std::string expected = "A";
    std::string literals;
    for (int k = 1; k <= 8191 - 256; ++k) {  // each literal after the first defines one code
        auto byte = static_cast<char>('a' + k % 26);
        codes.push_back({static_cast<std::uint8_t>(byte), 13});
        literals += byte;
    }
    expected += literals;
    const std::string code_8191 = literals.substr(literals.size() - 2);
    // 'X' arrives with the dictionary full; 8191 still holds its own string.
    codes = codes + codes_of_width(13, {'X', 8191, 'Z', 256, 2, 'Y', 257});
    expected += "X" + code_8191 + "Z" + "Y" + "ZY";

    Unshrunk result = unshrink(pack(codes), to_bytes(expected));
    EXPECT_EQ(result.output, to_bytes(expected));
    EXPECT_TRUE(result.boxes.empty());
}

// A code named as a parent while it is free, above the codes a clearing
// looks at, stays free: the clearing must not turn it into a code whose
// parent lies outside the table.
TEST_F(UnshrinkTest, ClearingLeavesFreeParentsAboveItsRangeFree) {
    // 300 arrives undefined (expanded as "AA"); 66 then defines 258 with the
    // free 300 as parent; after the clearing 300 is still undefined.
    Unshrunk result = unshrink(pack(codes_of_width(9, {65, 300, 66, 256, 2, 300})), to_bytes("AAABBB"));
    EXPECT_EQ(result.output, to_bytes("AAABBB"));
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_TRUE(result.walk_went_on);
}

// Streams no table can follow end the entry where they are, and the walk
// reports the file and goes on. The stated size lies beyond the fault, which
// is otherwise never reached.
TEST_F(UnshrinkTest, MalformedStreamsAreFatalToTheirEntryOnly) {
    struct Case {
        const char* name;
        Bytes data;
        std::string decoded_before;
    };
    const std::vector<Case> cases = {
        {"widening past 13 bits", pack(literal_then_widen_to_13() + codes_of_width(13, {66, 256, 1, 67})), "AB"},
        // 300 as the first code is taken as a literal but stays undefined, so
        // 301 would expand through 300 and 300 through itself without end.
        {"a string that never ends", pack(codes_of_width(9, {300, 301, 65})), ","},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path("out"));
        Unshrunk result = unshrink(c.data, to_bytes(c.decoded_before), 100);
        EXPECT_EQ(result.output, to_bytes(c.decoded_before)) << c.name;
        EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "FATAL Error with file: s.txt"}})) << c.name;
        EXPECT_TRUE(result.walk_went_on) << c.name;
    }
}

// The encoder, capped at each code width, on data that fills the dictionary
// several times: widenings, clearings and codes sent before they are defined
// all happen, and the output is byte-exact in writes of 16000 bytes.
TEST_F(UnshrinkTest, RoundTripsAtEveryCodeWidth) {
    const Bytes input = dictionary_filling_data(200000, 11);
    for (int width = 9; width <= 13; ++width) {
        SCOPED_TRACE("codes up to " + std::to_string(width) + " bits");
        testing_support::ShrinkResult shrunk = testing_support::shrink(input, {.max_code_size = width, .controls = {}});
        EXPECT_EQ(shrunk.stats.final_code_size, width);
        EXPECT_GE(shrunk.stats.clearings, 3u);
        EXPECT_GT(shrunk.stats.early_codes, 0u);

        platform::test_hooks::reset();
        Unshrunk result = unshrink(shrunk.data, input);
        EXPECT_TRUE(result.output == input);
        EXPECT_TRUE(result.boxes.empty());
        std::vector<std::uint32_t> writes(input.size() / 16000, 16000);
        writes.push_back(static_cast<std::uint32_t>(input.size() % 16000));
        EXPECT_EQ(output_writes(), writes);
    }
}

// Control sequences the encoder sends on request, at points of its choosing:
// clearings while the dictionary is partly filled (codes kept by an earlier
// clearing lie above the range), early widenings and ignored sub-codes.
TEST_F(UnshrinkTest, RoundTripsWithRequestedControlSequences) {
    const Bytes input = dictionary_filling_data(120000, 5);
    testing_support::ShrinkOptions options;
    options.controls = {{1, 3}, {1, 1}};  // after the first code, which is always a literal
    for (std::size_t at = 3000; at < input.size(); at += 7919)
        options.controls.push_back({at, static_cast<std::uint16_t>(at % 3 == 0 ? 7 : 2)});
    testing_support::ShrinkResult shrunk = testing_support::shrink(input, options);
    EXPECT_GT(shrunk.stats.clearings, 10u);

    Unshrunk result = unshrink(shrunk.data, input);
    EXPECT_TRUE(result.output == input);
    EXPECT_TRUE(result.boxes.empty());
}

}  // namespace
