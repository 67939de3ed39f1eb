// Output files and the directories that lead to them. A file is written
// under a temporary name (or none) and takes its name once decoding is over:
// a whole file replaces what stood there, a damaged one takes the name only
// where nothing did. The boxes about a file say why it failed.
#include <cstring>

#include "archive/archive.h"
#include "state/extraction_state.h"
#include "reporting/status.h"

namespace tambrix {

namespace {

// Shows a box: format quotes the entry's name, and reason (when not empty)
// follows in parentheses.
void show_file_error(const char* format, const char* reason) {
    char text[MESSAGE_BUFFER_SIZE];
    platform::wsprintf(text, sizeof text, format, state.entry_name);
    if (*reason == '\0') {
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "%s", text);
    } else {
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "%s (%s)", text, reason);
    }
    platform::MessageBox(0, state.message_buffer, "Error", platform::MB_OK);
}

// The platform's error in words; for a path written twice, the path.
void describe_error(int error, char* reason, std::size_t size) {
    if (error == platform::ERROR_WRITTEN_TWICE) {
        platform::wsprintf(reason, static_cast<std::uint32_t>(size), "%s written twice", state.output_path);
    } else {
        platform::wsprintf(reason, static_cast<std::uint32_t>(size), "%s", platform::error_text(error));
    }
}

void show_existing_file_kept() {
    platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "Existing file kept: %s", state.output_path);
    show_status(state.message_buffer);
}

// Adds part to a reason, after "; " when it holds one already.
void add_to_reason(char* reason, std::size_t size, const char* part) {
    std::size_t used = std::strlen(reason);
    if (*part == '\0' || used + 2 >= size) return;
    platform::wsprintf(reason + used, static_cast<std::uint32_t>(size - used), used != 0 ? "; %s" : "%s", part);
}

// A name that would put the file outside the destination: rooted, with a
// drive, or climbing with "..".
bool leads_outside_destination(const char* name) {
    if (name[0] == '\\') return true;
    bool drive_letter = ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) && name[1] == ':';
    if (drive_letter) return true;
    for (const char* component = name; *component != '\0';) {
        const char* end = std::strchr(component, '\\');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - component) : std::strlen(component);
        if (length == 2 && component[0] == '.' && component[1] == '.') return true;
        if (end == nullptr) break;
        component = end + 1;
    }
    return false;
}

// The whole name and the whole path must fit: a cut name is another file.
bool output_path_fits() {
    return state.header.name_length < PATH_SIZE &&
           std::strlen(state.destination_dir) + 1 + std::strlen(state.entry_name) < PATH_SIZE;
}

// An empty name: the destination itself.
int settle_empty_name() {
    state.output_path[std::strlen(state.output_path) - 1] = '\0';
    // The path shown is the destination lower-cased; the one made is as spelled.
    if (platform::enter_directory(state.destination_as_given) != 0 &&
        platform::create_directory(state.destination_as_given) != 0) {
        platform::wsprintf(state.message_buffer, sizeof state.message_buffer, "Error creating directory: %s",
                           state.output_path);
        platform::MessageBox(0, state.message_buffer, "Status", platform::MB_OK);
    }
    show_status(state.message_buffer);
    return 0;
}

// Recreate mode: every directory between the destination and the file,
// entered (or made) one name at a time from the one above. name is the
// entry's part of the path, cut into names in place. The directory that
// holds the file comes back in directory (the destination's own handle, or
// one to close); false when a directory could be neither entered nor made.
bool make_parent_directories(char* name, platform::HFILE& directory) {
    directory = state.destination_handle;
    for (char* component = name;;) {
        char* end = std::strchr(component, '\\');
        if (end == nullptr) return true;
        *end = '\0';
        if (*component != '\0') {  // "a\\b" is "a\b"
            platform::HFILE next = platform::open_subdirectory(directory, component);
            if (next == platform::HFILE_ERROR) next = platform::create_subdirectory(directory, component);
            if (directory != state.destination_handle) platform::close_file(directory);
            directory = next;
            if (next == platform::HFILE_ERROR) return false;
        }
        component = end + 1;
    }
}

// The directory that holds the file, for the part of the path below the
// destination. Files come in runs from one directory: the last one reached
// is kept open, and a file in it is made there without walking to it again.
bool directory_of_file(const char* below, platform::HFILE& directory) {
    directory = state.destination_handle;
    const char* last = std::strrchr(below, '\\');
    if (last == nullptr) return true;
    auto length = static_cast<std::size_t>(last - below) + 1;
    if (state.file_directory_handle != platform::HFILE_ERROR && length == state.file_directory_length &&
        std::memcmp(below, state.file_directory, length) == 0) {
        directory = state.file_directory_handle;
        return true;
    }
    char work[PATH_SIZE];
    std::memcpy(work, below, length);
    work[length] = '\0';
    if (!make_parent_directories(work, directory)) return false;
    if (directory == state.destination_handle) return true;
    if (state.file_directory_handle != platform::HFILE_ERROR) platform::close_file(state.file_directory_handle);
    state.file_directory_handle = directory;
    std::memcpy(state.file_directory, below, length);
    state.file_directory_length = static_cast<std::uint32_t>(length);
    return true;
}

