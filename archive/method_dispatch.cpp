#include <algorithm>
#include <array>

#include "archive/archive.h"
#include "decoders/decoders.h"
#include "state/extraction_state.h"
#include "reporting/status.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"

namespace tambrix {

namespace {

constexpr std::array METHOD_TABLE = {
    MethodRow{0, 0, "Restoring: %s", copy_stored_entry, false},
    MethodRow{1, 1, "Unshrinking: %s", unshrink_entry, true},
    MethodRow{2, 5, "UnReducing: %s", unreduce_entry, true},
    MethodRow{6, 6, "Exploding: %s", explode_entry, true},
    MethodRow{8, 8, "Inflating: %s", inflate_entry, true},
};

}  // namespace

void report_unknown_method() {
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "Unknown compression method: %d (%s)",
                       static_cast<std::int16_t>(state.header.method), state.entry_name);
    platform::MessageBox(0, state.message_buffer, "Error", platform::MB_OK);
}

const MethodRow* find_method_row(std::uint16_t method) {
    auto row = std::find_if(METHOD_TABLE.begin(), METHOD_TABLE.end(), [method](const MethodRow& candidate) {
        return candidate.first_method <= method && method <= candidate.last_method;
    });
    return row == METHOD_TABLE.end() ? nullptr : &*row;
}

void decode_entry() {
    begin_entry_input(state.entry_compressed_size, state.entry_uncompressed_size, state.entry_sizes_known);

    // The walk refuses an unknown method before it opens a file.
    const MethodRow* row = find_method_row(state.header.method);
    if (row == nullptr) return;
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer, row->status_format, state.output_path);
    show_status(state.message_buffer);

    DecodeResult result = row->decode();
    if (row->buffered) {
        write_output_buffer();
        // A stream that ended before its entry's data did leaves chunks
        // unread; the next header lies behind them, not inside.
        platform::skip_file_bytes(state.archive_handle, state.compressed_not_read);
    }
    if (is_failure(result)) state.fatal_error = 1;
}

std::uint64_t decoded_stream_length() {
    // Read from the archive, less what is still in the InputBuffer and the
    // whole bytes inflate fetched but never used.
    std::uint64_t read = state.entry_compressed_size - state.compressed_not_read;
    std::uint64_t unused = static_cast<std::uint64_t>(state.input_left) + state.inflate_bit_count / 8u;
    return read > unused ? read - unused : 0;
}

DecodeResult copy_stored_entry() {
    // Never more than the entry's stated size; what the data holds beyond
    // it is passed over.
    std::uint64_t count = std::min(state.entry_compressed_size, state.entry_uncompressed_size);
    std::uint64_t passed_over = state.entry_compressed_size - count;
    while (count > 0) {
        auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, IO_CHUNK_SIZE));
        std::int32_t delivered = platform::read_file(state.archive_handle, state.input_buffer, step);
        // An archive that ends inside the data yields only what was there.
        if (delivered <= 0) break;
        auto delivered_count = static_cast<std::uint32_t>(delivered);
        add_to_output_check(state.input_buffer, delivered_count);
        if (platform::write_file(state.output_handle, state.input_buffer, delivered_count) != delivered) {
            state.fatal_error = 1;
            state.output_error = platform::last_error();
            break;
        }
        count -= delivered_count;
    }
    platform::skip_file_bytes(state.archive_handle, count + passed_over);
    return DecodeResult::ok;
}

}  // namespace tambrix
