#include "io/byte_source.h"

#include <algorithm>

namespace tambrix {

bool refill_input_buffer() {
    auto asked = static_cast<std::uint32_t>(std::min<std::uint64_t>(state.compressed_not_read, IO_CHUNK_SIZE));
    std::int32_t delivered = platform::read_file(state.archive_handle, state.input_buffer, asked);
    // The count of bytes not yet read falls by what was asked for, so a short
    // archive never makes the source ask again for bytes it does not have.
    state.compressed_not_read -= asked;
    if (delivered <= 0) {
        state.input_left = 0;
        return false;
    }
    state.input_left = static_cast<std::int16_t>(delivered);
    state.input_next = state.input_buffer;
    return true;
}

void begin_entry_input(std::uint64_t compressed_size, std::uint64_t uncompressed_size, bool sizes_known) {
    state.compressed_not_read = compressed_size;
    state.compressed_left = static_cast<std::int64_t>(compressed_size);
    state.uncompressed_left = static_cast<std::int64_t>(uncompressed_size);
    state.output_limit = sizes_known ? uncompressed_size : UINT64_MAX;
    state.bit_buffer = 0;
    state.bit_count = 0;
    state.output_crc32 = 0;
    state.output_size = 0;
    state.output_error = 0;
    // Bytes a decoder left unread belong to its own entry, never to this one.
    reset_byte_source();
    state.last_byte = 0;
}

int fill_bit_buffer() {
    state.input_ended = 1;
    while (state.bit_count < BIT_REFILL_TARGET) {
        std::uint16_t byte = 0;
        if (next_input_byte(&byte) != 8) break;
        state.bit_buffer |= static_cast<std::uint32_t>(byte) << state.bit_count;
        state.bit_count = static_cast<std::int16_t>(state.bit_count + 8);
        state.input_ended = 0;
    }
    return 0;
}

}  // namespace tambrix
