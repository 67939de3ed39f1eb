// Explode (method 6): code-length lists and trees, the decoding loop in all
// four configurations, and how an imploded entry's failures reach the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/implode_encoder.h"
#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "platform/host_services.h"
#include "platform/test_hooks.h"
#include "support/test_host.h"
#include "tambrix.h"

namespace {

using implode_encoder::Config;
using implode_encoder::Token;
using testing_support::Bytes;
namespace encoder = implode_encoder;

using Exploded = testing_support::DecodedEntry;
using tambrix::DecodeResult;

std::string describe(Config config) {
    return std::string(config.dictionary_8k ? "8K" : "4K") + (config.literal_tree ? " three trees" : " two trees");
}

// What the format says the tokens produce: a copy reads zeros before the
// start of the output and repeats the bytes it has just written.
Bytes expand(const std::vector<Token>& tokens) {
    Bytes out;
    for (const Token& token : tokens) {
        if (token.distance == 0) {
            out.push_back(token.literal);
            continue;
        }
        for (std::uint32_t k = 0; k < token.length; ++k) {
            auto from = static_cast<std::int64_t>(out.size()) - token.distance;
            out.push_back(from < 0 ? 0 : out[static_cast<std::size_t>(from)]);
        }
    }
    return out;
}

std::uint32_t size_of(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

Bytes concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    for (auto& byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 23);
    }
    return out;
}

// Text with repeats near and far, a long run, and noise: every kind of token.
Bytes varied_data(std::size_t size) {
    const std::string words[] = {"window ", "drain ", "literal ", "match ", "tree ", "length ", "distance ", "\n"};
    Bytes out(300, 0);  // the first match reaches back before the start
    std::uint32_t seed = 7;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        switch ((seed >> 16) % 10) {
            case 0: out.insert(out.end(), 700, static_cast<std::uint8_t>(seed >> 8)); break;
            case 1: {
                Bytes noise = pseudo_random_bytes(200, seed);
                out.insert(out.end(), noise.begin(), noise.end());
                break;
            }
            default:
                for (int i = 0; i < 40; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    const std::string& word = words[(seed >> 16) % 8];
                    out.insert(out.end(), word.begin(), word.end());
                }
        }
    }
    out.resize(size);
    return out;
}

// Runs explode_entry over data as one entry's compressed bytes and collects
// what reached the file.
class ExplodeTest : public testing_support::ExtractionTest {
protected:
    Exploded explode(const Bytes& data, std::uint16_t flags, std::uint32_t uncompressed_size) {
        // An earlier entry's bytes in the window must never show through.
        work_area.assign(tambrix::WORK_AREA_SIZE, 0xA5);
        return decode_directly(tambrix::explode_entry,
                               {.data = data, .flags = flags, .stated_size = uncompressed_size});
    }
};

// Two 64-length lists of six bits each: a complete length and distance tree.
const Bytes SIX_BIT_TREE = {0x03, 0xF5, 0xF5, 0xF5, 0xF5};

