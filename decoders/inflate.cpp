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

enum SymbolResult { SYMBOL_DONE, SYMBOL_END_OF_BLOCK, SYMBOL_BAD };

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

// --- The window ---

std::uint8_t* window() { return state.work_area + WINDOW_OFFSET; }

void advance_window(std::uint32_t& pos) {
    if (pos == WINDOW_SIZE) {
        drain_window(static_cast<std::uint16_t>(WINDOW_SIZE));
        pos = 0;
    }
}

// Copies n bytes forward from src to dst with the result of a byte-by-byte
// copy: gap is how far dst lies after src, taken as a 16-bit number, so a
// source above the destination gives a gap larger than any piece.
inline void copy_forward(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, std::uint32_t gap) {
    if (gap >= n) {
        // The copy does not read what it writes: short pieces load both ends
        // before they store, longer ones go as one block.
        if (n >= 8 && n <= 16) {
            std::uint64_t head;
            std::uint64_t tail;
            std::memcpy(&head, src, 8);
            std::memcpy(&tail, src + n - 8, 8);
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
        for (; n >= 8; n -= 8, dst += 8, src += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, src, 8);
            std::memcpy(dst, &eight, 8);
        }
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

// --- Symbols ---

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

    copy_match(base, pos, distance, length);
    return SYMBOL_DONE;
}

int decode_block_symbols(DecodeTable literal_table, DecodeTable distance_table, std::uint16_t literal_width,
                         std::uint16_t distance_width) {
    // With no literal/length code not even the end of the block can be read.
    if (literal_table == nullptr) return 1;
    // Held locally: stores into the window could otherwise alias the state.
    std::uint8_t* base = window();
    std::uint32_t pos = state.inflate_window_pos;
    SymbolResult result = SYMBOL_DONE;
    while (result == SYMBOL_DONE) {
        auto available = static_cast<std::int32_t>(std::min<std::int64_t>(state.input_left, state.compressed_left));
        if (available > FAST_INPUT_MARGIN) {
            BufferedBits bits{state.input_next, state.inflate_bit_buffer, state.inflate_bit_count};
            const std::uint8_t* limit = bits.in + (available - FAST_INPUT_MARGIN);
            do {
                result = decode_symbol(bits, literal_table, literal_width, distance_table, distance_width, base, pos);
            } while (result == SYMBOL_DONE && bits.in < limit);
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
    return result == SYMBOL_END_OF_BLOCK ? 0 : 1;
}

// --- Blocks ---

int copy_stored_block() {
    drop_bits(state.inflate_bit_count % 8u);
    std::uint32_t length = 0;
    std::uint32_t check = 0;
    if (!take_bits(16, &length) || !take_bits(16, &check)) return 1;
    if (check != (~length & 0xFFFF)) return 1;

    std::uint32_t pos = state.inflate_window_pos;
    std::uint8_t* base = window();
    while (length > 0) {
        if (state.inflate_bit_count == 0) {
            // Whole bytes straight from the InputBuffer, as the source would deliver them.
            auto run = static_cast<std::int32_t>(std::min<std::int64_t>({state.input_left, state.compressed_left,
                                                                         std::int64_t{length}, WINDOW_SIZE - pos}));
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
        if (!take_bits(8, &byte)) return 1;
        base[pos++] = static_cast<std::uint8_t>(byte);
        --length;
        advance_window(pos);
    }
    state.inflate_window_pos = static_cast<std::uint16_t>(pos);
    return 0;
}

int decode_fixed_block() {
    std::array<std::uint16_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    DecodeTable literal_table = nullptr;
    std::uint16_t literal_width = 7;
    int status = build_decode_table(lengths.data(), 288, 257, INFLATE_LENGTH_BASE.data(),
                                    INFLATE_LENGTH_EXTRA_BITS.data(), &literal_table, &literal_width);
    if (status != BUILD_COMPLETE) return status;

    // Distance symbols 30 and 31 are part of the code but have no distance.
    std::fill(lengths.begin(), lengths.begin() + 30, 5);
    DecodeTable distance_table = nullptr;
    std::uint16_t distance_width = 5;
    status = build_decode_table(lengths.data(), 30, 0, INFLATE_DISTANCE_BASE.data(),
                                INFLATE_DISTANCE_EXTRA_BITS.data(), &distance_table, &distance_width);
    if (status > BUILD_INCOMPLETE) {
        free_decode_table(literal_table);
        return status;
    }

    status = decode_block_symbols(literal_table, distance_table, literal_width, distance_width);
    free_decode_table(literal_table);
    free_decode_table(distance_table);
    return status == 1 ? 1 : 0;
}

// Reads the literal/length and distance code lengths with the code-length
// code; 0, or 1 for bad data.
int read_code_lengths(std::uint16_t* lengths, std::uint32_t total, DecodeTable table, std::uint32_t width) {
    std::uint32_t i = 0;
    std::uint16_t previous = 0;
    while (i < total) {
        if (!need_bits(width)) return 1;
        const DecodeEntry& entry = table[peek_bits(width)];
        // The unused half of a one-code code carries no symbol.
        if (entry.operation == OP_INVALID) return 1;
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
            if (!take_bits(2, &repeat)) return 1;
            repeat += 3;
            repeated = previous;
        } else if (symbol == 17) {
            if (!take_bits(3, &repeat)) return 1;
            repeat += 3;
        } else {
            if (!take_bits(7, &repeat)) return 1;
            repeat += 11;
        }
        if (i + repeat > total) return 1;
        std::fill(lengths + i, lengths + i + repeat, repeated);
        i += repeat;
        previous = repeated;
    }
    return 0;
}

int decode_dynamic_block() {
    std::uint32_t literal_count = 0;
    std::uint32_t distance_count = 0;
    std::uint32_t length_code_count = 0;
    if (!take_bits(5, &literal_count) || !take_bits(5, &distance_count) || !take_bits(4, &length_code_count))
        return 1;
    literal_count += 257;
    distance_count += 1;
    length_code_count += 4;
    if (literal_count > MAX_LITERAL_CODES || distance_count > MAX_DISTANCE_CODES) return 1;

    std::array<std::uint16_t, MAX_LITERAL_CODES + MAX_DISTANCE_CODES> lengths{};
    for (std::uint32_t i = 0; i < length_code_count; ++i) {
        std::uint32_t length = 0;
        if (!take_bits(3, &length)) return 1;
        lengths[INFLATE_CODE_LENGTH_ORDER[i]] = static_cast<std::uint16_t>(length);
    }

    DecodeTable length_table = nullptr;
    std::uint16_t length_width = 7;
    int status = build_decode_table(lengths.data(), 19, 19, nullptr, nullptr, &length_table, &length_width);
    if (status != BUILD_COMPLETE) {
        if (status == BUILD_INCOMPLETE) free_decode_table(length_table);
        return status;
    }
    // A code-length code without codes cannot give the lengths that follow.
    if (length_table == nullptr) return 1;
    std::uint32_t total = literal_count + distance_count;
    status = read_code_lengths(lengths.data(), total, length_table, length_width);
    free_decode_table(length_table);
    if (status != 0) return status;

    DecodeTable literal_table = nullptr;
    std::uint16_t literal_width = INFLATE_LITERAL_WIDTH;
    status = build_decode_table(lengths.data(), static_cast<std::uint16_t>(literal_count), 257,
                                INFLATE_LENGTH_BASE.data(), INFLATE_LENGTH_EXTRA_BITS.data(), &literal_table,
                                &literal_width);
    if (status != BUILD_COMPLETE) {
        if (status == BUILD_INCOMPLETE) free_decode_table(literal_table);
        return status;
    }
    DecodeTable distance_table = nullptr;
    std::uint16_t distance_width = INFLATE_DISTANCE_WIDTH;
    status = build_decode_table(lengths.data() + literal_count, static_cast<std::uint16_t>(distance_count), 0,
                                INFLATE_DISTANCE_BASE.data(), INFLATE_DISTANCE_EXTRA_BITS.data(), &distance_table,
                                &distance_width);
    if (status != BUILD_COMPLETE) {
        if (status == BUILD_INCOMPLETE) free_decode_table(distance_table);
        free_decode_table(literal_table);
        return status;
    }

    status = decode_block_symbols(literal_table, distance_table, literal_width, distance_width);
    free_decode_table(literal_table);
    free_decode_table(distance_table);
    return status == 1 ? 1 : 0;
}

int decode_next_block(std::uint16_t* last) {
    std::uint32_t final_bit = 0;
    std::uint32_t type = 0;
    if (!take_bits(1, &final_bit) || !take_bits(2, &type)) return 1;
    *last = static_cast<std::uint16_t>(final_bit);
    switch (type) {
    case 0: return copy_stored_block();
    case 1: return decode_fixed_block();
    case 2: return decode_dynamic_block();
    default: return 2;
    }
}

}  // namespace

int inflate_entry() {
    state.inflate_window_pos = 0;
    state.inflate_bit_buffer = 0;
    state.inflate_bit_count = 0;
    state.inflate_bytes_past_end = 0;
    std::uint16_t last = 0;
    do {
        int status = decode_next_block(&last);
        if (status != 0) return status;
    } while (last == 0);
    drain_window(state.inflate_window_pos);
    return 0;
}

}  // namespace tambrix
