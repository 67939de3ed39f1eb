// Building and freeing the multi-level decoding tables. Codes are checked by
// walking each symbol's own canonical code through the table, the way the
// decoders do, against codes computed here from the lengths alone.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "decoders/huffman_table.h"
#include "state/extraction_state.h"
#include "reporting/message_catalogue.h"
#include "platform/test_hooks.h"
#include "tambrix.h"

namespace {

using tambrix::BuildResult;
using tambrix::DecodeEntry;
using tambrix::DecodeTable;

using Lengths = std::vector<std::uint16_t>;

// Canonical codes of RFC 1951 section 3.2.2, most significant bit first.
std::vector<std::uint32_t> canonical_codes(const Lengths& lengths) {
    // Counts the symbols of each length, then gives each length its first code: the previous
    // length's first code plus that length's count, shifted left one. Lengths must lie in 0 to 16.
    // count[0] is cleared so symbols without a code do not push the others up. For lengths {1, 2,
    // 3, 3}: next[1] = 0, next[2] = 2 and next[3] = 6, giving codes 0, 10, 110 and 111.
    std::vector<std::uint32_t> count(17, 0), next(18, 0), codes(lengths.size(), 0);
    for (auto length : lengths) ++count[length];
    count[0] = 0;
    for (int bits = 1; bits <= 16; ++bits) next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

// The code's bits in arrival order: its first bit lowest.
std::uint32_t arrival_order(std::uint32_t code, int length) {
    // Bit i of the result is bit length - 1 - i of the code, because the decoders take a code's
    // first bit from the lowest bit of their buffer. Code 110 of length 3 becomes 011, that is 3.
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> (length - 1 - i)) & 1u) << i;
    return reversed;
}

// The path one lookup takes through the levels, kept so tests can check both where a code ends and
// how the links on the way were built.
struct Walk {
    const DecodeEntry* entry;
    int bits;                     // bits accounted for, the final entry's included
    std::vector<int> link_widths;  // sub-table widths met on the way
    std::vector<int> link_bits;    // code_bits of the links met
};

// Indexes the first level with the lowest width bits, then follows links. An entry whose operation
// is above OP_LITERAL and is not OP_INVALID is taken as a link: its sub-table width is the
// operation minus 16, and its code_bits are the bits used before the sub-table's index. For a
// 9-bit fixed literal code in a 7-bit table, the link gives 7 bits and width 2, the sub-table
// index is bits 7 and 8, and the final entry adds 2, so bits ends at 9.
Walk walk(DecodeTable table, int width, std::uint32_t bits) {
    Walk result{&table[bits & ((1u << width) - 1)], 0, {}, {}};
    while (result.entry->operation > tambrix::OP_LITERAL && result.entry->operation != tambrix::OP_INVALID) {
        int sub_width = result.entry->operation - 16;
        result.link_widths.push_back(sub_width);
        result.link_bits.push_back(result.entry->code_bits);
        result.bits += result.entry->code_bits;
        const DecodeEntry* sub = result.entry->link;
        // The index skips every bit already accounted for and keeps only as many bits as the
        // sub-table is wide.
        result.entry = &sub[(bits >> result.bits) & ((1u << sub_width) - 1)];
    }
    result.bits += result.entry->code_bits;
    return result;
}