TEST_F(ExplodeTest, CodeLengthListsAndTrees) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        Bytes data;
        DecodeResult result;
        std::int32_t bytes_read;
    };
    const Bytes trailing = {0x11, 0x22, 0x33};
    const Bytes eight_bit_literals = {0x0F, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
                                      0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7};
    const Case cases[] = {
        {"runs of 16 lengths of 6", 0, concat({SIX_BIT_TREE, SIX_BIT_TREE}), DecodeResult::ok, 10},
        {"literal tree of 256 lengths of 8", 4, concat({eight_bit_literals, SIX_BIT_TREE, SIX_BIT_TREE}),
         DecodeResult::ok, 27},
        {"list of one run byte falls short", 0, concat({{0x00, 0xF5}, trailing}), DecodeResult::damaged, 2},
        {"runs reaching 63 fall short", 0, concat({{0x03, 0xF5, 0xF5, 0xF5, 0xE5}, trailing}), DecodeResult::damaged, 5},
        {"a run passing 64 stops the list", 0, concat({{0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}, trailing}),
         DecodeResult::damaged, 6},
        {"a literal list passing 256 stops it", 4, concat({{0x10}, Bytes(17, 0xF7), trailing}), DecodeResult::damaged, 18},
        {"64 lengths of 7 are incomplete", 0, concat({{0x03, 0xF6, 0xF6, 0xF6, 0xF6}, trailing}), DecodeResult::damaged, 5},
        {"64 lengths of 5 over-subscribe", 0, concat({{0x03, 0xF4, 0xF4, 0xF4, 0xF4}, trailing}), DecodeResult::damaged, 5},
        {"incomplete distance tree after the length tree", 0,
         concat({SIX_BIT_TREE, {0x03, 0xF6, 0xF6, 0xF6, 0xF6}, trailing}), DecodeResult::damaged, 10},
        {"over-subscribed length tree after the literal tree", 4,
         concat({eight_bit_literals, {0x03, 0xF4, 0xF4, 0xF4, 0xF4}, trailing}), DecodeResult::damaged, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exploded result = explode(c.data, c.flags, 0);
        EXPECT_EQ(result.result, c.result);
        EXPECT_EQ(static_cast<std::int32_t>(c.data.size()) - result.compressed_left, c.bytes_read);
        EXPECT_TRUE(result.output.empty());
    }
}

// Bits after the two six-bit trees, first bit first: 1 'A' 1 'B' 1 'C' as
// plain bytes, least significant bit first; then 0, the low six bits of
// distance - 1 = 4, the distance code of symbol 0 and the length code of
// symbol 2 (4 - 2). Equal lengths give symbol i the code 63 - i, sent from
// its top bit: 111111 and 111101.
TEST_F(ExplodeTest, HandAssembledStream) {
    const Bytes data = concat({SIX_BIT_TREE, SIX_BIT_TREE, {0x83, 0x0A, 0x1D, 0x42, 0xFC, 0x2F}});
    Exploded result = explode(data, 0, 7);
    EXPECT_EQ(result.output, (Bytes{'A', 'B', 'C', 0, 0, 'A', 'B'}));
    EXPECT_EQ(result.result, DecodeResult::ok);
    EXPECT_EQ(result.compressed_left, 0);

    // Bytes after the last code are left unread, however far ahead the
    // decoder may look: exactly the 20 added.
    result = explode(concat({data, Bytes(20, 0xEE)}), 0, 7);
    EXPECT_EQ(result.output, (Bytes{'A', 'B', 'C', 0, 0, 'A', 'B'}));
    EXPECT_EQ(result.result, DecodeResult::ok_data_and_output_ended_apart);
    EXPECT_EQ(result.compressed_left, 20);
}

TEST_F(ExplodeTest, NoMemoryFreesEveryTableBuilt) {
    const Config config{true, true};
    const Bytes text = testing_support::to_bytes("the tables go, the message stays: once per failure. ");
    const Bytes data = encoder::implode(text, config);
    int boxes = 0;
    tambrix_set_message_box_handler([](const char*, const char*, void* count) { ++*static_cast<int*>(count); },
                                    &boxes);
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        boxes = 0;
        platform::test_hooks::fail_allocation(n);
        Exploded result = explode(data, encoder::general_purpose_flags(config), size_of(text));
        platform::test_hooks::fail_allocation(0);
        if (result.result != DecodeResult::no_memory) {
            EXPECT_GT(n, 3) << "three trees need at least three allocations";
            EXPECT_EQ(result.output, text);
            EXPECT_EQ(boxes, 0);
            break;
        }
        EXPECT_TRUE(result.output.empty());
        EXPECT_EQ(boxes, 1);
    }
}

