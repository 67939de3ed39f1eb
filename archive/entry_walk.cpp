// The second pass over the archive: each entry the index lists (or, without
// one, each local header the census counted) that is wanted gets its output
// file, its data and, when asked, its date.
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
void finish_entry_data(std::uint64_t data_start) {
    if ((state.header.flags & FLAG_SIZES_AFTER_DATA) == 0) return;
    if (!state.entry_sizes_known) state.entry_compressed_size = decoded_stream_length();
    std::uint64_t data_end = data_start + state.entry_compressed_size;
    // Where no size was known, the size decoded is the one to look for.
    std::uint64_t expected_size = state.entry_sizes_known ? state.entry_uncompressed_size : state.output_size;
    DataDescriptor descriptor = step_over_data_descriptor(state.archive_handle, data_end, expected_size);
    if (descriptor.found && !state.entry_sizes_recorded) {
        state.entry_crc32 = descriptor.crc32;
        state.entry_uncompressed_size = descriptor.uncompressed_size;
    }
}

// An entry that cannot be extracted is reported before any file is opened,
// so an existing file of its name stays as it is.
bool refuse_before_opening(const char* name) {
    if ((state.header.flags & FLAG_ENCRYPTED) != 0) {
        note_entry_outcome(Outcome::not_supported);
        show_error("Encrypted file skipped: %s", name);
        return true;
    }
    if (find_method_row(state.header.method) == nullptr) {
        note_entry_outcome(Outcome::not_supported);
        report_unknown_method();
        return true;
    }
    return false;
}

