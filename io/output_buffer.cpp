/*
 * Decoded bytes collect in the OutputBuffer and reach the output file in IO_CHUNK_SIZE pieces.
 * Each piece is added to the entry's running CRC-32 and size just before its write, so the check
 * covers bytes whose write failed too. drain_window feeds the buffer from the WorkArea's start.
 */
#include "io/output_buffer.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>

#include "state/extraction_state.h"

namespace tambrix {

// The CRC is chained from the previous value, so output_crc32 must be zero when an entry starts,
// as begin_entry_input sets it.
void add_to_output_check(const std::uint8_t* bytes, std::uint32_t count) {
    state.output_crc32 = libdeflate_crc32(state.output_crc32, bytes, count);
    state.output_size += count;
    if (state.hooks != nullptr) state.hooks->output_written(count, state.hooks->context);
}

int write_output_buffer() {
    if (state.output_fill == 0) return 0;
    add_to_output_check(state.output_buffer, state.output_fill);
    std::int32_t written = platform::write_file(state.output_handle, state.output_buffer, state.output_fill);
    if (written != state.output_fill) {  // a full disk must not pass for success
        state.fatal_error = 1;
        state.output_error = platform::last_error();
    }
    state.output_fill = 0;
    state.output_next = state.output_buffer;
    return 0;
}

void drain_window(std::uint16_t count) {
    const std::uint8_t* source = state.work_area;
    while (count != 0) {
        // A piece is the room left or the bytes left, whichever is smaller; a full buffer is
        // written before the next piece.
        auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(IO_CHUNK_SIZE - state.output_fill, count));
        std::memcpy(state.output_next, source, piece);
        state.output_next += piece;
        state.output_fill = static_cast<std::uint16_t>(state.output_fill + piece);
        if (state.output_fill == IO_CHUNK_SIZE) write_output_buffer();
        source += piece;
        count = static_cast<std::uint16_t>(count - piece);
    }
}

}  // namespace tambrix
