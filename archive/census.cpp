// Before the walk: the selection list from the profile, and a count of the
// entries: those the index lists, or without one, the local headers from the
// front of the archive.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "archive/archive.h"
#include "state/extraction_state.h"
#include "reporting/message_catalogue.h"
#include "reporting/status.h"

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

void show_count() {
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "%s %d",
                       text_or_empty(localized_text(TEXT_FILE_LABEL)), state.header_count);
    show_status(state.message_buffer);
}

// Counts headers until one is missing or the next would lie past the end.
void count_local_headers(platform::HFILE archive) {
    std::int64_t length = platform::file_length(archive);
    platform::seek_file_to(archive, state.first_header_offset);
    for (;;) {
        EntryPassage passage = pass_over_entry(archive, nullptr);
        if (passage == EntryPassage::NO_HEADER) return;
        ++state.header_count;
        show_count();
        if (passage == EntryPassage::END_UNKNOWN) {
            // Only decoding the entry finds its end: the walk will.
            state.count_open_ended = true;
            return;
        }
        if (platform::file_position(archive) >= length) return;
    }
}

// The index lists the entries: each is counted as its header would be.
void count_indexed_entries() {
    for (std::uint64_t i = 0; i < state.directory_record_count && state.header_count < INT32_MAX; ++i) {
        ++state.header_count;
        show_count();
    }
}

}  // namespace

bool find_first_header(platform::HFILE archive) {
    state.first_header_offset = 0;
    state.count_open_ended = false;
    read_archive_records(archive);
    std::uint64_t length = static_cast<std::uint64_t>(std::max<std::int64_t>(platform::file_length(archive), 0));
    if (state.directory_is_index) {
        state.first_header_offset =
            state.directory_record_count > 0 ? state.directory_records[0].local_header_offset : length;
        return true;
    }
    LocalEntryHeader first{};
    bool at_start = platform::seek_file_to(archive, 0) == 0 &&
                    is_local_header(first, platform::read_file(archive, &first, LOCAL_HEADER_SIZE));
    if (at_start) return true;
    if (!state.end_record_found) return false;
    // The lowest offset the directory records, or nothing to count.
    state.first_header_offset = state.directory_record_count > 0 ? state.directory_records[0].local_header_offset : length;
    return true;
}

int take_census() {
    load_selection_list();

    state.header_count = 0;
    int result = 1;
    platform::HFILE archive = state.paths_fit ? platform::open_file_for_reading(state.archive_path_as_given) : platform::HFILE_ERROR;
    if (archive != platform::HFILE_ERROR) {
        state.is_archive = find_first_header(archive);
        if (state.directory_is_index) {
            count_indexed_entries();
        } else if (state.is_archive) {
            count_local_headers(archive);
        }
        platform::close_file(archive);
    } else {
        // Why, when the system said: a missing archive is not one that cannot be read.
        int error = state.paths_fit ? platform::last_error() : 0;
        note_call_outcome(Outcome::cannot_open);
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, error != 0 ? "%s %s (%s)" : "%s %s",
                           text_or_empty(localized_text(TEXT_OPEN_ERROR)), state.archive_path,
                           platform::error_text(error));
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