// Every symbol with a code, followed by several different bit patterns,
// resolves to its own entry and accounts for exactly its code's length.
void expect_every_code_resolves(DecodeTable table, int width, const Lengths& lengths, std::uint16_t simple_count,
                                const std::uint16_t* base, const std::uint16_t* extra) {
    // Each code is followed by three tails: all zeros, all ones and an alternating pattern. A
    // table that looked at bits beyond the code would give a different entry for at least one of
    // them.
    auto codes = canonical_codes(lengths);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == 0) continue;
        for (std::uint32_t tail : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
            // Shifting a 32-bit value by 32 would be undefined, so a 32-bit code gets no tail.
            std::uint32_t bits = arrival_order(codes[s], lengths[s]) | (lengths[s] < 32 ? tail << lengths[s] : 0);
            Walk found = walk(table, width, bits);
            SCOPED_TRACE("symbol " + std::to_string(s));
            EXPECT_EQ(found.bits, lengths[s]);
            // Symbols below simple_count carry their own number: below 256 as a literal, from 256
            // on as the end of the block. The others take their operation from the low byte of
            // their extra value and their value from base, both indexed from simple_count. An
            // invalid entry's value is not checked.
            if (s < simple_count) {
                EXPECT_EQ(found.entry->operation, s < 256 ? tambrix::OP_LITERAL : tambrix::OP_END_OF_BLOCK);
                EXPECT_EQ(found.entry->value, s);
            } else {
                EXPECT_EQ(found.entry->operation, extra[s - simple_count] & 0xFF);
                if (found.entry->operation != tambrix::OP_INVALID) {
                    EXPECT_EQ(found.entry->value, base[s - simple_count]);
                }
            }
        }
    }
}

