#include <algorithm>
#include <array>

#include "archive/archive.h"
#include "decoders/decoders.h"
#include "state/extraction_state.h"
#include "interface/status.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"

namespace tambrix {

namespace {

constexpr std::uint32_t ONLY_SUCCESS = 1u << 0;

constexpr std::array METHOD_TABLE = {
    MethodRow{0, 0, "Restoring: %s", copy_stored_entry, false, ONLY_SUCCESS},
    MethodRow{1, 1, "Unshrinking: %s", unshrink_entry, true, ONLY_SUCCESS},
    MethodRow{2, 5, "UnReducing: %s", unreduce_entry, true, ONLY_SUCCESS},
    MethodRow{6, 6, "Exploding: %s", explode_entry, true, ONLY_SUCCESS | (1u << 5)},
    MethodRow{8, 8, "Inflating: %s", inflate_entry, true, ONLY_SUCCESS},
};

void skip_unknown_method() {
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "Unknown compression method: %d",
                       static_cast<std::int16_t>(state.header.method));
    platform::MessageBox(0, state.message_buffer, "Error", platform::MB_OK);
    platform::skip_file_bytes(state.archive_handle, state.header.compressed_size);
}

}  // namespace

const MethodRow* find_method_row(std::uint16_t method) {
    auto row = std::find_if(METHOD_TABLE.begin(), METHOD_TABLE.end(), [method](const MethodRow& candidate) {
        return candidate.first_method <= method && method <= candidate.last_method;
    });
    return row == METHOD_TABLE.end() ? nullptr : &*row;
}

void decode_entry() {
    state.compressed_not_read = state.entry_compressed_size;
    state.compressed_left = static_cast<std::int64_t>(state.entry_compressed_size);
    state.uncompressed_left = static_cast<std::int64_t>(state.entry_uncompressed_size);
    state.bit_buffer = 0;
    state.bit_count = 0;
    // Bytes a decoder left unread belong to its own entry, never to this one.
    reset_byte_source();

    const MethodRow* row = find_method_row(state.header.method);
    if (row == nullptr) {
        skip_unknown_method();
        return;
    }
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer, row->status_format, state.output_path);
    show_status(state.message_buffer);

    int status = row->decode();
    if (row->buffered) {
        write_output_buffer();
        // A stream that ended before its entry's data did leaves chunks
        // unread; the next header lies behind them, not inside.
        platform::skip_file_bytes(state.archive_handle, state.compressed_not_read);
    }
    bool harmless = status >= 0 && status < 32 && (row->harmless_statuses & (1u << status)) != 0;
    if (!harmless) state.fatal_error = 1;
}

int copy_stored_entry() {
    std::uint32_t size = state.header.compressed_size;  // a copy: the header is packed
    std::uint32_t step = std::min(size, IO_CHUNK_SIZE);
    auto count = static_cast<std::int32_t>(size);
    while (count > 0) {
        std::int32_t delivered = platform::read_file(state.archive_handle, state.input_buffer, step);
        // An archive that ends inside the data yields only what was there.
        if (delivered <= 0) break;
        if (platform::write_file(state.output_handle, state.input_buffer, static_cast<std::uint32_t>(delivered)) !=
            delivered) {
            state.fatal_error = 1;
            break;
        }
        count -= static_cast<std::int32_t>(step);
        step = std::min<std::uint32_t>(step, static_cast<std::uint32_t>(std::max(count, 0)));
    }
    return 0;
}

}  // namespace tambrix
