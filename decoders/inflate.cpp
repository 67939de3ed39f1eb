// Method 8: Deflate streams (RFC 1951), decoded into the 32 KB window at the
// start of the WorkArea and drained into the OutputBuffer each time it fills.
#include <algorithm>
#include <array>
#include <cstring>

#include "decoders/decoders.h"
#include "decoders/huffman_table.h"
#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "io/work_area.h"

namespace tambrix {

namespace {

// Length symbols 257 to 287; 286 and 287 have no length and build as invalid codes.
constexpr std::array<std::uint16_t, 31> INFLATE_LENGTH_BASE = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
constexpr std::array<std::uint16_t, 31> INFLATE_LENGTH_EXTRA_BITS = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};
constexpr std::array<std::uint16_t, 30> INFLATE_DISTANCE_BASE = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
    6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint16_t, 30> INFLATE_DISTANCE_EXTRA_BITS = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> INFLATE_CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::uint16_t INFLATE_LITERAL_WIDTH = 9;
constexpr std::uint16_t INFLATE_DISTANCE_WIDTH = 6;

constexpr std::uint16_t MAX_LITERAL_CODES = 286;
constexpr std::uint16_t MAX_DISTANCE_CODES = 30;

// A stream that has not ended by the end of the entry's data is cut off. The
// last code of a well-formed stream is looked up through at most 8 bits that
// the data does not hold (a 1-bit end-of-block code at the data's last bit,
// looked up 9 bits wide; a code longer than the first level leaves at most 5
// bits to its sub-table), so the source is asked for at most one byte it does
// not have. A second such byte means the stream runs on.
constexpr std::uint16_t MAX_BYTES_PAST_END = 1;

enum SymbolResult { SYMBOL_DONE, SYMBOL_END_OF_BLOCK, SYMBOL_BAD, SYMBOL_SIZE_REACHED };

// --- Bits through the byte source, in the state's buffer ---

// Makes sure of n bits. False once the stream has run too far past the
// entry's data to be well formed.
bool need_bits(std::uint32_t n) {
    while (state.inflate_bit_count < n) {
        bool delivered = next_input_byte(&state.last_byte) == 8;
        if (!delivered && ++state.inflate_bytes_past_end > MAX_BYTES_PAST_END) return false;
        state.inflate_bit_buffer |= static_cast<std::uint32_t>(state.last_byte) << state.inflate_bit_count;
        state.inflate_bit_count = static_cast<std::uint16_t>(state.inflate_bit_count + 8);
    }
    return true;
}

std::uint32_t peek_bits(std::uint32_t n) { return state.inflate_bit_buffer & LOW_BIT_MASK[n]; }

void drop_bits(std::uint32_t n) {
    state.inflate_bit_buffer >>= n;
    state.inflate_bit_count = static_cast<std::uint16_t>(state.inflate_bit_count - n);
}

// Reads an n-bit field into *value; false when the stream ran on.
bool take_bits(std::uint32_t n, std::uint32_t* value) {
    if (!need_bits(n)) return false;
    *value = peek_bits(n);
    drop_bits(n);
    return true;
}

struct SourceBits {
    bool need(std::uint32_t n) { return need_bits(n); }
    std::uint32_t peek(std::uint32_t n) const { return peek_bits(n); }
    void drop(std::uint32_t n) { drop_bits(n); }
};

// Bits straight from the InputBuffer, for stretches where the byte source is
// known to hold enough bytes: the same bytes in the same order, without the
// per-byte checks. Its caller settles the source's counters afterwards.
struct BufferedBits {
    std::uint8_t* in;
    std::uint32_t buffer;
    std::uint32_t count;

    bool need(std::uint32_t n) {
        while (count < n) {
            buffer |= static_cast<std::uint32_t>(*in++) << count;
            count += 8;
        }
        return true;
    }
    std::uint32_t peek(std::uint32_t n) const { return buffer & LOW_BIT_MASK[n]; }
    void drop(std::uint32_t n) {
        buffer >>= n;
        count -= n;
    }
};

// Bytes one symbol (a length with its distance) may pull at most: 48 bits of
// codes and extra bits, plus what the lookups read ahead.
constexpr std::int32_t FAST_INPUT_MARGIN = 10;

// Bytes the entry may still yield, counting those in the window up to pos.
std::uint64_t room_left(std::uint32_t pos) {
    std::uint64_t produced = state.output_size + state.output_fill + pos;
    return state.output_limit > produced ? state.output_limit - produced : 0;
}

// --- The window ---

std::uint8_t* window() { return state.work_area + WINDOW_OFFSET; }

void advance_window(std::uint32_t& pos) {
    if (pos == WINDOW_SIZE) {
        drain_window(static_cast<std::uint16_t>(WINDOW_SIZE));
        pos = 0;
    }
}

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

inline void copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint64_t word;
    std::memcpy(&word, src, 8);
    std::memcpy(dst, &word, 8);
}

