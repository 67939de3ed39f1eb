// Makes imploded data (ZIP compression method 6) for tests and benchmarks.
//
// An imploded stream starts with the Shannon-Fano trees, each stored as a
// run-length coded list of code lengths (the literal tree when there is one,
// then the length tree, then the distance tree), followed by the coded data
// read least significant bit first: a 1 bit and a literal (eight plain bits,
// or a code of the literal tree), or a 0 bit and a match (the low 6 or 7
// bits of distance - 1, the distance tree's code for its high six bits, the
// length tree's code for length - minimum match, and 8 more bits when that
// symbol is 63). Everything before the start of the output reads as zeros.
#pragma once

#include <cstdint>
#include <vector>

namespace implode_encoder {

using Bytes = std::vector<std::uint8_t>;

// The two choices that general-purpose flag bits 1 and 2 record.
struct Config {
    bool dictionary_8k = false;  // bit 1: distances up to 8192 (else 4096)
    bool literal_tree = false;   // bit 2: three trees, matches from 3 bytes (else two trees, from 2)
};

// The four configurations, for tests that cover all of them.
inline constexpr Config ALL_CONFIGS[] = {{false, false}, {true, false}, {false, true}, {true, true}};

std::uint16_t general_purpose_flags(Config config);
std::uint32_t dictionary_size(Config config);  // 4096 or 8192
std::uint32_t shortest_match(Config config);   // 2 or 3
std::uint32_t longest_match(Config config);    // 320 or 321

// One step of the coded data: a literal byte, or a copy of length bytes from
// distance bytes back.
struct Token {
    std::uint16_t distance = 0;  // 0 for a literal
    std::uint16_t length = 0;
    std::uint8_t literal = 0;
};

Token literal(std::uint8_t byte);
Token match(std::uint32_t distance, std::uint32_t length);

// Code lengths of each tree, 1 to 16 bits for every symbol: 256 literal
// lengths (used only with a literal tree), 64 length and 64 distance lengths.
// Any lengths may be given: an incomplete or over-subscribed set is written
// as it stands, coded the way the format's code assignment gives it.
struct TreeLengths {
    std::vector<std::uint8_t> literal;
    std::vector<std::uint8_t> length;
    std::vector<std::uint8_t> distance;
};

// The run-length coded form of one tree's lengths: a byte holding the number
// of run bytes - 1, then runs of up to 16 equal lengths as (repeat - 1) << 4 |
// (length - 1).
Bytes code_length_list(const std::vector<std::uint8_t>& lengths);

// Lengths fitted to how often the tokens use each symbol, no code longer
// than 16 bits and every symbol given a code.
TreeLengths fitted_trees(const std::vector<Token>& tokens, Config config);

// The whole stream: the trees' lists, then the tokens coded with them. The
// tokens must be valid for the configuration (distance up to the dictionary
// size, length from the shortest to the longest match).
Bytes encode_tokens(const std::vector<Token>& tokens, Config config, const TreeLengths& trees);
Bytes encode_tokens(const std::vector<Token>& tokens, Config config);

// Longest-match parse of data over the dictionary, with one step of lazy
// evaluation as real imploders do; matches may reach
// back before the start of the data, where the dictionary holds zeros.
std::vector<Token> parse(const Bytes& data, Config config);

// parse, fitted trees and encode_tokens in one.
Bytes implode(const Bytes& data, Config config);

}  // namespace implode_encoder
