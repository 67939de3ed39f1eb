// Multi-level lookup tables for canonical prefix codes, indexed by the bits
// of a least-significant-bit-first stream. Shared by inflate and explode.
#pragma once

#include <array>
#include <cstdint>

#include "decoders/decoders.h"

namespace tambrix {

inline constexpr std::uint8_t OP_END_OF_BLOCK = 15;
inline constexpr std::uint8_t OP_LITERAL = 16;
inline constexpr std::uint8_t OP_INVALID = 99;
inline constexpr int MAX_CODE_BITS = 16;

// How many codes there are of each length, 0 to MAX_CODE_BITS.
using CodeLengthCounts = std::array<std::int32_t, MAX_CODE_BITS + 1>;

// The width of the sub-table that starts consumed bits into the codes, for
// codes of `length` bits with `left` of them still to place: at most limit.
// Tables whose read-ahead must match build_decode_table's lay out their
// levels with it.
std::int32_t sub_table_width(const CodeLengthCounts& count, std::int32_t length, std::int32_t left,
                             std::int32_t consumed, std::int32_t limit);

// The next code of `length` bits after code, counting in reversed bit order
// (a code's first bit is bit 0), as the tables' walk through the code space does.
std::uint32_t next_reversed_code(std::uint32_t code, std::int32_t length);

inline constexpr int MAX_SYMBOLS = 288;

struct DecodeEntry;

struct DecodeEntry {
    std::uint8_t operation;  // 0..14 extra bits, 15 end of block, 16 literal, 17..32 link, 99 invalid
    std::uint8_t code_bits;
    union {
        std::uint16_t value;
        DecodeEntry* link;
    };
};

// A table is known by its first level; every level of it is freed together.
using DecodeTable = DecodeEntry*;

// Inflate's fixed distance code is incomplete and accepted, where every other
// incomplete code is refused, so the builders say which fault they met.
enum class BuildResult {
    complete,
    incomplete,   // codes are left unused; build_decode_table builds the table all the same
    bad_lengths,  // over-subscribed, or a length past MAX_CODE_BITS; nothing is kept
    no_memory,    // after the box; nothing is kept
};

// How an entry ends whose code could not be used.
constexpr DecodeResult failure_of(BuildResult result) {
    return result == BuildResult::no_memory ? DecodeResult::no_memory : DecodeResult::damaged;
}

BuildResult build_decode_table(const std::uint16_t* lengths, std::uint16_t symbol_count,
                               std::uint16_t simple_count, const std::uint16_t* base_values,
                               const std::uint16_t* extra_bits, DecodeTable* table_out, std::uint16_t* lookup_width);

void free_decode_table(DecodeTable table);

}  // namespace tambrix
