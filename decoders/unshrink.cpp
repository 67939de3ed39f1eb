// Unshrink: method 1, dynamic LZW with partial clearing. Codes start 9 bits
// wide; the compressor widens them with the control sequence 256, 1 (up to
// 13 bits) and frees the dictionary's leaf codes with 256, 2. The dictionary
// lives in the WorkArea as a 16-bit parent and a last byte per code; a code's
// string is assembled backwards on the string stack and copied forwards into
// the OutputBuffer.
#include <bit>
#include <cstring>

#include "decoders/decoders.h"
#include "interface/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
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
constexpr std::uint16_t PRUNE_MARK = 0x8000;

constexpr std::uint16_t SUBCODE_WIDEN = 1;
constexpr std::uint16_t SUBCODE_PRUNE = 2;

// Statuses: both mean malformed data, and the entry ends where it is.
constexpr int UNSHRINK_OK = 0;
constexpr int UNSHRINK_CODE_TOO_WIDE = 1;     // 256, 1 with 13-bit codes: no table holds wider codes
constexpr int UNSHRINK_STRING_TOO_LONG = 2;   // an expansion that would run past the string stack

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

// fill_bit_buffer, with its common case inline: while the InputBuffer and
// the entry both hold the bytes a refill takes (at most four), they are
// taken straight from the buffer, with the same counts kept. A negative bit
// count (bits taken past the end) always goes the long way.
inline void top_up_bits() {
    if (state.input_left < 4 || state.compressed_left < 4 || state.bit_count < 0) {
        fill_bit_buffer();
        return;
    }
    std::uint32_t buffer = state.bit_buffer;
    std::int32_t count = state.bit_count;
    const std::uint8_t* next = state.input_next;
    while (count < BIT_REFILL_TARGET) {
        buffer |= static_cast<std::uint32_t>(*next++) << count;
        count += 8;
    }
    auto taken = static_cast<std::int16_t>(next - state.input_next);
    state.input_next += taken;
    state.input_left = static_cast<std::int16_t>(state.input_left - taken);
    state.compressed_left -= taken;
    state.bit_buffer = buffer;
    state.bit_count = static_cast<std::int16_t>(count);
    state.input_ended = 0;
}

// Takes the next code_size bits, refilling the bit buffer first when it holds
// fewer.
inline std::uint16_t read_code() {
    if (state.bit_count < state.code_size) top_up_bits();
    auto code = static_cast<std::uint16_t>(state.bit_buffer & LOW_BIT_MASK[static_cast<std::size_t>(state.code_size)]);
    state.bit_buffer >>= state.code_size;
    state.bit_count = static_cast<std::int16_t>(state.bit_count - state.code_size);
    return code;
}

// The lowest free code above `code`, or 8192 when none is free below it:
// code 8192's entry is always free, which ends the search. After a clearing
// the free codes lie scattered, and a search one entry at a time would stop
// at unpredictable points; this one tests four entries per load. A load that
// reaches past entry 8192 holds entry 8192 itself and stays inside the
// WorkArea.
inline std::uint32_t next_free_after(const std::uint8_t* parents, std::uint32_t code) {
    ++code;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t LANE_ONES = 0x0001000100010001u;
        constexpr std::uint64_t LANE_TOPS = 0x8000800080008000u;
        for (;; code += 4) {
            std::uint64_t entries;
            std::memcpy(&entries, parents + 2 * code, sizeof entries);
            std::uint64_t inverted = ~entries;  // a free entry becomes 0
            std::uint64_t free_lanes = (inverted - LANE_ONES) & ~inverted & LANE_TOPS;
            if (free_lanes != 0) return code + static_cast<std::uint32_t>(std::countr_zero(free_lanes)) / 16;
        }
    }
    while (parent_of(parents, code) != CODE_FREE) ++code;
    return code;
}

