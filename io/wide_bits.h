// A 64-bit bit register for a decoder's main loop, read straight from the
// InputBuffer: its bits and its place there live in locals, which the
// loop's stores into the window cannot alias, and it is refilled eight bytes
// at a time. Bits above `count` are the next unread bytes of the entry, or
// zeros past its end. Passed by value or kept local so that it stays in
// registers.
#pragma once

#include <cstdint>
#include <cstring>

#include "state/extraction_state.h"

namespace tambrix {

struct WideBits {
    std::uint64_t bits;
    std::uint32_t count;
    // Zero bits at the top of the count that stand in for data the entry
    // did not have: whatever is decoded with any of them is not in the data.
    std::uint32_t missing;
    const std::uint8_t* next;  // the InputBuffer's next byte; state.input_next lags behind it
    std::uint32_t ready;       // bytes the InputBuffer holds from next on
};

// A register that starts from the byte source's place and its bit buffer.
inline WideBits wide_bits_from_byte_source(std::uint64_t bits, std::uint32_t count) {
    return WideBits{bits, count, 0, state.input_next, static_cast<std::uint32_t>(state.input_left)};
}

// Brings the byte source up to the bytes taken straight from the InputBuffer.
inline void settle_wide_bits(const WideBits& reader) {
    auto taken = static_cast<std::int16_t>(reader.next - state.input_next);
    state.input_next += taken;
    state.input_left = static_cast<std::int16_t>(state.input_left - taken);
    state.compressed_left -= taken;
}

// Byte by byte through the byte source, near the end of a chunk or of the
// data. Works on a copy handed over by address, so that the caller's own
// register can stay in registers.
[[gnu::noinline]] void refill_wide_bits_slowly(WideBits* copy);

// Tops the register up to at least 57 bits with eight bytes at once from the
// InputBuffer, which must hold eight more; only the whole bytes that fit are
// counted as taken (the host is little-endian).
inline void refill_wide_bits_from_buffer(WideBits& reader) {
    std::uint64_t word;
    std::memcpy(&word, reader.next, sizeof word);
    std::uint32_t taken = (63 - reader.count) >> 3;
    reader.bits |= word << reader.count;
    reader.count += taken * 8;
    reader.next += taken;
    reader.ready -= taken;
}

// Tops the register up to at least 57 bits, byte by byte near the end of a
// chunk or of the data.
inline void refill_wide_bits(WideBits& reader) {
    if (reader.ready < 8) {
        WideBits copy = reader;
        refill_wide_bits_slowly(&copy);
        reader = copy;
        return;
    }
    refill_wide_bits_from_buffer(reader);
}

// Whether what was just decoded took bits the data did not have: the data
// ended before it, or inside it.
inline bool past_the_data(const WideBits& reader) { return reader.count < reader.missing; }

}  // namespace tambrix
