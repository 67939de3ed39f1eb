// Unshrink: method 1, dynamic LZW with partial clearing. Codes start 9 bits
// wide; the compressor widens them with the control sequence 256, 1 (up to
// 13 bits) and frees the dictionary's leaf codes with 256, 2. The dictionary
// lives in the WorkArea as a 16-bit parent and a last byte per code; a code's
// string is assembled backwards on the string stack and copied forwards into
// the OutputBuffer. A string whose bytes were written lately is copied from a
// ring of recent output instead, into both places, so the output and the
// WorkArea end up the same as if it had been assembled.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoders/decoders.h"
#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "io/wide_bits.h"
#include "io/work_area.h"

namespace tambrix {

namespace {

constexpr std::uint16_t SHRINK_CONTROL_CODE = 256;
constexpr std::uint16_t SHRINK_FIRST_FREE_CODE = 257;
constexpr std::int16_t SHRINK_INITIAL_CODE_SIZE = 9;
constexpr std::int16_t SHRINK_MAX_CODE_SIZE = 13;
constexpr std::uint16_t SHRINK_TABLE_SIZE = 8192;
constexpr std::uint32_t SHRINK_STACK_SIZE = STRING_STACK_SIZE;
constexpr std::uint16_t CODE_FREE = 0xFFFF;

constexpr std::uint16_t SUBCODE_WIDEN = 1;
constexpr std::uint16_t SUBCODE_PRUNE = 2;

// The 16-bit entries sit at even offsets of a byte block; memcpy keeps the
// access well defined and compiles to a plain load or store.
inline std::uint16_t parent_of(const std::uint8_t* parents, std::uint32_t code) {
    std::uint16_t parent;
    std::memcpy(&parent, parents + 2 * code, sizeof parent);
    return parent;
}

inline void set_parent(std::uint8_t* parents, std::uint32_t code, std::uint16_t parent) {
    std::memcpy(parents + 2 * code, &parent, sizeof parent);
}

inline std::uint8_t* code_parent() { return state.work_area + CODE_PARENT_OFFSET; }
inline std::uint8_t* code_last_byte() { return state.work_area + CODE_LAST_BYTE_OFFSET; }

// Takes the next code of code_size bits, topping the register up to at least
// 56 bits when it holds fewer: with 8 bytes at once while the InputBuffer
// holds 8 more. Past the end of the data the missing bits are 0.
inline std::uint32_t read_code(WideBits& reader, std::uint32_t code_size) {
    if (reader.count < code_size) refill_wide_bits(reader);
    auto code = static_cast<std::uint32_t>(reader.bits & LOW_BIT_MASK[code_size]);
    reader.bits >>= code_size;
    reader.count -= code_size;
    return code;
}

// One bit per code of 0 to 8191, set for the free codes of 257 and up. Only
// a clearing frees codes, and the code defined is always the lowest free one,
// so from one clearing to the next next_free_code moves up through the set
// bits; the map finds the next one in a word or two where a search of
// code_parent would stop at unpredictable points once a clearing has
// scattered the free codes.
constexpr std::uint32_t FREE_MAP_WORDS = SHRINK_TABLE_SIZE / 64;
thread_local std::array<std::uint64_t, FREE_MAP_WORDS> free_map;

// The lowest free code above `code` (below 8192), or 8192 when there is none.
inline std::uint32_t next_free_after(std::uint32_t code) {
    std::uint32_t word = code / 64;
    std::uint64_t bits = free_map[word] & ((~std::uint64_t{0} << (code % 64)) << 1);
    while (bits == 0) {
        if (++word == FREE_MAP_WORDS) return SHRINK_TABLE_SIZE;
        bits = free_map[word];
    }
    return word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
}

// While clearing: which codes of the range are some code's parent.
thread_local std::array<std::uint8_t, SHRINK_TABLE_SIZE> has_child;

// Frees every code of 257 up to next_free_code - 1 that no code of that range
// names as its parent, then points next_free_code at the lowest free code.
// (Codes above the range keep their entries; the result is the same as
// marking the range's codes and unmarking the parents, without touching
// code_parent on the way.)
void prune_leaf_codes() {
    std::uint8_t* parents = code_parent();
    const std::uint32_t range_end = static_cast<std::uint16_t>(state.next_free_code);
    // A clearing comes every few thousand codes and each pass covers up to
    // 8192 codes, so the passes are kept free of branches, and the last two
    // work on 8 or 16 codes at a time.
    has_child.fill(0);
    for (std::uint32_t code = SHRINK_FIRST_FREE_CODE; code < range_end; ++code)
        has_child[parent_of(parents, code) & (SHRINK_TABLE_SIZE - 1)] = 1;
    // Free the range's leaves: a parent ORed with all ones is CODE_FREE.
    std::uint32_t code = SHRINK_FIRST_FREE_CODE;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; code + 8 <= range_end; code += 8) {
        __m128i marks = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(has_child.data() + code));
        __m128i leaf_ones = _mm_cmpeq_epi16(_mm_unpacklo_epi8(marks, marks), zero);
        auto* at = reinterpret_cast<__m128i*>(parents + 2 * code);
        _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), leaf_ones));
    }
