// Before the walk: the selection list from the profile, and a count of the
// local headers from the front of the archive.
#include <algorithm>
#include <cstdio>

#include "archive/archive.h"
#include "state/extraction_state.h"
#include "interface/message_catalogue.h"
#include "interface/status.h"

namespace tambrix {

namespace {

constexpr const char* PROFILE_FILE = "vexa.ini";

const char* text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

void load_selection_list() {
    auto count = static_cast<std::int16_t>(platform::GetPrivateProfileInt("files", "count", 0, PROFILE_FILE));
    if (count <= 0) {
        state.no_list = 1;
        return;
    }
    // 32-bit size: a list of more than 315 names must not wrap around.
    state.list_handle = platform::GlobalAlloc(platform::GMEM_MOVEABLE | platform::GMEM_ZEROINIT,
                                              static_cast<std::uint32_t>(count) * LIST_SLOT_SIZE);
    if (state.list_handle == 0) {
        state.list_count = 0;
        state.no_list = 1;
        platform::MessageBox(0, text_or_empty(localized_text(TEXT_MEMORY_ERROR)), "Error", platform::MB_OK);
        return;
    }
    auto* slots = static_cast<char*>(platform::GlobalLock(state.list_handle));
    for (std::int32_t i = 0; i < count; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "%d", i + 1);
        platform::GetPrivateProfileString("Files", key, "", slots + i * LIST_SLOT_SIZE, PATH_SIZE, PROFILE_FILE);
    }
    platform::GlobalUnlock(state.list_handle);
    state.list_count = count;
    state.no_list = 0;
}

// Counts headers until one is missing or the next would lie past the end.
void count_local_headers(platform::HFILE archive) {
    std::int64_t length = platform::file_length(archive);
    platform::seek_file_to(archive, state.first_header_offset);
    for (;;) {
        EntryPassage passage = pass_over_entry(archive, nullptr);
        if (passage == EntryPassage::NO_HEADER) return;
        ++state.header_count;
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "%s %d",
                           text_or_empty(localized_text(TEXT_FILE_LABEL)), state.header_count);
        show_status(state.message_buffer);
        if (passage == EntryPassage::END_UNKNOWN) {
            // Only decoding the entry finds its end: the walk will.
            state.count_open_ended = true;
            return;
        }
        if (platform::file_position(archive) >= length) return;
    }
}

}  // namespace

// Where the first local header lies: at the start, or, when something stands
// in front, where the central directory places the first entry. False when
// the file is no archive at all: no local header at its start, and no end
// record.
bool find_first_header(platform::HFILE archive) {
    state.first_header_offset = 0;
    state.count_open_ended = false;
    find_end_record(archive);
    LocalEntryHeader first{};
    bool at_start = platform::seek_file_to(archive, 0) == 0 &&
                    is_local_header(first, platform::read_file(archive, &first, LOCAL_HEADER_SIZE));
    if (at_start) return true;
    if (!state.end_record_found) return false;
    // The lowest offset the directory records, or nothing to count.
    state.first_header_offset = read_central_directory(archive) && state.directory_record_count > 0
                                    ? state.directory_records[0].local_header_offset
                                    : static_cast<std::uint64_t>(platform::file_length(archive));
    return true;
}

EntryPassage pass_over_entry(platform::HFILE archive, char* name) {
    auto header_offset = static_cast<std::uint64_t>(platform::file_position(archive));
    std::int32_t got = platform::read_file(archive, &state.header, LOCAL_HEADER_SIZE);
    if (!is_local_header(state.header, got)) return EntryPassage::NO_HEADER;
    std::uint32_t name_kept = 0;
    if (name != nullptr) {
        name_kept = std::min<std::uint32_t>(state.header.name_length, PATH_SIZE - 1);
        std::int32_t read = platform::read_file(archive, name, name_kept);
        name[read > 0 ? read : 0] = '\0';
    }
    take_local_sizes();
    std::uint64_t rest_of_name = state.header.name_length - name_kept;
    if (header_has_zip64_marker()) {
        platform::skip_file_bytes(archive, rest_of_name);
        read_zip64_sizes(archive);
    } else {
        platform::skip_file_bytes(archive, rest_of_name + state.header.extra_length);
    }
    take_deferred_sizes(archive, header_offset);
    if (!state.entry_sizes_known) return EntryPassage::END_UNKNOWN;
    std::uint64_t data_end = header_offset + LOCAL_HEADER_SIZE + state.header.name_length +
                             state.header.extra_length + state.entry_compressed_size;
    if ((state.header.flags & FLAG_SIZES_AFTER_DATA) != 0) {
        DataDescriptor descriptor = step_over_data_descriptor(archive, data_end, state.entry_uncompressed_size);
        // A header that gave the sizes itself may still leave the CRC to the descriptor.
        if (descriptor.found && state.header.compressed_size != 0) state.entry_crc32 = descriptor.crc32;
    } else {
        platform::skip_file_bytes(archive, state.entry_compressed_size);
    }
    return EntryPassage::PASSED;
}

int take_census() {
    load_selection_list();

    state.header_count = 0;
    int result = 1;
    platform::HFILE archive = state.paths_fit ? platform::open_file_for_reading(state.archive_path_as_given) : platform::HFILE_ERROR;
    if (archive != platform::HFILE_ERROR) {
        state.is_archive = find_first_header(archive);
        if (state.is_archive) count_local_headers(archive);
        platform::close_file(archive);
    } else {
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "%s %s",
                           text_or_empty(localized_text(TEXT_OPEN_ERROR)), state.archive_path);
        platform::MessageBox(0, state.message_buffer, "Error", platform::MB_OK);
        result = 0;
    }
    // The catalogue text is itself the format, with the count as its one value.
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer,
                       text_or_empty(localized_text(TEXT_FOUND_COUNT)), state.header_count);
    show_status(state.message_buffer);
    return result;
}

}  // namespace tambrix