// The same entry, stated as 200000 and as 200001 compressed bytes, is read
// with a first distance level of 7 and of 8 bits: the output cannot differ.
TEST_F(ExplodeTest, DistanceLookupWidthDoesNotChangeOutput) {
    const Config config{true, false};
    const Bytes data = varied_data(400000);
    const std::vector<Token> tokens = encoder::parse(data, config);
    const encoder::TreeLengths trees = encoder::fitted_trees(tokens, config);
    ASSERT_GT(*std::max_element(trees.distance.begin(), trees.distance.end()), 8)
        << "no distance code reaches past a first level of 8 bits";
    Bytes stream = encoder::encode_tokens(tokens, config, trees);
    ASSERT_LT(stream.size(), 200000u);

    for (std::size_t stated : {200000u, 200001u}) {
        SCOPED_TRACE(std::to_string(stated) + " compressed bytes");
        Bytes padded = stream;
        padded.resize(stated, 0);
        Exploded result = explode(padded, encoder::general_purpose_flags(config), size_of(data));
        EXPECT_EQ(result.result, DecodeResult::ok_data_and_output_ended_apart) << "the padding is left unread";
        EXPECT_TRUE(result.output == data);
    }
}

class ExplodeConfigTest : public ExplodeTest, public ::testing::WithParamInterface<Config> {
protected:
    Config config() const { return GetParam(); }
    std::uint16_t flags() const { return encoder::general_purpose_flags(GetParam()); }
};

TEST_P(ExplodeConfigTest, RoundTripsVariedData) {
    const Bytes data = varied_data(150000);
    const std::vector<Token> tokens = encoder::parse(data, config());
    ASSERT_NE(tokens.front().distance, 0) << "the data should start with a match before the start";
    ASSERT_TRUE(std::any_of(tokens.begin(), tokens.end(),
                            [&](const Token& t) { return t.length == encoder::longest_match(config()); }));

    Exploded result = explode(encoder::encode_tokens(tokens, config()), flags(), size_of(data));
    // Ending apart from the data is fine too: the last code may be shorter than its lookup width.
    EXPECT_FALSE(tambrix::is_failure(result.result)) << testing::PrintToString(result.result);
    EXPECT_GE(result.compressed_left, -2);
    EXPECT_TRUE(result.output == data) << "output differs";
}

