// Unreduce: methods 2 to 5 (reduced with compression factors 1 to 4). The data
// start with 256 follower sets; then every byte of an intermediate stream is
// coded against the set of the byte before it, and over that stream the escape
// 0x90 introduces repeats of earlier output. Output goes through a 16 KiB
// window at the start of the WorkArea.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "decoders/decoders.h"
#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "io/wide_bits.h"
#include "io/work_area.h"

namespace tambrix {

namespace {

constexpr std::uint8_t REDUCE_ESCAPE = 0x90;

// Indexed by reduce_factor; entry 0 is never used.
constexpr std::array<std::uint16_t, 5> REDUCE_LENGTH_MASK = {0, 0x7F, 0x3F, 0x1F, 0x0F};
constexpr std::array<std::uint16_t, 5> REDUCE_DISTANCE_SHIFT = {0, 7, 6, 5, 4};
constexpr std::array<std::uint16_t, 5> REDUCE_DISTANCE_MASK = {0, 1, 3, 7, 15};

// Bits of the index into a set of n members: max(1, ceil(log2 n)). A set of
// one member still costs one index bit. Entry 0 (an empty set) is never used.
constexpr std::array<std::uint16_t, 256> FOLLOWER_INDEX_WIDTH = [] {
    std::array<std::uint16_t, 256> widths{};
    widths[0] = 8;
    for (std::uint32_t n = 1; n < widths.size(); ++n) {
        std::uint16_t width = 1;
        while ((1u << width) < n) ++width;
        widths[n] = width;
    }
    return widths;
}();

static_assert(FOLLOWER_INDEX_WIDTH[1] == 1 && FOLLOWER_INDEX_WIDTH[2] == 1 && FOLLOWER_INDEX_WIDTH[3] == 2 &&
              FOLLOWER_INDEX_WIDTH[32] == 5 && FOLLOWER_INDEX_WIDTH[33] == 6 && FOLLOWER_INDEX_WIDTH[63] == 6);

constexpr std::uint32_t WINDOW_MASK = REDUCE_WINDOW_SIZE - 1;

// A repeat is copied in steps of 16 bytes, the last of which may store up to
// 15 bytes past it: window bytes a whole window back, which no repeat reaches
// (the farthest is 4096 bytes back) and which the output overwrites before
// the window is drained.
constexpr std::uint32_t COPY_REACH = 16;

// The longest repeat: a length byte after the largest length field, plus 3.
constexpr std::uint32_t MOST_REPEAT = 0x7F + 0xFF + 3;
// The last window position at which a pass of the fast stretch may start:
// its repeat, with the copy's last step, stays inside this pass of the window.
constexpr std::uint32_t FAST_POS_LIMIT = REDUCE_WINDOW_SIZE - MOST_REPEAT - COPY_REACH - 1;

// Takes n bits (at most 16) from the shared bit buffer; past the end of the
// data the missing bits are 0.
std::uint16_t take_bits(std::int16_t n) {
    if (state.bit_count < n) fill_bit_buffer();
    auto value = static_cast<std::uint16_t>(state.bit_buffer & LOW_BIT_MASK[static_cast<std::size_t>(n)]);
    state.bit_buffer >>= n;
    state.bit_count = static_cast<std::int16_t>(state.bit_count - n);
    return value;
}

// The most bits one pass of the main loop takes: an escape, a length byte
// and a distance byte, each a flag and 8 bits. A refill leaves at least 57.
constexpr std::uint32_t MOST_PASS_BITS = 4 * 9;

// Bits that a byte coded by its index in the set of each byte value takes:
// the flag bit and the index. 0 for an empty set, whose bytes are always 8
// plain bits. A local copy made once per entry, which stores into the window
// cannot alias.
using IndexBits = std::array<std::uint8_t, 256>;

void work_out_index_bits(IndexBits& index_bits) {
    for (std::uint32_t value = 0; value < 256; ++value) {
        std::uint32_t size = state.follower_counts[value];
        index_bits[value] = static_cast<std::uint8_t>(size == 0 ? 0 : FOLLOWER_INDEX_WIDTH[size] + 1);
    }
}

// Decodes the next byte of the intermediate stream against the follower set
// of `context`. The follower table lies in the WorkArea right after the
// window; each slot repeats its set over all 64 places (see
// read_follower_sets), so the next six bits index it whatever the set's width.
inline std::uint32_t decode_byte(WideBits& reader, const IndexBits& index_bits, const std::uint8_t* follower_table,
                                 std::uint32_t context) {
    const std::uint32_t index_used = index_bits[context];
    const auto low = static_cast<std::uint32_t>(reader.bits);
    std::uint32_t byte;
    std::uint32_t used;
    if (index_used == 0) {
        byte = low & 0xFF;
        used = 8;
    } else if ((low & 1) != 0) {
        byte = (low >> 1) & 0xFF;
        used = 9;
    } else {
        byte = follower_table[context * FOLLOWER_SLOT_SIZE + ((low >> 1) & (FOLLOWER_SLOT_SIZE - 1))];
        used = index_used;
    }
    reader.bits >>= used;
    reader.count -= used;
    return byte;
}

struct ReduceWindow {
    std::uint8_t* bytes;  // the first REDUCE_WINDOW_SIZE bytes of the WorkArea
    std::uint32_t pos;
    // The bytes still to produce are end - pos: keeping the end instead of a
    // count spares the loop one update per byte.
    std::int64_t end;
    bool first_pass;  // nothing drained yet: positions at or above pos hold no output of this entry
};

inline void advance_window(ReduceWindow& window, std::uint32_t count) {
    window.pos += count;
    if (window.pos == REDUCE_WINDOW_SIZE) {
        drain_window(static_cast<std::uint16_t>(REDUCE_WINDOW_SIZE));
        window.pos = 0;
        window.end -= REDUCE_WINDOW_SIZE;
        window.first_pass = false;
    }
}

inline void output_byte(ReduceWindow& window, std::uint8_t byte) {
    window.bytes[window.pos] = byte;
    advance_window(window, 1);
}

// Copies `length` bytes from `distance` back, in pieces that end at the end
// of the window or at the end of the source's run before it wraps.
ReduceWindow repeat_output(ReduceWindow window, std::uint32_t distance, std::uint32_t length) {
    std::uint32_t source = window.pos - distance;
    while (length > 0) {
        source &= WINDOW_MASK;
        std::uint32_t piece = std::min(REDUCE_WINDOW_SIZE - std::max(source, window.pos), length);
        std::uint8_t* target = window.bytes + window.pos;
        if (window.first_pass && source >= window.pos) {
            // Before the start of this entry's output: the stream means zeros.
            std::memset(target, 0, piece);
        } else if (source < window.pos && window.pos - source < piece) {
            // Overlapping forward copy: bytes just written are copied again.
            const std::uint8_t* from = window.bytes + source;
            for (std::uint32_t i = 0; i < piece; ++i) target[i] = from[i];
        } else {
            std::memcpy(target, window.bytes + source, piece);
        }
        source += piece;
        length -= piece;
        advance_window(window, piece);
    }
    return window;
}

// The common case of a repeat: source and target inside this pass of the
// window, with room for a last step that runs over. Steps of 8 bytes from
// at least 8 back read only bytes already in place.
inline void copy_within_pass(ReduceWindow& window, std::uint32_t distance, std::uint32_t length) {
    std::uint8_t* target = window.bytes + window.pos;
    const std::uint8_t* from = target - distance;
    if (distance >= 8) {
        std::uint32_t i = 0;
        do {
            std::memcpy(target + i, from + i, 8);
            std::memcpy(target + i + 8, from + i + 8, 8);
            i += COPY_REACH;
        } while (i < length);
    } else {
        for (std::uint32_t i = 0; i < length; ++i) target[i] = from[i];
    }
    window.pos += length;
}

}  // namespace

void read_follower_sets() {
    for (int value = 255; value >= 0; --value) {
        auto size = static_cast<std::uint8_t>(take_bits(6));
        state.follower_counts[value] = size;
        std::uint8_t* slot = state.follower_table + static_cast<std::uint32_t>(value) * FOLLOWER_SLOT_SIZE;
        for (std::uint32_t i = 0; i < size; ++i) slot[i] = static_cast<std::uint8_t>(take_bits(8));
        // The rest of the slot repeats the set, so that the low six bits of
        // any index find the member its own width selects. An index past the
        // end of the set (only malformed data has one) finds 0, never what an
        // earlier entry left here.
        std::uint32_t index_mask = size == 0 ? 0 : (1u << FOLLOWER_INDEX_WIDTH[size]) - 1;
        for (std::uint32_t i = size; i < FOLLOWER_SLOT_SIZE; ++i) {
            std::uint32_t index = i & index_mask;
            slot[i] = index < size ? slot[index] : std::uint8_t{0};
        }
    }
}

DecodeResult unreduce_entry() {
    state.follower_table = state.work_area + FOLLOWER_TABLE_OFFSET;
    state.reduce_factor = static_cast<std::uint16_t>(state.header.method - 1);
    read_follower_sets();

    const std::uint32_t length_mask = REDUCE_LENGTH_MASK[state.reduce_factor];
    const std::uint32_t distance_shift = REDUCE_DISTANCE_SHIFT[state.reduce_factor];
    const std::uint32_t distance_mask = REDUCE_DISTANCE_MASK[state.reduce_factor];
    // Local copies: stores into the window could otherwise alias the state.
    IndexBits index_bits;
    work_out_index_bits(index_bits);
    const std::uint8_t* const follower_table = state.follower_table;

    // The data ended inside the sets: there is nothing to decode.
    if (state.bit_count < 0) return DecodeResult::ok;
    // Carry on from the bits read_follower_sets left in the shared buffer.
    WideBits reader = state.bit_count > 0
                          ? wide_bits_from_byte_source(state.bit_buffer, static_cast<std::uint32_t>(state.bit_count))
                          : wide_bits_from_byte_source(0, 0);

    ReduceWindow window{state.work_area, 0, state.uncompressed_left, true};
    // Each byte is decoded against the one before it, the bytes of an escape too.
    std::uint32_t last_decoded = 0;
    // The escape state machine, written as straight-line code: the count of
    // bytes still to produce changes only when an escape is complete. Each
    // byte or repeat is written only when all its bits were in the data.
    while (window.pos < window.end) {
        static_assert(MOST_PASS_BITS <= 57);
        // The fast stretch: the same passes, where eight bytes of input lie
        // ready, no bit is missing, and neither the window's end nor the
        // stated size is within a longest repeat, so none of those is checked.
        const std::int64_t pos_limit = std::min<std::int64_t>(FAST_POS_LIMIT, window.end - MOST_REPEAT - 1);
        if (reader.missing == 0 && reader.ready >= 8 && window.pos <= pos_limit) {
            const auto limit = static_cast<std::uint32_t>(pos_limit);
            do {
                refill_wide_bits_from_buffer(reader);
                last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
                if (last_decoded != REDUCE_ESCAPE) {
                    window.bytes[window.pos++] = static_cast<std::uint8_t>(last_decoded);
                    continue;
                }
                last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
                if (last_decoded == 0) {
                    window.bytes[window.pos++] = REDUCE_ESCAPE;
                    continue;
                }
                const std::uint32_t match_code = last_decoded;
                std::uint32_t match_length = match_code & length_mask;
                if (match_length == length_mask) {
                    last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
                    match_length += last_decoded;
                }
                last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
                const std::uint32_t distance = ((match_code >> distance_shift) & distance_mask) * 256 + last_decoded + 1;
                if (distance <= window.pos) {
                    copy_within_pass(window, distance, match_length + 3);
                } else {
                    window = repeat_output(window, distance, match_length + 3);
                }
            } while (reader.ready >= 8 && window.pos <= limit);
            continue;
        }
        refill_wide_bits(reader);
        last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
        if (last_decoded != REDUCE_ESCAPE) {
            if (past_the_data(reader)) break;
            output_byte(window, static_cast<std::uint8_t>(last_decoded));
            continue;
        }
        last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
        if (last_decoded == 0) {
            if (past_the_data(reader)) break;
            output_byte(window, REDUCE_ESCAPE);
            continue;
        }
        const std::uint32_t match_code = last_decoded;
        std::uint32_t match_length = match_code & length_mask;
        if (match_length == length_mask) {
            last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
            match_length += last_decoded;
        }
        last_decoded = decode_byte(reader, index_bits, follower_table, last_decoded);
        const std::uint32_t distance = ((match_code >> distance_shift) & distance_mask) * 256 + last_decoded + 1;
        if (past_the_data(reader)) break;
        // A repeat that runs past the stated size stops at it.
        const std::int64_t left = window.end - window.pos;
        const auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(match_length + 3, left));
        if (distance <= window.pos && window.pos + length + COPY_REACH <= REDUCE_WINDOW_SIZE) {
            copy_within_pass(window, distance, length);
        } else {
            window = repeat_output(window, distance, length);
        }
    }
    settle_wide_bits(reader);
    drain_window(static_cast<std::uint16_t>(window.pos));
    return DecodeResult::ok;
}

}  // namespace tambrix