// Copies n bytes forward from src to dst with the result of a byte-by-byte
// copy: gap is how far dst lies after src, taken as a 16-bit number, so a
// source above the destination gives a gap larger than any piece.
inline void copy_forward(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, std::uint32_t gap) {
    if (gap >= n) {
        // The copy does not read what it writes: short pieces load both ends
        // before they store, longer ones go as one block.
        if (n >= 8 && n <= 16) {
            std::uint64_t head = load8(src);
            std::uint64_t tail = load8(src + n - 8);
            std::memcpy(dst, &head, 8);
            std::memcpy(dst + n - 8, &tail, 8);
        } else if (n >= 4 && n < 8) {
            std::uint32_t head;
            std::uint32_t tail;
            std::memcpy(&head, src, 4);
            std::memcpy(&tail, src + n - 4, 4);
            std::memcpy(dst, &head, 4);
            std::memcpy(dst + n - 4, &tail, 4);
        } else {
            std::memmove(dst, src, n);
        }
    } else if (gap == 1) {
        std::memset(dst, *src, n);
    } else if (gap >= 8) {
        // The match repeats itself; eight bytes at a time read only bytes
        // that are already final.
        for (; n >= 8; n -= 8, dst += 8, src += 8) copy8(dst, src);
        while (n-- > 0) *dst++ = *src++;
    } else {
        while (n-- > 0) *dst++ = *src++;
    }
}

// Copies a match in pieces that stop at the window's end, where either the
// source or the destination continues at the window's start.
[[gnu::noinline]] void copy_wrapping_match(std::uint8_t* base, std::uint32_t& pos, std::uint32_t src,
                                           std::uint32_t length) {
    while (length > 0) {
        std::uint32_t piece = std::min(WINDOW_SIZE - std::max(src, pos), length);
        length -= piece;
        copy_forward(base + pos, base + src, piece, (pos - src) & 0xFFFF);
        pos += piece;
        src = (src + piece) & (WINDOW_SIZE - 1);
        advance_window(pos);
    }
}

inline void copy_match(std::uint8_t* base, std::uint32_t& pos, std::uint32_t distance, std::uint32_t length) {
    std::uint32_t src = (pos - distance) & (WINDOW_SIZE - 1);
    if (src + length <= WINDOW_SIZE && pos + length < WINDOW_SIZE) {
        copy_forward(base + pos, base + src, length, (pos - src) & 0xFFFF);
        pos += length;
    } else {
        copy_wrapping_match(base, pos, src, length);
    }
}

// --- Symbols, one at a time ---

// Resolves one code; null for an invalid code or a stream that ran on.
template <class Bits>
inline const DecodeEntry* resolve_code(Bits& bits, const DecodeEntry* table, std::uint32_t width) {
    if (!bits.need(width)) return nullptr;
    const DecodeEntry* entry = table + bits.peek(width);
    while (entry->operation > OP_LITERAL) {
        if (entry->operation == OP_INVALID) return nullptr;
        bits.drop(entry->code_bits);
        std::uint32_t sub_width = entry->operation - 16u;
        if (!bits.need(sub_width)) return nullptr;
        entry = entry->link + bits.peek(sub_width);
    }
    bits.drop(entry->code_bits);
    return entry;
}

template <class Bits>
inline SymbolResult decode_symbol(Bits& bits, const DecodeEntry* literal_table, std::uint32_t literal_width,
                                  const DecodeEntry* distance_table, std::uint32_t distance_width,
                                  std::uint8_t* base, std::uint32_t& pos) {
    const DecodeEntry* entry = resolve_code(bits, literal_table, literal_width);
    if (entry == nullptr) return SYMBOL_BAD;
    if (entry->operation == OP_LITERAL) {
        if (room_left(pos) == 0) return SYMBOL_SIZE_REACHED;
        base[pos++] = static_cast<std::uint8_t>(entry->value);
        advance_window(pos);
        return SYMBOL_DONE;
    }
    if (entry->operation == OP_END_OF_BLOCK) return SYMBOL_END_OF_BLOCK;

    std::uint32_t extra = entry->operation;
    if (!bits.need(extra)) return SYMBOL_BAD;
    std::uint32_t length = entry->value + bits.peek(extra);
    bits.drop(extra);

    // A block whose distance code has no symbols cannot hold a match.
    if (distance_table == nullptr) return SYMBOL_BAD;
    entry = resolve_code(bits, distance_table, distance_width);
    if (entry == nullptr) return SYMBOL_BAD;
    extra = entry->operation;
    if (!bits.need(extra)) return SYMBOL_BAD;
    std::uint32_t distance = entry->value + bits.peek(extra);
    bits.drop(extra);

    std::uint64_t room = room_left(pos);
    if (length > room) {
        copy_match(base, pos, distance, static_cast<std::uint32_t>(room));
        return SYMBOL_SIZE_REACHED;
    }
    copy_match(base, pos, distance, length);
    return SYMBOL_DONE;
}

// --- Symbols, many at a time ---
//
// Where the InputBuffer holds plenty of the entry's bytes and the window
// plenty of room, symbols are decoded from a 64-bit bit buffer refilled eight
// bytes at a time, through tables that give a literal, or a length or
// distance with its extra bits, in one lookup. The loop takes only literals
// and matches; it stops in front of anything else (the end of the block, an
// invalid code), and the one-at-a-time path above takes that symbol with the
// bits and bytes the byte source would hold at that point.