TEST_P(ExplodeConfigTest, MatchCases) {
    using encoder::literal;
    using encoder::match;
    const std::uint32_t longest = encoder::longest_match(config());
    const std::uint32_t dictionary = encoder::dictionary_size(config());
    struct Case {
        const char* name;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"zeros before the start", {literal('A'), literal('B'), literal('C'), match(5, 4)}},
        {"distance 1 repeats the last byte", {literal('x'), match(1, 10)}},
        {"overlapping copy that starts before the start", {literal('A'), literal('B'), match(4, 9)}},
        {"longest match", {literal('a'), literal('b'), match(2, longest), match(1, longest)}},
        {"whole dictionary back from the start", {match(dictionary, longest), literal('z'), match(dictionary, 7)}},
        {"lengths across the whole range",
         [&] {
             std::vector<Token> tokens{literal('q'), literal('r'), literal('s')};
             for (std::uint32_t length = encoder::shortest_match(config()); length < longest; length += 5)
                 tokens.push_back(match(1 + length % 3, length));
             return tokens;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = expand(c.tokens);
        Exploded result =
            explode(encoder::encode_tokens(c.tokens, config()), flags(), size_of(expected));
        EXPECT_FALSE(tambrix::is_failure(result.result)) << testing::PrintToString(result.result);
        EXPECT_EQ(result.output, expected);
    }
}

// A match whose destination runs over the end of the window, then one whose
// source does: both continue at the window's start, and the output runs on
// across the drains.
TEST_P(ExplodeConfigTest, MatchesAcrossTheWindowEnd) {
    using encoder::literal;
    using encoder::match;
    std::vector<Token> tokens;
    for (std::uint8_t byte : pseudo_random_bytes(32760, 3)) tokens.push_back(literal(byte));
    tokens.push_back(match(100, 300));  // written across position 32768
    for (std::uint8_t byte : pseudo_random_bytes(40, 4)) tokens.push_back(literal(byte));
    tokens.push_back(match(400, 200));  // read across position 32768
    for (std::uint8_t byte : pseudo_random_bytes(32700, 5)) tokens.push_back(literal(byte));
    tokens.push_back(match(encoder::dictionary_size(config()), 250));

    const Bytes expected = expand(tokens);
    Exploded result = explode(encoder::encode_tokens(tokens, config()), flags(), size_of(expected));
    EXPECT_FALSE(tambrix::is_failure(result.result)) << testing::PrintToString(result.result);
    EXPECT_TRUE(result.output == expected) << "output differs";
}

TEST_P(ExplodeConfigTest, FinalMatchPastTheStatedSizeStopsAtIt) {
    const std::vector<Token> tokens = {encoder::literal('a'), encoder::literal('b'), encoder::literal('c'),
                                       encoder::match(3, 50), encoder::literal('!')};
    Exploded result = explode(encoder::encode_tokens(tokens, config()), flags(), 10);
    const Bytes all = expand(tokens);
    EXPECT_EQ(result.output, Bytes(all.begin(), all.begin() + 10));
    EXPECT_EQ(result.result, DecodeResult::ok_data_and_output_ended_apart) << "the last literal is left unread";
}

TEST_P(ExplodeConfigTest, EmptyEntryReadsOnlyItsTrees) {
    Exploded result = explode(encoder::encode_tokens({}, config()), flags(), 0);
    EXPECT_EQ(result.result, DecodeResult::ok);
    EXPECT_EQ(result.compressed_left, 0);
    EXPECT_TRUE(result.output.empty());
}

// Data that ends early: the output ends with the last step whose bits were
// all in the data, and the entry ends apart from its data.
TEST_P(ExplodeConfigTest, TruncatedDataEndsWhereTheDataDoes) {
    const Bytes data = varied_data(20000);
    const Bytes stream = encoder::implode(data, config());
    for (std::size_t keep : {stream.size() / 2, stream.size() - 1}) {
        SCOPED_TRACE("first " + std::to_string(keep) + " bytes");
        Exploded result =
            explode(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)), flags(), 20000);
        EXPECT_EQ(result.result, DecodeResult::ok_data_and_output_ended_apart);
        EXPECT_LT(result.compressed_left, 0);
        EXPECT_LT(result.output.size(), 20000u);
        const std::size_t least = keep == stream.size() - 1 ? 20000u - 2 * encoder::longest_match(config()) : 1000u;
        EXPECT_GT(result.output.size(), least);
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), data.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(AllConfigurations, ExplodeConfigTest, ::testing::ValuesIn(encoder::ALL_CONFIGS),
                         [](const ::testing::TestParamInfo<Config>& param_info) {
                             std::string name = describe(param_info.param);
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

// Through the walk: bytes left over pass, a malformed tree ends
// the entry with the fatal message, and the walk goes on.
TEST_F(ExplodeTest, OnlyFailuresOtherThanLeftoverBytesAreFatal) {
    const Config config{false, true};
    const Bytes text = testing_support::to_bytes("imploded, with two bytes of slack after the data\n");
    Bytes padded = encoder::implode(text, config);
    padded.push_back(0);
    padded.push_back(0);

    testing_support::ArchiveBuilder archive;
    archive.entry({.name = "good.txt", .data = padded, .method = 6, .flags = encoder::general_purpose_flags(config),
                   .crc32 = testing_support::crc32_of(text), .uncompressed_size = static_cast<std::uint32_t>(text.size())});
    const Bytes incomplete_tree = {0x03, 0xF6, 0xF6, 0xF6, 0xF6, 0x00};
    archive.entry({.name = "bad.txt", .data = incomplete_tree, .method = 6, .uncompressed_size = 5});
    archive.stored("after.txt", "reached");
    auto result = extract(write_archive(archive.central_directory()));

    EXPECT_EQ(read("out/good.txt"), text);
    EXPECT_TRUE(exists("out/bad.txt"));
    EXPECT_EQ(read("out/after.txt"), testing_support::to_bytes("reached"));
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, "FATAL Error with file: bad.txt");
}

}  // namespace