#endif
    for (; code < range_end; ++code) {
        auto leaf_ones = static_cast<std::uint16_t>(0u - (has_child[code] ^ 1u));
        set_parent(parents, code, static_cast<std::uint16_t>(parent_of(parents, code) | leaf_ones));
    }
    // Map the free codes, those above the range as they are.
    for (std::uint32_t word = 0; word < FREE_MAP_WORDS; ++word) {
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        const __m128i all_ones = _mm_set1_epi16(-1);
        for (std::uint32_t part = 0; part < 4; ++part) {
            const auto* at = reinterpret_cast<const __m128i*>(parents + 2 * (word * 64 + part * 16));
            __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(at), all_ones);
            __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), all_ones);
            auto free16 = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
            bits |= static_cast<std::uint64_t>(free16) << (part * 16);
        }
#else
        for (std::uint32_t bit = 0; bit < 64; ++bit)
            bits |= static_cast<std::uint64_t>(parent_of(parents, word * 64 + bit) == CODE_FREE) << bit;
#endif
        free_map[word] = bits;
    }
    // Code 256 reads as free but is never defined.
    free_map[SHRINK_CONTROL_CODE / 64] &= ~(std::uint64_t{1} << (SHRINK_CONTROL_CODE % 64));
    state.next_free_code = static_cast<std::int16_t>(next_free_after(SHRINK_CONTROL_CODE));
}

// Where each code's string last went into the output, so that a code whose
// string is still at hand is copied instead of walked through its parents,
// one dependent load per byte. The last HISTORY_SIZE bytes unshrink wrote
// (this entry or earlier ones) are kept in a ring; a spot is a string's
// position in the stream of all those bytes, shifted up by 16 bits and ORed
// with its length. A spot is only taken for a string whose walk met no free
// code: such a string stays the same until the next clearing, since defining
// a code changes no defined one. Spots below spot_floor (from an earlier
// entry, or from before a clearing that may have changed them) and spots the
// ring no longer holds are not used.
constexpr std::uint32_t HISTORY_SIZE = 65536;
constexpr std::uint32_t HISTORY_MASK = HISTORY_SIZE - 1;

// Copies go in steps of 16 bytes: the last step may store up to 15 bytes past
// the string, in the OutputBuffer past its fill, in the ring past the write
// position (so the ring's oldest 32 bytes are not trusted) and past the
// string stack's top, where the WorkArea keeps 18 bytes that nothing uses
// (set back to zero when the entry ends).
constexpr std::uint32_t COPY_STEP = 16;
constexpr std::uint32_t HISTORY_REACH = HISTORY_SIZE - 2 * COPY_STEP;
static_assert(STRING_STACK_OFFSET + STRING_STACK_SIZE + COPY_STEP - 1 <= WORK_AREA_SIZE);

thread_local std::array<std::uint8_t, HISTORY_SIZE + COPY_STEP> history;
thread_local std::array<std::uint64_t, SHRINK_TABLE_SIZE> string_spot;
thread_local std::uint64_t stream_position;  // of the next byte written
thread_local std::uint64_t spot_floor;

constexpr std::uint32_t SPOT_LENGTH_BITS = 16;
constexpr std::uint64_t SPOT_LENGTH_MASK = 0xFFFF;
constexpr std::uint64_t SPOT_POSITION_LIMIT = std::uint64_t{1} << 46;

// The literal codes' strings, with room for a step's reach.
constexpr auto LITERAL_STRINGS = [] {
    std::array<std::uint8_t, 256 + COPY_STEP> bytes{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) bytes[byte] = static_cast<std::uint8_t>(byte);
    return bytes;
}();

