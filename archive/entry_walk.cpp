// The second pass over the archive: each counted entry that is wanted gets
// its output file, its data and, when asked, its date.
#include <algorithm>
#include <cstring>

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

void extract_entries() {
    state.archive_handle = state.paths_fit ? platform::open_file_for_reading(state.archive_path) : platform::HFILE_ERROR;
    if (state.archive_handle == platform::HFILE_ERROR) {
        show_error("Error opening ZIP file: %s", state.archive_path);
        return;
    }
    char name[PATH_SIZE];
    for (std::int32_t i = 0; i < state.header_count; ++i) {
        std::int32_t got = platform::read_file(state.archive_handle, &state.header, LOCAL_HEADER_SIZE);
        if (!is_local_header(state.header, got)) break;
        state.entry_compressed_size = state.header.compressed_size;
        state.entry_uncompressed_size = state.header.uncompressed_size;
        state.entry_crc32 = state.header.crc32;
        read_entry_name(name);
        std::memcpy(state.entry_name, name, PATH_SIZE);
        if (state.header.extra_length != 0) platform::skip_file_bytes(state.archive_handle, state.header.extra_length);

        if (is_selected(name) == 0) {
            platform::skip_file_bytes(state.archive_handle, state.header.compressed_size);
            continue;
        }
        if (open_output_file() == 0) {
            show_error("Error creating file: %s", name);
            platform::skip_file_bytes(state.archive_handle, state.header.compressed_size);
            continue;
        }
        decode_entry();
        if (state.set_file_dates == 1)
            set_file_stamp(state.output_handle, state.header.mod_time, state.header.mod_date);
        platform::close_file(state.output_handle);

        // A decoder that failed or a write that came up short: stop rather than
        // report the rest as done.
        if (state.fatal_error != 0) {
            show_error("FATAL Error with file: %s", name);
            break;
        }
    }
    platform::close_file(state.archive_handle);
}

int is_selected(const char* name) {
    std::size_t length = std::strlen(name);
    if (length != 0 && name[length - 1] == '\\') return 0;  // a directory entry

    platform::wsprintf(state.output_path, sizeof state.output_path, "%s\\%s", state.destination_dir, name);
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