// A fast table entry: the value in bits 16 to 31 (a literal byte, a base
// length or distance, or where a link's sub-table starts), flags in bits 13
// to 15, the code's length in bits 8 to 12 (a link: its sub-table's width)
// and in the low byte the bits the entry takes: its code and extra bits.
constexpr std::uint32_t FAST_LITERAL = 0x8000;
constexpr std::uint32_t FAST_LINK = 0x4000;
constexpr std::uint32_t FAST_OTHER = 0x2000;  // end of block, or a code that means nothing
constexpr std::uint32_t FAST_LITERAL_BITS = 10;
constexpr std::uint32_t FAST_DISTANCE_BITS = 8;
// First level, then the sub-tables of the longest codes a complete code can have.
constexpr std::size_t FAST_LITERAL_ENTRIES = (1u << FAST_LITERAL_BITS) + 1536;
constexpr std::size_t FAST_DISTANCE_ENTRIES = (1u << FAST_DISTANCE_BITS) + 1024;

constexpr std::uint32_t fast_entry(std::uint32_t value, std::uint32_t code_bits, std::uint32_t extra_bits,
                                   std::uint32_t flags) {
    return value << 16 | code_bits << 8 | flags | (code_bits + extra_bits);
}

constexpr std::uint32_t symbol_entry(bool literal_code, std::uint32_t symbol, std::uint32_t code_bits) {
    if (literal_code) {
        if (symbol < 256) return fast_entry(symbol, code_bits, 0, FAST_LITERAL);
        std::uint32_t index = symbol - 257;
        if (symbol == 256 || INFLATE_LENGTH_EXTRA_BITS[index] == OP_INVALID) return fast_entry(0, code_bits, 0, FAST_OTHER);
        return fast_entry(INFLATE_LENGTH_BASE[index], code_bits, INFLATE_LENGTH_EXTRA_BITS[index], 0);
    }
    if (symbol >= INFLATE_DISTANCE_BASE.size()) return fast_entry(0, code_bits, 0, FAST_OTHER);
    return fast_entry(INFLATE_DISTANCE_BASE[symbol], code_bits, INFLATE_DISTANCE_EXTRA_BITS[symbol], 0);
}

