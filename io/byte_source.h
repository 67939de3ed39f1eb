// The byte source over the current entry's compressed data, and the bit
// buffer that unshrink and unreduce share. Every decoder reads the stream
// least significant bit first: a new byte goes above the bits held, bits are
// taken from the bottom.
#pragma once

#include <array>
#include <cstdint>

#include "state/extraction_state.h"

namespace tambrix {

// Entry n is 2^n - 1: the mask of the low n bits.
inline constexpr std::array<std::uint16_t, 17> LOW_BIT_MASK = [] {
    std::array<std::uint16_t, 17> masks{};
    for (std::uint32_t n = 0; n < masks.size(); ++n) masks[n] = static_cast<std::uint16_t>((1u << n) - 1);
    return masks;
}();

inline constexpr std::int16_t BIT_REFILL_TARGET = 25;

// Reads the next chunk of the entry (at most IO_CHUNK_SIZE bytes) into the
// InputBuffer. Returns false when the archive delivered nothing.
bool refill_input_buffer();

// Delivers the entry's next compressed byte into *out and returns 8, or
// returns 0 and leaves *out alone once the entry's data is used up.
// compressed_left falls by one on every call, delivered or not.
inline int next_input_byte(std::uint16_t* out) {
    std::int64_t left_before = state.compressed_left;
    state.compressed_left = left_before - 1;
    if (left_before <= 0) return 0;
    if (state.input_left == 0 && !refill_input_buffer()) return 0;
    *out = *state.input_next++;
    --state.input_left;
    return 8;
}

// Tops bit_buffer up to at least BIT_REFILL_TARGET bits while data lasts;
// input_ended tells whether it added no byte at all.
int fill_bit_buffer();

// Forgets whatever an earlier entry left unread in the InputBuffer.
inline void reset_byte_source() {
    state.input_left = 0;
    state.input_next = state.input_buffer;
}

// Sets the byte source, the bit buffer and the output's running check up for
// an entry whose data (compressed_size bytes) starts at the archive's file
// position, before its decoder runs. Output stops at uncompressed_size when
// sizes_known, else only at the stream's own end.
void begin_entry_input(std::uint64_t compressed_size, std::uint64_t uncompressed_size, bool sizes_known);

}  // namespace tambrix
