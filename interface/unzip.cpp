// The library's face to its host: loading, the exported UNZIP, and the
// buffers of one call.
#include <cstring>
#include <new>

#include "archive/archive.h"
#include "interface/call.h"
#include "tambrix.h"
#include "state/extraction_state.h"
#include "reporting/message_catalogue.h"
#include "reporting/status.h"

namespace tambrix {

thread_local constinit ExtractionState state{};

int library_start(platform::HINSTANCE instance) {
    state.instance_handle = instance;
    return 1;
}

namespace {

// The system loads the library once, before its first call.
void load_library_once() {
    static const bool loaded = library_start(platform::load_module(STRING_TABLE, STRING_TABLE_SIZE)) == 1;
    (void)loaded;
}

// Copies a path argument; false when it does not fit (the field keeps its
// first bytes, for messages only).
bool copy_path_argument(char* field, const char* argument) {
    const char* text = argument != nullptr ? argument : "";
    std::size_t length = std::strlen(text);
    std::size_t kept = length < PATH_SIZE ? length : PATH_SIZE - 1;
    std::memcpy(field, text, kept);
    field[kept] = '\0';
    return length < PATH_SIZE;
}

void lower_case_ascii(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

void make_sure_destination_exists() {
    if (!state.paths_fit) return;
    if (platform::enter_directory(state.destination_as_given) != 0) platform::create_directory(state.destination_as_given);
}

void show_out_of_memory() {
    note_call_outcome(Outcome::no_memory);
    platform::MessageBox(0, localized_text(TEXT_OUT_OF_MEMORY), "Error", platform::MB_OK);
}

int run_extraction() {
    state.fatal_error = 0;
    state.work_area_handle = platform::GlobalAlloc(platform::GMEM_MOVEABLE | platform::GMEM_ZEROINIT, WORK_AREA_SIZE);
    if (state.work_area_handle != 0) {
        state.work_area = static_cast<std::uint8_t*>(platform::GlobalLock(state.work_area_handle));
        state.input_buffer = static_cast<std::uint8_t*>(platform::allocate_memory(IO_BUFFER_SIZE));
        if (state.input_buffer != nullptr)
            state.output_buffer = static_cast<std::uint8_t*>(platform::allocate_memory(IO_BUFFER_SIZE));
    }
    if (state.work_area == nullptr || state.input_buffer == nullptr || state.output_buffer == nullptr) {
        show_out_of_memory();
        return 0;
    }
    state.output_next = state.output_buffer;
    state.output_fill = 0;
    state.input_next = state.input_buffer;
    state.input_left = 0;
    if (take_census() != 0) {
        extract_entries();
        show_status(localized_text(TEXT_DONE));
    }
    return 0;
}

// Releases what this call obtained, and only that.
void release_call_memory() {
    forget_archive_records();
    if (state.work_area_handle != 0) {
        platform::GlobalUnlock(state.work_area_handle);
        platform::GlobalFree(state.work_area_handle);
        state.work_area_handle = 0;
        state.work_area = nullptr;
    }
    if (state.list_handle != 0) {
        platform::GlobalFree(state.list_handle);
        state.list_handle = 0;
    }
    platform::release_memory(state.input_buffer);
    state.input_buffer = state.input_next = nullptr;
    platform::release_memory(state.output_buffer);
    state.output_buffer = state.output_next = nullptr;
}

// The files a call that ran out of memory midway may still hold open.
void close_call_files() {
    platform::close_file(state.output_handle);
    platform::close_file(state.archive_handle);
    state.output_handle = state.archive_handle = platform::HFILE_ERROR;
    end_output_files();
}

void extract_archive(const char* archive_path, const char* destination_dir, std::uint16_t extract_all,
                     std::uint16_t set_file_dates, std::uint16_t recreate_dirs, tambrix_window title_window,
                     tambrix_window status_window, std::int16_t language) {
    state.language = language >= 1 ? language : 1;
    state.status_window = status_window;
    bool archive_fits = copy_path_argument(state.archive_path, archive_path);
    bool destination_fits = copy_path_argument(state.destination_dir, destination_dir);
    state.paths_fit = archive_fits && destination_fits;
    std::size_t length = std::strlen(state.destination_dir);
    if (length != 0 && state.destination_dir[length - 1] == '\\') state.destination_dir[length - 1] = '\0';
    // The texts show the paths lower-cased; the files are opened and made as spelled.
    std::memcpy(state.destination_as_given, state.destination_dir, PATH_SIZE);
    lower_case_ascii(state.destination_dir);
    make_sure_destination_exists();

    state.extract_all = static_cast<std::int16_t>(extract_all);
    state.set_file_dates = static_cast<std::int16_t>(set_file_dates);
    state.recreate_dirs = static_cast<std::int16_t>(recreate_dirs);

    std::memcpy(state.archive_path_as_given, state.archive_path, PATH_SIZE);
    lower_case_ascii(state.archive_path);
    char title[PATH_SIZE + 16];
    platform::wsprintf(title, sizeof title, "UnZipping->%s", state.archive_path);
    platform::SetWindowText(title_window, title);
    pump_messages();

    run_extraction();
}

void show_call_done(tambrix_window title_window) {
    const char* done = localized_text(TEXT_TITLE_DONE);
    platform::SetWindowText(title_window, done != nullptr ? done : "");
    platform::SetWindowText(state.status_window, "");
}

}  // namespace

// The library allocates through the platform layer, which reports failure
// by value; only the standard containers behind it throw, and no exception
// may reach a C host.
void run_unzip_call(const char* archive_path, const char* destination_dir, std::uint16_t extract_all,
                    std::uint16_t set_file_dates, std::uint16_t recreate_dirs, tambrix_window title_window,
                    tambrix_window status_window, std::int16_t language) {
    platform::begin_call();
    try {
        load_library_once();
        extract_archive(archive_path, destination_dir, extract_all, set_file_dates, recreate_dirs, title_window,
                        status_window, language);
    } catch (const std::bad_alloc&) {
        show_out_of_memory();
        close_call_files();
        platform::abandon_call();
    }
    release_call_memory();
    try {
        show_call_done(title_window);
    } catch (const std::bad_alloc&) {
        // The windows keep the texts they had.
    }
    platform::end_call();
}

}  // namespace tambrix

using namespace tambrix;

extern "C" std::uint16_t UNZIP(const char* archive_path, const char* destination_dir, std::uint16_t extract_all,
                               std::uint16_t /*reserved_flag*/, std::uint16_t set_file_dates,
                               std::uint16_t recreate_dirs, tambrix_window title_window,
                               tambrix_window status_window, std::int16_t language) {
    // Called again from a handler of the running call: refused, untouched.
    if (platform::call_in_progress()) return 1;
    run_unzip_call(archive_path, destination_dir, extract_all, set_file_dates, recreate_dirs, title_window,
                   status_window, language);
    return 1;
}

extern "C" std::int16_t WEP(std::int16_t /*reserved*/) {
    return 1;
}