// Inflate's lists for literal/length symbols 257 to 287 and distances 0 to 29.
constexpr std::uint16_t LENGTH_BASE[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                           35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// Symbol 285 means length 258 with no extra bits, so its count is 0 although symbol 284 has 5.
constexpr std::uint16_t LENGTH_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                            3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Symbol 29's base plus its 13 extra bits reaches 24577 + 8191 = 32768, the whole window.
constexpr std::uint16_t DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint16_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed literal/length code: 8 bits for 0 to 143, 9 for 144 to 255, 7 for 256 to 279 and 8 for
// 280 to 287.
Lengths fixed_literal_lengths() {
    Lengths lengths(288);
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}

// Records message boxes for the length of a test.
class HuffmanTableTest : public ::testing::Test {
protected:
    // Hook counts are reset first, so the block and allocation counts checked in each test and in
    // TearDown start from zero.
    void SetUp() override {
        platform::test_hooks::reset();
        // The texts come from the module's string table, as when the library is loaded.
        if (tambrix::state.instance_handle == 0)
            tambrix::state.instance_handle = platform::load_module(tambrix::STRING_TABLE, tambrix::STRING_TABLE_SIZE);
        tambrix::state.language = 1;
        // Boxes are recorded as caption, colon and text; this is how a failed build's
        // out-of-memory report is checked.
        tambrix_set_message_box_handler(
            [](const char* text, const char* caption, void* context) {
                static_cast<HuffmanTableTest*>(context)->boxes.push_back(std::string(caption) + ": " + text);
            },
            this);
    }
    void TearDown() override {
        // The handler is removed before the fixture it points to goes away. After that, every
        // table level a test built must have been freed, after a failure as well as after success.
        tambrix_set_message_box_handler(nullptr, nullptr);
        EXPECT_EQ(platform::test_hooks::live_block_count(), 0) << "a table level was not freed";
        platform::test_hooks::reset();
    }

    std::vector<std::string> boxes;
};

// wanted_width is the width passed in; width is the one expected back, because build_decode_table
// rewrites it.
struct BuildCase {
    const char* name;
    Lengths lengths;
    std::uint16_t wanted_width;
    BuildResult result;
    std::uint16_t width;
};

TEST_F(HuffmanTableTest, ResultsAndWidths) {
    Lengths one_to_sixteen;
    // Lengths 1 to 15 once each sum to 1 - 2^-15, and two codes of 16 bits add exactly the missing
    // 2^-15.
    for (std::uint16_t k = 1; k <= 15; ++k) one_to_sixteen.push_back(k);
    one_to_sixteen.push_back(16);
    one_to_sixteen.push_back(16);
    // In these cases a wanted width above the longest code drops to that length, and one below the
    // shortest code rises to it. The sum of 2 to the minus length decides the result: 1/2 + 1/4 +
    // 1/8 + 1/8 = 1 is complete, 1/2 + 1/4 = 3/4 leaves a code unused, and 1/2 + 1/4 + 3/8 = 9/8
    // over-subscribes.
    const std::vector<BuildCase> cases = {
        {"lengths 1, 2, 3, 3 lower a width of 9 to 3", {1, 2, 3, 3}, 9, BuildResult::complete, 3},
        {"a shortest code of 8 raises a width of 7", Lengths(256, 8), 7, BuildResult::complete, 8},
        {"lengths 1 to 15 once and 16 twice are complete", one_to_sixteen, 9, BuildResult::complete, 9},
        {"lengths 1 and 2 leave a code unused", {1, 0, 2}, 7, BuildResult::incomplete, 2},
        {"one code of length 2 is incomplete", {0, 2}, 7, BuildResult::incomplete, 2},
        {"a single one-bit code is accepted", {0, 0, 1}, 7, BuildResult::complete, 1},
        {"three codes of length 1 over-subscribe", {1, 1, 1}, 7, BuildResult::bad_lengths, 0},
        {"over-subscribed at the longest length", {1, 2, 3, 3, 3}, 7, BuildResult::bad_lengths, 0},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeTable table = nullptr;
        std::uint16_t width = c.wanted_width;
        int blocks_before = platform::test_hooks::live_block_count();
        // The third argument equals the count, so every symbol is simple and no base or extra
        // lists are needed. The table comes back through &table, and width is both read and
        // rewritten.
        BuildResult result = tambrix::build_decode_table(c.lengths.data(), static_cast<std::uint16_t>(c.lengths.size()),
                                                         static_cast<std::uint16_t>(c.lengths.size()), nullptr, nullptr,
                                                         &table, &width);
        EXPECT_EQ(result, c.result);
        // Over-subscribed lengths must fail before anything is allocated, so there is nothing to
        // free.
        if (result == BuildResult::bad_lengths) {
            EXPECT_EQ(platform::test_hooks::live_block_count(), blocks_before) << "nothing may be allocated";
            continue;
        }
        EXPECT_EQ(width, c.width);
        ASSERT_NE(table, nullptr);
        expect_every_code_resolves(table, width, c.lengths, static_cast<std::uint16_t>(c.lengths.size()), nullptr,
                                   nullptr);
        tambrix::free_decode_table(table);
    }
}

TEST_F(HuffmanTableTest, NoCodeGivesNoTable) {
    Lengths zeros(30, 0);
    // The table starts as a non-null address so the test can see it overwritten with nullptr
    // rather than left alone.
    DecodeTable table = reinterpret_cast<DecodeTable>(&zeros);
    std::uint16_t width = 6;
    // A code with no lengths at all counts as complete, sets width to 0 and allocates nothing.
    // Freeing nullptr must then be accepted.
    EXPECT_EQ(tambrix::build_decode_table(zeros.data(), 30, 0, DISTANCE_BASE, DISTANCE_EXTRA, &table, &width),
              BuildResult::complete);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(platform::test_hooks::allocation_count(), 0);
    tambrix::free_decode_table(nullptr);
}

TEST_F(HuffmanTableTest, SingleOneBitCodeLeavesItsOtherHalfInvalid) {
    Lengths lengths = {0, 0, 1, 0};
    DecodeTable table = nullptr;
    std::uint16_t width = 7;
    // Symbol 2 gets code 0 and the width drops to 1, so the table holds two entries: index 0
    // decodes the symbol, and index 1 is the code no symbol has.
    ASSERT_EQ(tambrix::build_decode_table(lengths.data(), 4, 4, nullptr, nullptr, &table, &width), BuildResult::complete);
    EXPECT_EQ(table[0].operation, tambrix::OP_LITERAL);
    EXPECT_EQ(table[0].value, 2);
    EXPECT_EQ(table[0].code_bits, 1);
    EXPECT_EQ(table[1].operation, tambrix::OP_INVALID);
    tambrix::free_decode_table(table);
}

TEST_F(HuffmanTableTest, FixedLiteralLengthCode) {
    Lengths lengths = fixed_literal_lengths();
    DecodeTable table = nullptr;
    std::uint16_t width = 7;
    // Symbols 0 to 256 are simple; 257 to 287 take their base and extra from LENGTH_BASE and
    // LENGTH_EXTRA at s - 257. The shortest code is 7 bits, so the width stays 7.
    ASSERT_EQ(tambrix::build_decode_table(lengths.data(), 288, 257, LENGTH_BASE, LENGTH_EXTRA, &table, &width),
              BuildResult::complete);
    EXPECT_EQ(width, 7);
    expect_every_code_resolves(table, 7, lengths, 257, LENGTH_BASE, LENGTH_EXTRA);

    // 8-bit codes sit in sub-tables of 1 bit, 9-bit codes in sub-tables of 2,
    // each reached through a link that accounts for the 7 first-level bits.
    auto codes = canonical_codes(lengths);
    for (int s = 0; s < 288; ++s) {
        SCOPED_TRACE("symbol " + std::to_string(s));
        Walk found = walk(table, 7, arrival_order(codes[s], lengths[s]));
        if (lengths[s] == 7) {
            EXPECT_TRUE(found.link_widths.empty());
        } else {
            ASSERT_EQ(found.link_widths.size(), 1u);
            EXPECT_EQ(found.link_widths[0], lengths[s] - 7);
            EXPECT_EQ(found.link_bits[0], 7);
        }
    }
    tambrix::free_decode_table(table);
}

TEST_F(HuffmanTableTest, FixedDistanceCodeIsIncompleteWithTwoInvalidCodes) {
    Lengths lengths(30, 5);
    DecodeTable table = nullptr;
    std::uint16_t width = 5;
    ASSERT_EQ(tambrix::build_decode_table(lengths.data(), 30, 0, DISTANCE_BASE, DISTANCE_EXTRA, &table, &width),
              BuildResult::incomplete);
    expect_every_code_resolves(table, 5, lengths, 0, DISTANCE_BASE, DISTANCE_EXTRA);
    // Codes 11110 and 11111, those distance symbols 30 and 31 would have.
    EXPECT_EQ(table[arrival_order(30, 5)].operation, tambrix::OP_INVALID);
    // Every length is 5, so symbol s has code s. Code 11110 arrives reversed as 01111, index 15,
    // and 11111 stays at index 31.
    EXPECT_EQ(table[arrival_order(31, 5)].operation, tambrix::OP_INVALID);
    tambrix::free_decode_table(table);
}

// Lengths 1 to 8 with width 3: codes of 7 and 8 bits lie three levels deep.
TEST_F(HuffmanTableTest, ThreeLevelsResolveAndFreeTogether) {
    Lengths lengths = {1, 2, 3, 4, 5, 6, 7, 8, 8};
    DecodeTable table = nullptr;
    std::uint16_t width = 3;
    ASSERT_EQ(tambrix::build_decode_table(lengths.data(), 9, 9, nullptr, nullptr, &table, &width), BuildResult::complete);
    // Three blocks, one per level. Every code longer than 3 bits begins with 111, so those codes
    // can share one second-level table, and the codes of 7 and 8 bits share one table below it.
    EXPECT_EQ(platform::test_hooks::live_block_count(), 3);
    expect_every_code_resolves(table, 3, lengths, 9, nullptr, nullptr);
    auto codes = canonical_codes(lengths);
    EXPECT_EQ(walk(table, 3, arrival_order(codes[8], 8)).link_widths.size(), 2u);
    tambrix::free_decode_table(table);
}

TEST_F(HuffmanTableTest, AllocationFailureAtTheThirdLevelFreesTheOthers) {
    Lengths lengths = {1, 2, 3, 4, 5, 6, 7, 8, 8};
    DecodeTable table = nullptr;
    std::uint16_t width = 3;
    // The third allocation, the third level's, fails. The two levels already made must be freed,
    // and build_decode_table itself reports the single out-of-memory box.
    platform::test_hooks::fail_allocation(3);
    EXPECT_EQ(tambrix::build_decode_table(lengths.data(), 9, 9, nullptr, nullptr, &table, &width),
              BuildResult::no_memory);
    EXPECT_EQ(platform::test_hooks::live_block_count(), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{"Error: Out of memory."});
}

}  // namespace