// Appends a string to the OutputBuffer, writing the buffer out each time it
// reaches IO_CHUNK_SIZE bytes.
void append_output(const std::uint8_t* bytes, std::uint32_t count) {
    while (count != 0) {
        std::uint32_t piece = IO_CHUNK_SIZE - state.output_fill;
        if (piece > count) piece = count;
        std::memcpy(state.output_next, bytes, piece);
        state.output_next += piece;
        state.output_fill = static_cast<std::uint16_t>(state.output_fill + piece);
        if (state.output_fill == IO_CHUNK_SIZE) write_output_buffer();
        bytes += piece;
        count -= piece;
    }
}

// The string's first bytes, gathered in a register while the string is
// assembled, go into the OutputBuffer as one 8-byte store: reading them back
// from the stack just after storing them byte by byte would stall. The store
// may write past the buffer's fill, where nothing is kept.
constexpr std::uint32_t HEAD_BYTES = 8;

inline void append_string(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t head) {
    if constexpr (std::endian::native == std::endian::little) {
        if (count <= HEAD_BYTES && state.output_fill + HEAD_BYTES < IO_CHUNK_SIZE) {
            std::memcpy(state.output_next, &head, HEAD_BYTES);
            state.output_next += count;
            state.output_fill = static_cast<std::uint16_t>(state.output_fill + count);
            return;
        }
    }
    append_output(bytes, count);
}

// Puts a string written at stream_position into the ring.
void keep_in_history(const std::uint8_t* bytes, std::uint32_t count) {
    auto at = static_cast<std::uint32_t>(stream_position & HISTORY_MASK);
    std::uint32_t first_part = HISTORY_SIZE - at < count ? HISTORY_SIZE - at : count;
    std::memcpy(history.data() + at, bytes, first_part);
    std::memcpy(history.data(), bytes + first_part, count - first_part);
}

// Takes count bytes from the ring, starting at a stream position it holds.
void fetch_from_history(std::uint8_t* to, std::uint64_t position, std::uint32_t count) {
    auto at = static_cast<std::uint32_t>(position & HISTORY_MASK);
    std::uint32_t first_part = HISTORY_SIZE - at < count ? HISTORY_SIZE - at : count;
    std::memcpy(to, history.data() + at, first_part);
    std::memcpy(to + first_part, history.data(), count - first_part);
}

// Copies count bytes to the OutputBuffer's end, the string stack and the
// ring. Every byte the copy needs lies in the stream before the bytes it
// stores, and in the ring either before them or at least two steps after:
// a step stores nothing that a later step still needs.
inline void copy_in_steps(std::uint8_t* out, std::uint8_t* stack, std::uint8_t* ring, const std::uint8_t* from,
                          std::uint32_t count) {
    std::uint32_t done = 0;
    do {
        std::uint8_t step[COPY_STEP];
        std::memcpy(step, from + done, COPY_STEP);
        std::memcpy(out + done, step, COPY_STEP);
        std::memcpy(stack + done, step, COPY_STEP);
        std::memcpy(ring + done, step, COPY_STEP);
        done += COPY_STEP;
    } while (done < count);
}

void reset_dictionary() {
    std::memset(state.work_area, 0, WORK_AREA_SIZE);
    state.code_size = SHRINK_INITIAL_CODE_SIZE;
    state.next_free_code = static_cast<std::int16_t>(SHRINK_FIRST_FREE_CODE);
    state.code_table_size = static_cast<std::int16_t>(SHRINK_TABLE_SIZE);
    std::uint8_t* parents = code_parent();
    std::uint8_t* last_bytes = code_last_byte();
    for (std::uint32_t code = SHRINK_CONTROL_CODE; code <= SHRINK_TABLE_SIZE; ++code) set_parent(parents, code, CODE_FREE);
    for (std::uint32_t byte = 0; byte < 256; ++byte) last_bytes[byte] = static_cast<std::uint8_t>(byte);
    free_map.fill(~std::uint64_t{0});
    for (std::uint32_t code = 0; code < SHRINK_FIRST_FREE_CODE; ++code)
        free_map[code / 64] &= ~(std::uint64_t{1} << (code % 64));
    // Positions of this entry lie past every spot an earlier one left, and
    // at least a ring's length from 0. Spots hold 48 bits of a position:
    // long before they run out, positions start again from 0 with no spot.
    if (stream_position >= SPOT_POSITION_LIMIT) {
        stream_position = 0;
        string_spot.fill(0);
    }
    stream_position += HISTORY_SIZE;
    spot_floor = stream_position;
}