int clamp_to_int(std::uint64_t value) {
    return static_cast<int>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Where the walk goes after an entry.
enum class AfterEntry {
    NEXT,          // the next entry is where the index or the entry's own sizes say
    NO_HEADER,     // no local header was where the walk looked
    END_UNKNOWN,   // nobody can know where the next entry begins
};

// The name of an entry whose local header cannot be trusted, from its record,
// as the boxes show names.
void record_name_as_shown(const CentralRecord& record, char* name) {
    copy_record_name(record, name);
    std::replace(name, name + std::strlen(name), '/', '\\');
    char shown[PATH_SIZE];
    if (name_as_utf8(name, (record.flags & FLAG_UTF8_NAME) != 0, shown, sizeof shown)) std::memcpy(name, shown, PATH_SIZE);
}

// Extracts, or passes over, the entry whose local header lies at
// header_offset; record is its central record when the walk follows the index.
AfterEntry visit_entry(std::uint64_t header_offset, const CentralRecord* record) {
    char name[PATH_SIZE];
    state.entry_outcome = Outcome::none;
    LocalEntry local = read_local_entry(state.archive_handle, header_offset, record, name);
    if (local != LocalEntry::READ) {
        if (record == nullptr) return AfterEntry::NO_HEADER;
        record_name_as_shown(*record, name);
        std::memcpy(state.entry_name, name, PATH_SIZE);  // the name its outcome is reported under
        note_entry_outcome(Outcome::damaged);
        show_error(local == LocalEntry::NO_HEADER
                       ? "ZIP file damaged: no local header for %s"
                       : "ZIP file damaged: the local header of %s does not match the central directory",
                   name);
        return AfterEntry::NEXT;
    }
    std::replace(name, name + std::strlen(name), '/', '\\');
    auto data_start = static_cast<std::uint64_t>(platform::file_position(state.archive_handle));
    bool name_fits = name_as_utf8(name, (state.header.flags & FLAG_UTF8_NAME) != 0, state.entry_name, PATH_SIZE);
    if (!name_fits) std::memcpy(state.entry_name, name, PATH_SIZE);

    // A name cut by a NUL byte, or a directory that carries data, names
    // no file that could hold the entry.
    std::size_t name_length = std::strlen(name);
    bool directory = (name_length != 0 && name[name_length - 1] == '\\') || (record != nullptr && is_directory_record(*record));
    bool odd_name = name_length < std::min<std::uint32_t>(state.header.name_length, PATH_SIZE - 1) ||
                    (directory && state.entry_uncompressed_size != 0);
    bool wanted = odd_name || (!directory && is_selected(name, record) != 0);
    if (wanted && refuse_before_opening(state.entry_name)) wanted = false;
    if (wanted && (!state.entry_sizes_known && state.header.method != DEFLATED_METHOD)) {
        note_entry_outcome(Outcome::damaged);
        show_error("Cannot find the size of file: %s", state.entry_name);
        return AfterEntry::END_UNKNOWN;
    }
    if (wanted && (odd_name || !name_fits)) {
        note_entry_outcome(Outcome::cannot_write);
        show_error("Error creating file: %s", state.entry_name);
        wanted = false;
    }
    if (wanted && open_output_file() == 0) wanted = false;  // it says why
    if (!wanted) {
        if (!directory) note_entry_outcome(Outcome::skipped);
        if (record != nullptr || skip_entry_data(data_start)) return AfterEntry::NEXT;
        note_entry_outcome(Outcome::damaged);
        show_error("Cannot find the size of file: %s", state.entry_name);
        return AfterEntry::END_UNKNOWN;
    }
    bool end_known = state.entry_sizes_known;
    if (!end_known) {
        // The stream's own end decides: the rest of the file bounds it.
        std::int64_t length = platform::file_length(state.archive_handle);
        state.entry_compressed_size = length > 0 && static_cast<std::uint64_t>(length) > data_start
                                          ? static_cast<std::uint64_t>(length) - data_start
                                          : 0;
        state.entry_uncompressed_size = 0;
    }
    state.fatal_error = 0;
    decode_entry();
    if (record == nullptr) finish_entry_data(data_start);
    // An entry that could not be decoded is lost; the others need not be,
    // wherever someone knows where the next one begins.
    if (!finish_output_file() && !end_known) return AfterEntry::END_UNKNOWN;
    return AfterEntry::NEXT;
}

// Hands what became of the entry to the call's hooks, if it has any.
void settle_entry() {
    if (state.hooks != nullptr && state.entry_outcome != Outcome::none) state.hooks->entry_settled(state.hooks->context);
}

// The walk over the index: every entry it lists, in the order of their local
// headers; what lies between them is passed over.
void walk_index() {
    for (std::uint64_t i = 0; i < state.directory_record_count; ++i) {
        const CentralRecord& record = state.directory_records[i];
        visit_entry(record.local_header_offset, &record);
        settle_entry();
    }
}

// Without an index, the walk follows the local headers from the first one
// for as long as each entry says where the next begins. Entries may be
// missing, so the archive is always reported as damaged.
void walk_local_headers() {
    std::uint64_t entries_found = 0;
    auto header_offset = state.first_header_offset;
    for (std::int32_t i = 0; i < state.header_count || state.count_open_ended; ++i) {
        AfterEntry after = visit_entry(header_offset, nullptr);
        if (after == AfterEntry::NO_HEADER) break;
        settle_entry();
        ++entries_found;
        if (after == AfterEntry::END_UNKNOWN) break;
        header_offset = static_cast<std::uint64_t>(platform::file_position(state.archive_handle));
    }
    note_call_outcome(Outcome::damaged);
    if (state.end_record_found && !end_record_counts(entries_found)) {
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "ZIP file damaged: %d of %d entries found",
                           clamp_to_int(entries_found), clamp_to_int(state.end_record_entries));
        platform::MessageBox(0, state.message_buffer, "Error", platform::MB_OK);
    } else {
        show_error("%s", "ZIP file damaged: no usable central directory (the archive may be cut short)");
    }
}

}  // namespace

void extract_entries() {
    if (!state.is_archive) {
        note_call_outcome(Outcome::not_zip);
        show_error("Error opening ZIP file: %s (not a ZIP archive)", state.archive_path);
        return;
    }
    state.archive_handle = platform::open_file_for_reading(state.archive_path_as_given);
    if (state.archive_handle == platform::HFILE_ERROR) {
        note_call_outcome(Outcome::cannot_open);
        show_error("Error opening ZIP file: %s", state.archive_path);
        return;
    }
    begin_output_files();
    if (state.hooks != nullptr) state.hooks->walk_begins(state.hooks->context);
    if (state.directory_is_index) {
        walk_index();
    } else {
        walk_local_headers();
    }
    platform::close_file(state.archive_handle);
    end_output_files();
}

int is_selected(const char* name, const CentralRecord* record) {
    std::size_t length = std::strlen(name);
    if (length != 0 && name[length - 1] == '\\') return 0;  // a directory entry

    // The file takes the name as the file system spells it.
    platform::wsprintf(state.output_path, sizeof state.output_path, "%s\\%s", state.destination_dir, state.entry_name);
    if (state.hooks != nullptr) return state.hooks->select(record, name, state.hooks->context) ? 1 : 0;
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