constexpr std::array<std::uint8_t, 256> REVERSED_BYTE = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = 0;
        for (std::uint32_t i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
        table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

// A code of up to 16 bits with its first bit last: the order the stream's bits are looked up in.
constexpr std::uint32_t reversed(std::uint32_t code, std::uint32_t length) {
    std::uint32_t both = static_cast<std::uint32_t>(REVERSED_BYTE[code & 0xFF]) << 8 | REVERSED_BYTE[(code >> 8) & 0xFF];
    return both >> (16 - length);
}

// Builds a fast table from code lengths already accepted by
// build_decode_table: a first level table_bits wide, and a sub-table for each
// first-level index that longer codes begin with, as wide as the longest of
// them needs. Where the code is incomplete, indexes no code reaches take
// FAST_OTHER. False when the sub-tables would not fit.
template <std::size_t N>
constexpr bool build_fast_table(const std::uint16_t* lengths, std::uint32_t symbol_count, std::uint32_t table_bits,
                                bool literal_code, std::array<std::uint32_t, N>& table) {
    // Symbols in canonical order: by length, then by symbol.
    std::array<std::uint32_t, MAX_CODE_BITS + 2> start{};
    for (std::uint32_t s = 0; s < symbol_count; ++s) ++start[lengths[s] + 1];
    std::uint32_t space = 0;  // code space used, in units of the longest code
    for (std::uint32_t bits = 1; bits <= MAX_CODE_BITS; ++bits) space += start[bits + 1] << (MAX_CODE_BITS - bits);
    const bool complete = space == 1u << MAX_CODE_BITS;
    start[1] = 0;  // symbols without a code have no place
    for (std::uint32_t bits = 1; bits <= MAX_CODE_BITS; ++bits) start[bits + 1] += start[bits];
    std::array<std::uint16_t, MAX_SYMBOLS> sorted{};
    for (std::uint32_t s = 0; s < symbol_count; ++s) {
        if (lengths[s] != 0) sorted[start[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    const std::uint32_t total = start[MAX_CODE_BITS];
    const std::uint32_t short_end = start[table_bits];  // the codes no longer than the first level

    const std::uint32_t first_size = 1u << table_bits;
    const std::uint32_t other = fast_entry(0, 0, 0, FAST_OTHER);
    if (!complete) {
        for (std::uint32_t i = 0; i < first_size; ++i) table[i] = other;
    }

    // Canonical codes count up through the sorted symbols, shifted left
    // where the length grows.
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    for (std::uint32_t k = 0; k < short_end; ++k) {
        std::uint32_t s = sorted[k];
        code <<= lengths[s] - length;
        length = lengths[s];
        std::uint32_t entry = symbol_entry(literal_code, s, length);
        for (std::uint32_t i = reversed(code, length); i < first_size; i += 1u << length) table[i] = entry;
        ++code;
    }
    if (short_end == total) return true;

    // Longer codes: those that share their first table_bits bits follow one
    // another; the last of them is the longest and sets their sub-table's width.
    std::uint32_t used = first_size;
    std::uint32_t k = short_end;
    while (k < total) {
        std::uint32_t group_code = code << (lengths[sorted[k]] - length);
        std::uint32_t group_length = lengths[sorted[k]];
        std::uint32_t prefix = group_code >> (group_length - table_bits);
        std::uint32_t end = k;
        std::uint32_t probe_code = group_code;
        std::uint32_t probe_length = group_length;
        while (end < total) {
            std::uint32_t next_length = lengths[sorted[end]];
            probe_code <<= next_length - probe_length;
            probe_length = next_length;
            if ((probe_code >> (probe_length - table_bits)) != prefix) break;
            ++probe_code;
            ++end;
        }
        std::uint32_t width = lengths[sorted[end - 1]] - table_bits;
        if (used + (1u << width) > N) return false;
        table[reversed(prefix, table_bits)] = fast_entry(used, width, 0, FAST_LINK);
        if (!complete) {
            for (std::uint32_t j = 0; j < (1u << width); ++j) table[used + j] = other;
        }
        for (; k < end; ++k) {
            std::uint32_t s = sorted[k];
            code <<= lengths[s] - length;
            length = lengths[s];
            std::uint32_t entry = symbol_entry(literal_code, s, length);
            std::uint32_t rest = length - table_bits;
            for (std::uint32_t i = reversed(code & ((1u << rest) - 1), rest); i < (1u << width); i += 1u << rest)
                table[used + i] = entry;
            ++code;
        }
        used += 1u << width;
    }
    return true;
}

using FastLiteralTable = std::array<std::uint32_t, FAST_LITERAL_ENTRIES>;
using FastDistanceTable = std::array<std::uint32_t, FAST_DISTANCE_ENTRIES>;

struct FastTables {
    const std::uint32_t* literal;
    const std::uint32_t* distance;
};

constexpr std::array<std::uint16_t, 288> FIXED_LITERAL_LENGTHS = [] {
    std::array<std::uint16_t, 288> lengths{};
    for (std::uint32_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}();

constexpr FastLiteralTable FIXED_FAST_LITERALS = [] {
    FastLiteralTable table{};
    build_fast_table(FIXED_LITERAL_LENGTHS.data(), 288, FAST_LITERAL_BITS, true, table);
    return table;
}();

constexpr FastDistanceTable FIXED_FAST_DISTANCES = [] {
    FastDistanceTable table{};
    std::array<std::uint16_t, 30> lengths{};
    std::fill(lengths.begin(), lengths.end(), 5);
    build_fast_table(lengths.data(), 30, FAST_DISTANCE_BITS, false, table);
    return table;
}();

// The careful path looks further ahead than a code and its extra bits
// where its lookup width exceeds the code: the most it does so past a
// distance code's extra bits, over every code of the table.
std::int32_t distance_lookahead(const DecodeEntry* level, std::uint32_t width, std::uint32_t before) {
    std::int32_t most = 0;
    for (std::uint32_t i = 0; i < (1u << width); ++i) {
        const DecodeEntry& entry = level[i];
        if (entry.operation == OP_INVALID) continue;
        if (entry.operation > OP_LITERAL) {
            std::uint32_t sub_width = entry.operation - 16u;
            most = std::max(most, distance_lookahead(entry.link, sub_width, before + entry.code_bits));
        } else {
            auto looked = static_cast<std::int32_t>(before + width);
            auto taken = static_cast<std::int32_t>(before + entry.code_bits + entry.operation);
            most = std::max(most, looked - taken);
        }
    }
    return most;
}

// The bits the fast loop leaves unread it gives back to the byte source as
// the careful path would hold them: every byte up to the first one with bits
// not yet used, and no fewer than the source had delivered at the start.
// The lookups the careful path makes in between reach no further than the
// next literal/length lookup does (the distance codes are checked for that
// before the loop runs), so from that lookup on the two agree.
inline void settle_fast_bits(const std::uint8_t* start, const std::uint8_t* in, std::uint64_t buffer,
                             std::uint32_t count) {
    auto loaded = static_cast<std::int32_t>(in - start);
    std::int32_t taken = loaded - static_cast<std::int32_t>(count / 8);
    std::uint32_t held = count % 8;
    if (taken > 0) {
        state.input_next += taken;
        state.input_left = static_cast<std::int16_t>(state.input_left - taken);
        state.compressed_left -= taken;
        state.last_byte = start[taken - 1];
    } else {
        held = count - 8u * static_cast<std::uint32_t>(loaded);
    }
    state.inflate_bit_buffer = static_cast<std::uint32_t>(buffer & ((std::uint64_t{1} << held) - 1));
    state.inflate_bit_count = static_cast<std::uint16_t>(held);
}

// Where the compiler can, the fast loop is built twice, once for processors
// with the BMI2 shifts and bit masks, chosen when the program loads.
// Its copies are short: vectorised loops only add the cost of setting them up.
// The thread sanitizer's runtime is not ready yet when the choice is made.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define TAMBRIX_FAST_CODE \
    [[gnu::noinline, gnu::target_clones("arch=x86-64-v3", "default"), gnu::optimize("no-tree-loop-vectorize")]]
#else
#define TAMBRIX_FAST_CODE [[gnu::noinline]]
#endif

// Bytes the fast loop keeps between its position and the end of the data
// in the InputBuffer: two refills of at most seven bytes a symbol, each
// loading eight.
constexpr std::int32_t FAST_LOOP_MARGIN = 32;
// The most one round of the loop writes: two literals and a longest match;
// its copies touch 16 bytes more.
constexpr std::uint32_t FAST_ROUND_OUTPUT = 2 + 258;
constexpr std::uint32_t FAST_WINDOW_END = WINDOW_SIZE - FAST_ROUND_OUTPUT - 16 - 1;

// The fast loop's copies run up to 16 bytes past a match's end and put
// those bytes back afterwards: they are the window's oldest, which later
// matches may still reach.
constexpr std::uint32_t COPY_OVERRUN = 16;

inline void copy16(std::uint8_t* dst, const std::uint8_t* src) {
    copy8(dst, src);
    copy8(dst + 8, src + 8);
}

// Sixteen bytes loaded at once, then stored: for a source at least 16 bytes
// back, or apart from the destination.
inline void copy16_whole(std::uint8_t* dst, const std::uint8_t* src) {
    std::array<std::uint8_t, 16> piece;
    std::memcpy(piece.data(), src, 16);
    std::memcpy(dst, piece.data(), 16);
}

// Copies between ranges that do not overlap.
inline void copy_apart(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t length) {
    std::uint8_t* end = dst + length;
    std::array<std::uint8_t, COPY_OVERRUN> kept;
    std::memcpy(kept.data(), end, COPY_OVERRUN);
    do {
        copy16_whole(dst, src);
        dst += 16;
        src += 16;
    } while (dst < end);
    std::memcpy(end, kept.data(), COPY_OVERRUN);
}

inline void copy_fast_match(std::uint8_t* dst, std::uint32_t distance, std::uint32_t length) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t* end = dst + length;
    std::array<std::uint8_t, COPY_OVERRUN> kept;
    std::memcpy(kept.data(), end, COPY_OVERRUN);
    if (distance >= 16) {
        do {
            copy16_whole(dst, src);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        // Each eight bytes come from at least eight bytes back: final already.
        do {
            copy16(dst, src);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance == 1) {
        std::uint64_t run = dst[-1] * std::uint64_t{0x0101010101010101};
        do {
            std::memcpy(dst, &run, 8);
            std::memcpy(dst + 8, &run, 8);
            dst += 16;
        } while (dst < end);
    } else {
        // A short period: byte by byte up to a whole number of periods of at
        // least eight bytes, then the same pattern from that far back.
        static constexpr std::array<std::uint8_t, 8> WHOLE_PERIODS = {0, 0, 8, 9, 8, 10, 12, 14};
        std::uint32_t period = WHOLE_PERIODS[distance];
        std::uint32_t first = std::min(length, period);
        for (std::uint32_t i = 0; i < first; ++i) dst[i] = src[i];
        for (dst += period; dst < end; dst += 16) copy16(dst, dst - period);
    }
    std::memcpy(end, kept.data(), COPY_OVERRUN);
}

TAMBRIX_FAST_CODE void decode_fast(const FastTables& tables, std::uint8_t* base, std::uint32_t& pos_ref, std::uint32_t pos_limit) {
    const std::uint8_t* const start = state.input_next;
    auto available = static_cast<std::int32_t>(std::min<std::int64_t>(state.input_left, state.compressed_left));
    const std::uint8_t* const in_limit = start + (available - FAST_LOOP_MARGIN);
    const std::uint8_t* in = start;
    std::uint64_t buffer = state.inflate_bit_buffer;
    std::uint32_t count = state.inflate_bit_count;
    std::uint8_t* out = base + pos_ref;
    std::uint8_t* const out_limit = base + pos_limit;
    const std::uint32_t* literals = tables.literal;
    const std::uint32_t* distances = tables.distance;
    constexpr std::uint64_t LITERAL_MASK = (1u << FAST_LITERAL_BITS) - 1;
    constexpr std::uint64_t DISTANCE_MASK = (1u << FAST_DISTANCE_BITS) - 1;

    // Only the low byte of count holds the bits at hand: taking an entry
    // subtracts all of it, and what borrows into the bits above is never read.
    auto refill = [&] {
        buffer |= load8(in) << (count & 63);
        in += 7 - ((count >> 3) & 7);
        count |= 56;
    };
    // The low byte is below 64: the mask costs nothing where the shift masks its count.
    auto take = [&](std::uint32_t entry) {
        buffer >>= entry & 63;
        count -= entry;
    };

    // Each round starts with its first entry looked up, at least 56 bits at hand.
    refill();
    std::uint32_t entry = literals[buffer & LITERAL_MASK];
    while (in <= in_limit && out <= out_limit) {
        if (entry & FAST_LITERAL) {
            take(entry);
            *out++ = static_cast<std::uint8_t>(entry >> 16);
            entry = literals[buffer & LITERAL_MASK];
            if (entry & FAST_LITERAL) {
                take(entry);
                *out++ = static_cast<std::uint8_t>(entry >> 16);
                entry = literals[buffer & LITERAL_MASK];
                if (entry & FAST_LITERAL) {
                    take(entry);
                    *out++ = static_cast<std::uint8_t>(entry >> 16);
                    refill();
                    entry = literals[buffer & LITERAL_MASK];
                    continue;
                }
            }
        }
        if (entry & (FAST_LINK | FAST_OTHER)) {
            if (entry & FAST_OTHER) break;
            entry = literals[(entry >> 16) + ((buffer >> FAST_LITERAL_BITS) & ((1u << ((entry >> 8) & 31)) - 1))];
            if (entry & FAST_LITERAL) {
                take(entry);
                *out++ = static_cast<std::uint8_t>(entry >> 16);
                refill();
                entry = literals[buffer & LITERAL_MASK];
                continue;
            }
            if (entry & FAST_OTHER) break;
        }

        // A length, then its distance: up to 48 bits, looked at before any
        // is taken, so that an invalid distance leaves the symbol whole.
        if (static_cast<std::uint8_t>(count) < 48) refill();
        // A length entry has no flags: the shift of 63 or less reads its code's length alone.
        std::uint32_t length_bits = entry & 63;
        std::uint32_t length = (entry >> 16) +
                               static_cast<std::uint32_t>((buffer & ((std::uint64_t{1} << length_bits) - 1)) >> ((entry >> 8) & 63));
        std::uint64_t rest = buffer >> length_bits;
        std::uint32_t far = distances[rest & DISTANCE_MASK];
        if (far & (FAST_LINK | FAST_OTHER)) {
            if (far & FAST_OTHER) break;
            far = distances[(far >> 16) + ((rest >> FAST_DISTANCE_BITS) & ((1u << ((far >> 8) & 31)) - 1))];
            if (far & FAST_OTHER) break;
        }
        std::uint32_t distance_bits = far & 63;
        std::uint32_t distance = (far >> 16) +
                                 static_cast<std::uint32_t>((rest & ((std::uint64_t{1} << distance_bits) - 1)) >> ((far >> 8) & 63));
        buffer = rest >> distance_bits;
        count -= entry + far;
        // The next round's entry, looked up while the match is copied.
        refill();
        entry = literals[buffer & LITERAL_MASK];

        auto pos = static_cast<std::uint32_t>(out - base);
        if (distance <= pos) {
            copy_fast_match(out, distance, length);
        } else {
            // The source lies before the window's start, that is at its end:
            // apart from the destination unless the match ends close to it.
            std::uint32_t src = pos + WINDOW_SIZE - distance;
            if (src + length <= WINDOW_SIZE && src >= pos + length) {
                copy_apart(out, base + src, length);
            } else {
                std::uint32_t end = pos;
                copy_wrapping_match(base, end, src, length);
            }
        }
        out += length;
    }
    settle_fast_bits(start, in, buffer, count & 0xFF);
    pos_ref = static_cast<std::uint32_t>(out - base);
}

// The last window position at which a round of the fast loop may start, or
// false where the window's end or the entry's stated size is too near.
bool fast_window_limit(std::uint32_t pos, std::uint32_t* limit) {
    if (pos > FAST_WINDOW_END) return false;
    std::uint64_t room = room_left(pos);
    if (room <= FAST_ROUND_OUTPUT) return false;
    *limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(FAST_WINDOW_END, pos + (room - FAST_ROUND_OUTPUT - 1)));
    return true;
}

DecodeResult decode_block_symbols(DecodeTable literal_table, DecodeTable distance_table,
                                  std::uint16_t literal_width, std::uint16_t distance_width, const FastTables* fast) {
    // With no literal/length code not even the end of the block can be read.
    if (literal_table == nullptr) return DecodeResult::damaged;
    // Held locally: stores into the window could otherwise alias the state.
    std::uint8_t* base = window();
    std::uint32_t pos = state.inflate_window_pos;
    SymbolResult result = SYMBOL_DONE;
    while (result == SYMBOL_DONE) {
        auto available = static_cast<std::int32_t>(std::min<std::int64_t>(state.input_left, state.compressed_left));
        std::uint32_t pos_limit = 0;
        if (fast != nullptr && available > FAST_LOOP_MARGIN && fast_window_limit(pos, &pos_limit)) {
            decode_fast(*fast, base, pos, pos_limit);
            available = static_cast<std::int32_t>(std::min<std::int64_t>(state.input_left, state.compressed_left));
        }
        if (available > FAST_INPUT_MARGIN) {
            BufferedBits bits{state.input_next, state.inflate_bit_buffer, state.inflate_bit_count};
            const std::uint8_t* limit = bits.in + (available - FAST_INPUT_MARGIN);
            const std::uint8_t* fast_limit = bits.in + (available - FAST_LOOP_MARGIN);
            // The symbol the fast loop stopped at, then on until it can take over again.
            do {
                result = decode_symbol(bits, literal_table, literal_width, distance_table, distance_width, base, pos);
            } while (result == SYMBOL_DONE && bits.in < limit &&
                     (fast == nullptr || pos > FAST_WINDOW_END || bits.in > fast_limit));
            // Settle the byte source as if each byte had come through it.
            auto taken = static_cast<std::int32_t>(bits.in - state.input_next);
            if (taken > 0) {
                state.last_byte = bits.in[-1];
                state.input_next = bits.in;
                state.input_left = static_cast<std::int16_t>(state.input_left - taken);
                state.compressed_left -= taken;
            }
            state.inflate_bit_buffer = bits.buffer;
            state.inflate_bit_count = static_cast<std::uint16_t>(bits.count);
        } else {
            SourceBits bits;
            result = decode_symbol(bits, literal_table, literal_width, distance_table, distance_width, base, pos);
        }
    }
    state.inflate_window_pos = static_cast<std::uint16_t>(pos);
    if (result == SYMBOL_SIZE_REACHED) return DecodeResult::size_reached;
    return result == SYMBOL_END_OF_BLOCK ? DecodeResult::ok : DecodeResult::damaged;
}

// --- Blocks ---

DecodeResult copy_stored_block() {
    drop_bits(state.inflate_bit_count % 8u);
    std::uint32_t length = 0;
    std::uint32_t check = 0;
    if (!take_bits(16, &length) || !take_bits(16, &check)) return DecodeResult::damaged;
    if (check != (~length & 0xFFFF)) return DecodeResult::damaged;

    std::uint32_t pos = state.inflate_window_pos;
    std::uint8_t* base = window();
    while (length > 0) {
        std::uint64_t room = room_left(pos);
        if (room == 0) {
            state.inflate_window_pos = static_cast<std::uint16_t>(pos);
            return DecodeResult::size_reached;
        }
        if (state.inflate_bit_count == 0) {
            // Whole bytes straight from the InputBuffer, as the source would deliver them.
            auto run = static_cast<std::int32_t>(std::min<std::int64_t>({state.input_left, state.compressed_left,
                                                                         std::int64_t{length}, WINDOW_SIZE - pos,
                                                                         static_cast<std::int64_t>(std::min<std::uint64_t>(room, WINDOW_SIZE))}));
            if (run > 0) {
                std::memcpy(base + pos, state.input_next, static_cast<std::size_t>(run));
                state.input_next += run;
                state.input_left = static_cast<std::int16_t>(state.input_left - run);
                state.compressed_left -= run;
                state.last_byte = state.input_next[-1];
                pos += static_cast<std::uint32_t>(run);
                length -= static_cast<std::uint32_t>(run);
                advance_window(pos);
                continue;
            }
        }
        std::uint32_t byte = 0;
        if (!take_bits(8, &byte)) return DecodeResult::damaged;
        base[pos++] = static_cast<std::uint8_t>(byte);
        --length;
        advance_window(pos);
    }
    state.inflate_window_pos = static_cast<std::uint16_t>(pos);
    return DecodeResult::ok;
}

DecodeResult decode_fixed_block() {
    std::array<std::uint16_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    DecodeTable literal_table = nullptr;
    std::uint16_t literal_width = 7;
    BuildResult built = build_decode_table(lengths.data(), 288, 257, INFLATE_LENGTH_BASE.data(),
                                           INFLATE_LENGTH_EXTRA_BITS.data(), &literal_table, &literal_width);
    if (built != BuildResult::complete) return failure_of(built);

    // Distance symbols 30 and 31 are part of the code but have no distance.
    std::fill(lengths.begin(), lengths.begin() + 30, 5);
    DecodeTable distance_table = nullptr;
    std::uint16_t distance_width = 5;
    built = build_decode_table(lengths.data(), 30, 0, INFLATE_DISTANCE_BASE.data(),
                               INFLATE_DISTANCE_EXTRA_BITS.data(), &distance_table, &distance_width);
    if (built != BuildResult::complete && built != BuildResult::incomplete) {
        free_decode_table(literal_table);
        return failure_of(built);
    }

    const FastTables fast{FIXED_FAST_LITERALS.data(), FIXED_FAST_DISTANCES.data()};
    DecodeResult result = decode_block_symbols(literal_table, distance_table, literal_width, distance_width, &fast);
    free_decode_table(literal_table);
    free_decode_table(distance_table);
    return result;
}

// Reads the literal/length and distance code lengths with the code-length
// code; false for bad data.
bool read_code_lengths(std::uint16_t* lengths, std::uint32_t total, DecodeTable table, std::uint32_t width) {
    std::uint32_t i = 0;
    std::uint16_t previous = 0;
    while (i < total) {
        if (!need_bits(width)) return false;
        const DecodeEntry& entry = table[peek_bits(width)];
        // The unused half of a one-code code carries no symbol.
        if (entry.operation == OP_INVALID) return false;
        drop_bits(entry.code_bits);
        std::uint16_t symbol = entry.value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            previous = symbol;
            continue;
        }
        std::uint32_t repeat = 0;
        std::uint16_t repeated = 0;
        if (symbol == 16) {
            if (!take_bits(2, &repeat)) return false;
            repeat += 3;
            repeated = previous;
        } else if (symbol == 17) {
            if (!take_bits(3, &repeat)) return false;
            repeat += 3;
        } else {
            if (!take_bits(7, &repeat)) return false;
            repeat += 11;
        }
        if (i + repeat > total) return false;
        std::fill(lengths + i, lengths + i + repeat, repeated);
        i += repeat;
        previous = repeated;
    }
    return true;
}

DecodeResult decode_dynamic_block() {
    std::uint32_t literal_count = 0;
    std::uint32_t distance_count = 0;
    std::uint32_t length_code_count = 0;
    if (!take_bits(5, &literal_count) || !take_bits(5, &distance_count) || !take_bits(4, &length_code_count))
        return DecodeResult::damaged;
    literal_count += 257;
    distance_count += 1;
    length_code_count += 4;
    if (literal_count > MAX_LITERAL_CODES || distance_count > MAX_DISTANCE_CODES) return DecodeResult::damaged;

    std::array<std::uint16_t, MAX_LITERAL_CODES + MAX_DISTANCE_CODES> lengths{};
    for (std::uint32_t i = 0; i < length_code_count; ++i) {
        std::uint32_t length = 0;
        if (!take_bits(3, &length)) return DecodeResult::damaged;
        lengths[INFLATE_CODE_LENGTH_ORDER[i]] = static_cast<std::uint16_t>(length);
    }

    DecodeTable length_table = nullptr;
    std::uint16_t length_width = 7;
    BuildResult built = build_decode_table(lengths.data(), 19, 19, nullptr, nullptr, &length_table, &length_width);
    if (built != BuildResult::complete) {
        if (built == BuildResult::incomplete) free_decode_table(length_table);
        return failure_of(built);
    }
    // A code-length code without codes cannot give the lengths that follow.
    if (length_table == nullptr) return DecodeResult::damaged;
    std::uint32_t total = literal_count + distance_count;
    bool lengths_read = read_code_lengths(lengths.data(), total, length_table, length_width);
    free_decode_table(length_table);
    if (!lengths_read) return DecodeResult::damaged;

    DecodeTable literal_table = nullptr;
    std::uint16_t literal_width = INFLATE_LITERAL_WIDTH;
    built = build_decode_table(lengths.data(), static_cast<std::uint16_t>(literal_count), 257,
                               INFLATE_LENGTH_BASE.data(), INFLATE_LENGTH_EXTRA_BITS.data(), &literal_table,
                               &literal_width);
    if (built != BuildResult::complete) {
        if (built == BuildResult::incomplete) free_decode_table(literal_table);
        return failure_of(built);
    }
    DecodeTable distance_table = nullptr;
    std::uint16_t distance_width = INFLATE_DISTANCE_WIDTH;
    built = build_decode_table(lengths.data() + literal_count, static_cast<std::uint16_t>(distance_count), 0,
                               INFLATE_DISTANCE_BASE.data(), INFLATE_DISTANCE_EXTRA_BITS.data(), &distance_table,
                               &distance_width);
    if (built != BuildResult::complete) {
        if (built == BuildResult::incomplete) free_decode_table(distance_table);
        free_decode_table(literal_table);
        return failure_of(built);
    }

    // The fast loop runs where the careful path never looks further past a
    // distance than the next literal/length lookup does.
    FastLiteralTable fast_literals;
    FastDistanceTable fast_distances;
    bool fast_usable =
        (distance_table == nullptr ||
         distance_lookahead(distance_table, distance_width, 0) <= static_cast<std::int32_t>(literal_width)) &&
        build_fast_table(lengths.data(), literal_count, FAST_LITERAL_BITS, true, fast_literals) &&
        build_fast_table(lengths.data() + literal_count, distance_count, FAST_DISTANCE_BITS, false, fast_distances);
    const FastTables fast{fast_literals.data(), fast_distances.data()};
    DecodeResult result = decode_block_symbols(literal_table, distance_table, literal_width, distance_width,
                                               fast_usable ? &fast : nullptr);
    free_decode_table(literal_table);
    free_decode_table(distance_table);
    return result;
}

// Decodes one block: ok when it ended, size_reached when the entry's stated
// size came first.
DecodeResult decode_next_block(std::uint16_t* last) {
    std::uint32_t final_bit = 0;
    std::uint32_t type = 0;
    if (!take_bits(1, &final_bit) || !take_bits(2, &type)) return DecodeResult::damaged;
    *last = static_cast<std::uint16_t>(final_bit);
    switch (type) {
    case 0: return copy_stored_block();
    case 1: return decode_fixed_block();
    case 2: return decode_dynamic_block();
    default: return DecodeResult::damaged;
    }
}

}  // namespace

DecodeResult inflate_entry() {
    state.inflate_window_pos = 0;
    state.inflate_bit_buffer = 0;
    state.inflate_bit_count = 0;
    state.inflate_bytes_past_end = 0;
    std::uint16_t last = 0;
    DecodeResult result = DecodeResult::ok;
    do {
        result = decode_next_block(&last);
        // A failed stream leaves only the windows already drained.
        if (is_failure(result)) return result;
    } while (result == DecodeResult::ok && last == 0);
    drain_window(state.inflate_window_pos);
    return result;
}

}  // namespace tambrix