// Hands the reader back to the caller as the entry ends.
inline DecodeResult leave(WideBits& kept, const WideBits& reader, DecodeResult result) {
    kept = reader;
    return result;
}

DecodeResult unshrink_codes(WideBits& kept) {
    WideBits reader = kept;
    std::uint32_t code_size = static_cast<std::uint32_t>(state.code_size);
    std::uint8_t* parents = code_parent();
    std::uint8_t* last_bytes = code_last_byte();
    std::uint8_t* const stack_bottom = state.work_area + STRING_STACK_OFFSET;
    std::uint8_t* const stack_top = stack_bottom + SHRINK_STACK_SIZE;

    // Bytes the entry may still yield: never more than its stated size.
    std::int64_t room = state.uncompressed_left;

    // The first code is always a literal; it defines nothing.
    auto code = static_cast<std::uint16_t>(read_code(reader, code_size));
    if (past_the_data(reader) || room <= 0) return leave(kept, reader, DecodeResult::ok);
    auto first_byte = static_cast<std::uint8_t>(code);
    // The string written last: where, how long, and whether it is still the
    // string of previous_code with no free code in its walk.
    std::uint64_t last_position = stream_position;
    std::uint32_t last_length = 1;
    bool last_clean = code < SHRINK_CONTROL_CODE;
    append_output(&first_byte, 1);
    keep_in_history(&first_byte, 1);
    ++stream_position;
    --room;
    std::uint16_t previous_code = code;

    for (;;) {
        code = static_cast<std::uint16_t>(read_code(reader, code_size));
        if (past_the_data(reader)) return leave(kept, reader, DecodeResult::ok);
        while (code == SHRINK_CONTROL_CODE) {
            std::uint16_t subcode = static_cast<std::uint16_t>(read_code(reader, code_size));
            if (past_the_data(reader)) return leave(kept, reader, DecodeResult::ok);
            if (subcode == SUBCODE_WIDEN) {
                // No table holds codes wider than 13 bits.
                if (code_size == SHRINK_MAX_CODE_SIZE) return leave(kept, reader, DecodeResult::damaged);
                state.code_size = static_cast<std::int16_t>(++code_size);
            } else if (subcode == SUBCODE_PRUNE) {
                // With the dictionary full every defined code takes part, so
                // a code kept has all its ancestors kept and its string stays
                // as it was. Otherwise a freed code may sit in the walk of a
                // code above the cleared range, and no spot is trusted.
                const bool dictionary_full = static_cast<std::uint16_t>(state.next_free_code) >= SHRINK_TABLE_SIZE;
                prune_leaf_codes();
                if (!dictionary_full) spot_floor = stream_position;
                last_clean = false;
            }
            code = static_cast<std::uint16_t>(read_code(reader, code_size));
            if (past_the_data(reader)) return leave(kept, reader, DecodeResult::ok);
        }

        // A free code is one sent before this side has defined it: its
        // string is the previous string followed by that string's first byte.
        const bool code_free = parent_of(parents, code) == CODE_FREE;
        const std::uint64_t position = stream_position;
        const std::uint64_t lowest = std::max(spot_floor, position - HISTORY_REACH);
        const std::uint8_t old_first_byte = first_byte;
        const std::uint8_t* from = nullptr;
        std::uint64_t from_position = 0;
        std::uint32_t length = 0;
        bool from_ring = true;
        if (code < SHRINK_CONTROL_CODE) {
            from = LITERAL_STRINGS.data() + code;
            length = 1;
            from_ring = false;
        } else if (!code_free) {
            std::uint64_t spot = string_spot[code];
            from_position = spot >> SPOT_LENGTH_BITS;
            if (from_position >= lowest) {
                from = history.data() + (from_position & HISTORY_MASK);
                length = static_cast<std::uint32_t>(spot & SPOT_LENGTH_MASK);
            }
        } else if (last_clean && last_position >= lowest && last_length < SHRINK_STACK_SIZE) {
            from_position = last_position;
            from = history.data() + (from_position & HISTORY_MASK);
            length = last_length + 1;
        }

        bool clean;
        if (from != nullptr) {
            // The same bytes a walk would give, and the same stack.
            std::uint8_t* top = stack_top - length;
            first_byte = from[0];
            auto ring_at = static_cast<std::uint32_t>(position & HISTORY_MASK);
            bool in_one_piece = ring_at + length <= HISTORY_SIZE &&
                                (!from_ring || (from_position & HISTORY_MASK) + length <= HISTORY_SIZE);
            if (in_one_piece && state.output_fill + length + COPY_STEP <= IO_CHUNK_SIZE && length < room) {
                std::uint8_t* ring = history.data() + ring_at;
                copy_in_steps(state.output_next, top, ring, from, length);
                if (code_free) {
                    state.output_next[length - 1] = old_first_byte;
                    stack_top[-1] = old_first_byte;
                    ring[length - 1] = old_first_byte;
                }
                state.output_next += length;
                state.output_fill = static_cast<std::uint16_t>(state.output_fill + length);
            } else {
                if (from_ring)
                    fetch_from_history(top, from_position, length - (code_free ? 1 : 0));
                else
                    *top = first_byte;
                if (code_free) stack_top[-1] = old_first_byte;
                if (length >= room) {
                    append_output(top, static_cast<std::uint32_t>(room));
                    return leave(kept, reader, DecodeResult::ok);
                }
                append_output(top, length);
                keep_in_history(top, length);
            }
            clean = true;
        } else {
            std::uint8_t* top = stack_top;
            std::uint64_t head = 0;  // the last 8 bytes pushed, the latest lowest
            std::uint32_t in_hand = code;
            std::uint32_t free_codes_met = 0;
            while (in_hand >= SHRINK_FIRST_FREE_CODE) {
                // A malformed chain (a free code reached through a free
                // previous_code, or a cycle) would never end on its own.
                if (top == stack_bottom) return leave(kept, reader, DecodeResult::damaged);
                std::uint16_t parent = parent_of(parents, in_hand);
                std::uint8_t byte;
                if (parent == CODE_FREE) {
                    byte = first_byte;
                    in_hand = previous_code;
                    ++free_codes_met;
                } else {
                    byte = last_bytes[in_hand];
                    in_hand = parent;
                }
                *--top = byte;
                head = head << 8 | byte;
            }
            // No room left on the string stack for the string's first byte.
            if (top == stack_bottom) return leave(kept, reader, DecodeResult::damaged);
            first_byte = last_bytes[in_hand];
            *--top = first_byte;
            head = head << 8 | first_byte;
            length = static_cast<std::uint32_t>(stack_top - top);
            if (length >= room) {
                append_output(top, static_cast<std::uint32_t>(room));
                return leave(kept, reader, DecodeResult::ok);
            }
            append_string(top, length, head);
            keep_in_history(top, length);
            // A free code whose string is the previous one and its first
            // byte becomes exactly that string once it is defined below.
            clean = code_free ? free_codes_met == 1 && first_byte == old_first_byte : free_codes_met == 0;
        }
        stream_position += length;
        room -= length;

        auto next_free = static_cast<std::uint32_t>(state.next_free_code);
        bool defined_now = false;
        if (next_free < SHRINK_TABLE_SIZE) {
            set_parent(parents, next_free, previous_code);
            last_bytes[next_free] = first_byte;
            // Its string is the previous one and the first byte of this one,
            // which follows it in the output. A code freed by a clearing may
            // still hold the spot of its former string; this replaces it.
            string_spot[next_free] = last_clean && last_length < SHRINK_STACK_SIZE
                                         ? last_position << SPOT_LENGTH_BITS | (last_length + 1)
                                         : 0;
            defined_now = next_free == code;
            next_free = next_free_after(next_free);
            state.next_free_code = static_cast<std::int16_t>(next_free);
        }
        if (code_free && !defined_now) clean = false;
        if (clean) string_spot[code] = position << SPOT_LENGTH_BITS | length;
        last_clean = clean;
        last_position = position;
        last_length = length;
        previous_code = code;
    }
}

}  // namespace

DecodeResult unshrink_entry() {
    reset_dictionary();
    WideBits reader = wide_bits_from_byte_source(state.bit_buffer, static_cast<std::uint32_t>(state.bit_count));
    DecodeResult result = unshrink_codes(reader);
    settle_wide_bits(reader);
    // Copies may have stored past the string stack's top.
    std::memset(state.work_area + STRING_STACK_OFFSET + STRING_STACK_SIZE, 0,
                WORK_AREA_SIZE - STRING_STACK_OFFSET - STRING_STACK_SIZE);
    return result;
}

}  // namespace tambrix