// Makes the output file; false when it cannot be made. the_system_refused
// tells whether platform::last_error() says why.
bool make_output_file(bool& the_system_refused) {
    the_system_refused = false;
    if (!output_path_fits() || leads_outside_destination(state.entry_name)) return false;

    std::size_t length = std::strlen(state.output_path);
    if (length != 0 && state.output_path[length - 1] == '\\') return settle_empty_name() != 0;

    the_system_refused = true;
    if (state.destination_handle == platform::HFILE_ERROR)
        state.destination_handle = platform::open_directory(state.destination_as_given);
    if (state.destination_handle == platform::HFILE_ERROR) return false;

    // The part of the path below the destination.
    const char* below = state.output_path + std::strlen(state.destination_dir) + 1;
    platform::HFILE directory = state.destination_handle;
    const char* file_name = below;
    if (state.recreate_dirs != 0) {
        if (!directory_of_file(below, directory)) return false;
        file_name = std::strrchr(state.output_path, '\\') + 1;
    } else if (const char* last = std::strrchr(state.entry_name, '\\'); last != nullptr) {
        platform::wsprintf(state.output_path, sizeof state.output_path, "%s\\%s", state.destination_dir, last + 1);
        file_name = last + 1;
    }
    state.output_handle = platform::create_file_in(directory, file_name, state.output_path);
    return state.output_handle != platform::HFILE_ERROR;
}

// What was written is what the entry holds: its size and its CRC-32.
bool output_matches_entry() {
    return state.output_size == state.entry_uncompressed_size && state.output_crc32 == state.entry_crc32;
}

}  // namespace

int open_output_file() {
    bool the_system_refused = false;
    if (make_output_file(the_system_refused)) return 1;
    const int error = the_system_refused ? platform::last_error() : 0;
    if (error == platform::ERROR_EXISTING_KEPT) {
        note_entry_outcome(Outcome::skipped);
        show_existing_file_kept();
        return 0;
    }
    note_entry_outcome(Outcome::cannot_write, error);
    char reason[PATH_SIZE + 32] = "";
    if (error != 0) describe_error(error, reason, sizeof reason);
    show_file_error("Error creating file: %s", reason);
    return 0;
}

bool finish_output_file() {
    const bool whole = state.fatal_error == 0 && output_matches_entry();
    // The date goes on by handle, before the file has its name.
    if (state.set_file_dates == 1) set_file_stamp(state.output_handle, state.header.mod_time, state.header.mod_date);
    const platform::FinishResult result = platform::finish_file(
        state.output_handle, whole ? platform::FinishMode::replace : platform::FinishMode::only_if_nothing_stands);
    const int finish_error = result == platform::FinishResult::failed ? platform::last_error() : 0;
    state.output_handle = platform::HFILE_ERROR;

    char reason[PATH_SIZE + 96] = "";
    if (state.output_error != 0) describe_error(state.output_error, reason, sizeof reason);
    if (finish_error != 0) {
        char words[PATH_SIZE + 32];
        describe_error(finish_error, words, sizeof words);
        add_to_reason(reason, sizeof reason, words);
    }
    if (result == platform::FinishResult::existing_kept) add_to_reason(reason, sizeof reason, "the existing file was kept");

    // A decoder that failed or a write that came up short.
    if (state.fatal_error != 0) {
        if (state.output_error != 0) {
            note_entry_outcome(Outcome::cannot_write, state.output_error);
        } else {
            note_entry_outcome(Outcome::damaged);
        }
        show_file_error("FATAL Error with file: %s", reason);
        return false;
    }
    if (!whole) {
        note_entry_outcome(Outcome::damaged);
        show_file_error("CRC error in file: %s", reason);
    } else if (result == platform::FinishResult::failed) {
        note_entry_outcome(Outcome::cannot_write, finish_error);
        show_file_error("Error creating file: %s", reason);
    } else if (result == platform::FinishResult::existing_kept) {
        note_entry_outcome(Outcome::skipped);
        show_existing_file_kept();  // it came while the entry was decoded
    } else {
        note_entry_outcome(Outcome::done);
    }
    return true;
}

void begin_output_files() {
    state.destination_handle = platform::HFILE_ERROR;  // opened when the first file is made
    state.file_directory_handle = platform::HFILE_ERROR;
    state.file_directory_length = 0;
}

void end_output_files() {
    if (state.file_directory_handle != platform::HFILE_ERROR) platform::close_file(state.file_directory_handle);
    if (state.destination_handle != platform::HFILE_ERROR) platform::close_file(state.destination_handle);
    begin_output_files();
}

std::uint16_t set_file_stamp(std::int16_t handle, std::uint16_t time, std::uint16_t date) {
    // A date of no real day (month 0 or above 12, day 0; many writers store
    // 0 for "no date") leaves the file with the time it was written.
    unsigned month = date >> 5 & 0x0F;
    unsigned day = date & 0x1F;
    if (month == 0 || month > 12 || day == 0) return 0;
    return platform::set_file_date_time(handle, time, date);
}

}  // namespace tambrix