// Frees every code of 257 up to next_free_code - 1 that no code of that range
// names as its parent, then points next_free_code at the lowest free code.
void prune_leaf_codes() {
    std::uint8_t* parents = code_parent();
    const std::uint32_t range_end = static_cast<std::uint16_t>(state.next_free_code);
    // A clearing comes every few thousand codes and each pass covers up to
    // 7935 codes, so the passes are kept free of branches.
    for (std::uint32_t code = SHRINK_FIRST_FREE_CODE; code < range_end; ++code)
        set_parent(parents, code, static_cast<std::uint16_t>(parent_of(parents, code) | PRUNE_MARK));
    for (std::uint32_t code = SHRINK_FIRST_FREE_CODE; code < range_end; ++code) {
        std::uint32_t parent = parent_of(parents, code) & static_cast<std::uint16_t>(~PRUNE_MARK);
        // Only parents inside the range carry the mark. A free code above it
        // must stay free: clearing the mark there would turn CODE_FREE into
        // a parent far outside the table. Other parents are ANDed with all
        // ones, which is computed rather than branched on: which parents are
        // literals is not predictable.
        std::uint32_t in_range = parent - SHRINK_FIRST_FREE_CODE < range_end - SHRINK_FIRST_FREE_CODE;
        auto keep = static_cast<std::uint16_t>(~(in_range << 15));
        set_parent(parents, parent, static_cast<std::uint16_t>(parent_of(parents, parent) & keep));
    }
    for (std::uint32_t code = SHRINK_FIRST_FREE_CODE; code < range_end; ++code) {
        std::uint16_t parent = parent_of(parents, code);
        set_parent(parents, code, (parent & PRUNE_MARK) != 0 ? CODE_FREE : parent);
    }

    state.next_free_code = static_cast<std::int16_t>(next_free_after(parents, SHRINK_CONTROL_CODE));
}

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

void reset_dictionary() {
    std::memset(state.work_area, 0, WORK_AREA_SIZE);
    state.code_size = SHRINK_INITIAL_CODE_SIZE;
    state.next_free_code = static_cast<std::int16_t>(SHRINK_FIRST_FREE_CODE);
    state.code_table_size = static_cast<std::int16_t>(SHRINK_TABLE_SIZE);
    std::uint8_t* parents = code_parent();
    std::uint8_t* last_bytes = code_last_byte();
    for (std::uint32_t code = SHRINK_CONTROL_CODE; code <= SHRINK_TABLE_SIZE; ++code) set_parent(parents, code, CODE_FREE);
    for (std::uint32_t byte = 0; byte < 256; ++byte) last_bytes[byte] = static_cast<std::uint8_t>(byte);
}

}  // namespace

int unshrink_entry() {
    reset_dictionary();
    std::uint8_t* parents = code_parent();
    std::uint8_t* last_bytes = code_last_byte();
    std::uint8_t* const stack_bottom = state.work_area + STRING_STACK_OFFSET;
    std::uint8_t* const stack_top = stack_bottom + SHRINK_STACK_SIZE;

    // The first code is always a literal; it defines nothing.
    std::uint16_t code = read_code();
    if (state.input_ended != 0) return UNSHRINK_OK;
    auto first_byte = static_cast<std::uint8_t>(code);
    append_output(&first_byte, 1);
    std::uint16_t previous_code = code;

    for (;;) {
        code = read_code();
        if (state.input_ended != 0) return UNSHRINK_OK;
        while (code == SHRINK_CONTROL_CODE) {
            std::uint16_t subcode = read_code();
            if (subcode == SUBCODE_WIDEN) {
                if (state.code_size == SHRINK_MAX_CODE_SIZE) return UNSHRINK_CODE_TOO_WIDE;
                ++state.code_size;
            } else if (subcode == SUBCODE_PRUNE) {
                prune_leaf_codes();
            }
            code = read_code();
            if (state.input_ended != 0) return UNSHRINK_OK;
        }

        // A free code is one sent before this side has defined it: its
        // string is the previous string followed by that string's first byte.
        std::uint8_t* top = stack_top;
        std::uint64_t head = 0;  // the last 8 bytes pushed, the latest lowest
        std::uint32_t in_hand = code;
        while (in_hand >= SHRINK_FIRST_FREE_CODE) {
            // A malformed chain (a free code reached through a free
            // previous_code, or a cycle) would never end on its own.
            if (top == stack_bottom) return UNSHRINK_STRING_TOO_LONG;
            std::uint16_t parent = parent_of(parents, in_hand);
            std::uint8_t byte;
            if (parent == CODE_FREE) {
                byte = first_byte;
                in_hand = previous_code;
            } else {
                byte = last_bytes[in_hand];
                in_hand = parent;
            }
            *--top = byte;
            head = head << 8 | byte;
        }
        if (top == stack_bottom) return UNSHRINK_STRING_TOO_LONG;
        first_byte = last_bytes[in_hand];
        *--top = first_byte;
        head = head << 8 | first_byte;
        append_string(top, static_cast<std::uint32_t>(stack_top - top), head);

        auto next_free = static_cast<std::uint32_t>(state.next_free_code);
        if (next_free < SHRINK_TABLE_SIZE) {
            set_parent(parents, next_free, previous_code);
            last_bytes[next_free] = first_byte;
            next_free = next_free_after(parents, next_free);
            state.next_free_code = static_cast<std::int16_t>(next_free);
        }
        previous_code = code;
    }
}

}  // namespace tambrix
