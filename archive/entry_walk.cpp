// The second pass over the archive: each counted entry that is wanted gets
// its output file, its data and, when asked, its date.
#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/archive.h"
#include "state/extraction_state.h"

namespace tambrix {

namespace {

void show_error(const char* format, const char* value) {
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer, format, value);
    platform::MessageBox(0, state.message_buffer, "Error", platform::MB_OK);
}

bool names_equal_ignoring_ascii_case(const char* a, const char* b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (fold(*a) != fold(*b)) return false;
    }
    return *a == *b;
}

// Reads the entry's name into name (PATH_SIZE bytes, zero-filled first) with
// slashes turned into backslashes. A longer name is kept only in part, and
// the file position is moved past all of it.
void read_entry_name(char* name) {
    std::memset(name, 0, PATH_SIZE);
    std::uint32_t kept = std::min<std::uint32_t>(state.header.name_length, PATH_SIZE - 1);
    platform::read_file(state.archive_handle, name, kept);
    platform::skip_file_bytes(state.archive_handle, state.header.name_length - kept);
    std::replace(name, name + kept, '/', '\\');
}

}  // namespace

namespace {

// Moves past an entry that is not extracted: its data, and its data
// descriptor. False when the entry's end cannot be known without decoding.
bool skip_entry_data(std::uint64_t data_start) {
    if (!state.entry_sizes_known) return false;
    std::uint64_t data_end = data_start + state.entry_compressed_size;
    if ((state.header.flags & FLAG_SIZES_AFTER_DATA) != 0) {
        step_over_data_descriptor(state.archive_handle, data_end, state.entry_uncompressed_size);
    } else {
        platform::skip_file_bytes(state.archive_handle, state.entry_compressed_size);
    }
    return true;
}

// After the data of an extracted entry: where the stream ended when no size
// said it, and the data descriptor, which brings the CRC and size when the
// central directory did not.
void finish_entry_data(std::uint64_t data_start, bool sizes_from_directory) {
    if ((state.header.flags & FLAG_SIZES_AFTER_DATA) == 0) return;
    if (!state.entry_sizes_known) state.entry_compressed_size = decoded_stream_length();
    std::uint64_t data_end = data_start + state.entry_compressed_size;
    // Where no size was known, the size decoded is the one to look for.
    std::uint64_t expected_size = state.entry_sizes_known ? state.entry_uncompressed_size : state.output_size;
    DataDescriptor descriptor = step_over_data_descriptor(state.archive_handle, data_end, expected_size);
    if (descriptor.found && !sizes_from_directory) {
        state.entry_crc32 = descriptor.crc32;
        state.entry_uncompressed_size = descriptor.uncompressed_size;
    }
}

// An entry that cannot be extracted is reported before any file is opened,
// so an existing file of its name stays as it is.
bool refuse_before_opening(const char* name) {
    if ((state.header.flags & FLAG_ENCRYPTED) != 0) {
        show_error("Encrypted file skipped: %s", name);
        return true;
    }
    if (find_method_row(state.header.method) == nullptr) {
        report_unknown_method();
        return true;
    }
    return false;
}

int clamp_to_int(std::uint64_t value) {
    return static_cast<int>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void extract_entries() {
    state.archive_handle = state.paths_fit ? platform::open_file_for_reading(state.archive_path_as_given) : platform::HFILE_ERROR;
    if (state.archive_handle == platform::HFILE_ERROR || !state.is_archive) {
        if (state.archive_handle != platform::HFILE_ERROR) platform::close_file(state.archive_handle);
        show_error("Error opening ZIP file: %s", state.archive_path);
        return;
    }
    platform::seek_file_to(state.archive_handle, state.first_header_offset);
    begin_output_files();
    char name[PATH_SIZE];
    std::uint64_t entries_found = 0;
    bool ended_early = false;
    for (std::int32_t i = 0; i < state.header_count || state.count_open_ended; ++i) {
        auto header_offset = static_cast<std::uint64_t>(platform::file_position(state.archive_handle));
        std::int32_t got = platform::read_file(state.archive_handle, &state.header, LOCAL_HEADER_SIZE);
        if (!is_local_header(state.header, got)) break;
        ++entries_found;
        read_entry_name(name);
        take_local_sizes();
        if (header_has_zip64_marker()) {
            read_zip64_sizes(state.archive_handle);
        } else if (state.header.extra_length != 0) {
            platform::skip_file_bytes(state.archive_handle, state.header.extra_length);
        }
        auto data_start = static_cast<std::uint64_t>(platform::file_position(state.archive_handle));
        bool sizes_in_header = state.entry_compressed_size != 0;
        take_deferred_sizes(state.archive_handle, header_offset);
        bool sizes_from_directory = state.entry_sizes_known && !sizes_in_header &&
                                    (state.header.flags & FLAG_SIZES_AFTER_DATA) != 0;
        bool name_fits = name_as_utf8(name, (state.header.flags & FLAG_UTF8_NAME) != 0, state.entry_name, PATH_SIZE);
        if (!name_fits) std::memcpy(state.entry_name, name, PATH_SIZE);

        // A name cut by a NUL byte, or a directory that carries data, names
        // no file that could hold the entry.
        std::size_t name_length = std::strlen(name);
        bool odd_name = name_length < std::min<std::uint32_t>(state.header.name_length, PATH_SIZE - 1) ||
                        (name_length != 0 && name[name_length - 1] == '\\' && state.entry_uncompressed_size != 0);
        bool wanted = odd_name || is_selected(name) != 0;
        if (wanted && refuse_before_opening(state.entry_name)) wanted = false;
        if (wanted && (!state.entry_sizes_known && state.header.method != DEFLATED_METHOD)) {
            show_error("Cannot find the size of file: %s", state.entry_name);
            ended_early = true;
            break;
        }
        if (wanted && (odd_name || !name_fits)) {
            show_error("Error creating file: %s", state.entry_name);
            wanted = false;
        }
        if (wanted && open_output_file() == 0) wanted = false;  // it says why
        if (!wanted) {
            if (skip_entry_data(data_start)) continue;
            show_error("Cannot find the size of file: %s", state.entry_name);
            ended_early = true;
            break;
        }
        if (!state.entry_sizes_known) {
            // The stream's own end decides: the rest of the file bounds it.
            std::int64_t length = platform::file_length(state.archive_handle);
            state.entry_compressed_size = length > 0 && static_cast<std::uint64_t>(length) > data_start
                                              ? static_cast<std::uint64_t>(length) - data_start
                                              : 0;
            state.entry_uncompressed_size = 0;
        }
        decode_entry();
        finish_entry_data(data_start, sizes_from_directory);
        if (!finish_output_file()) {
            ended_early = true;
            break;
        }
    }
    platform::close_file(state.archive_handle);
    end_output_files();

    // Entries the end record lists that the walk never reached, or the other way round.
    if (!ended_early && state.end_record_found && entries_found != state.end_record_entries) {
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "ZIP file damaged: %d of %d entries found",
                           clamp_to_int(entries_found), clamp_to_int(state.end_record_entries));
        platform::MessageBox(0, state.message_buffer, "Error", platform::MB_OK);
    }
}

int is_selected(const char* name) {
    std::size_t length = std::strlen(name);
    if (length != 0 && name[length - 1] == '\\') return 0;  // a directory entry

    // The file takes the name as the file system spells it.
    platform::wsprintf(state.output_path, sizeof state.output_path, "%s\\%s", state.destination_dir, state.entry_name);
    if (state.extract_all != 0 || state.no_list != 0) return 1;

    auto* slots = static_cast<const char*>(platform::GlobalLock(state.list_handle));
    int selected = 0;
    for (std::int32_t i = 0; i < state.list_count && selected == 0; ++i) {
        if (names_equal_ignoring_ascii_case(slots + i * LIST_SLOT_SIZE, name)) selected = 1;
    }
    platform::GlobalUnlock(state.list_handle);
    return selected;
}

}  // namespace tambrix
