// The context API: UNZIP's call with no windows and no boxes, a selection by
// callback in place of vexa.ini, and what became of each entry as an event
// and of the whole call as a result code.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "interface/archive_handle.h"
#include "interface/call.h"
#include "interface/entry_for_host.h"
#include "state/extraction_state.h"
#include "tambrix.h"

namespace tambrix {
namespace {

// Folds an outcome into the public codes: none, done and skipped all count as success, so a call
// whose worst outcome was a kept file still returns TAMBRIX_OK.
int result_code(Outcome outcome) {
    switch (outcome) {
        case Outcome::none:
        case Outcome::done:
        case Outcome::skipped: return TAMBRIX_OK;
        case Outcome::not_supported: return TAMBRIX_NOT_SUPPORTED;
        case Outcome::damaged: return TAMBRIX_DAMAGED;
        case Outcome::cannot_write: return TAMBRIX_CANNOT_WRITE;
        case Outcome::not_zip: return TAMBRIX_NOT_ZIP;
        case Outcome::cannot_open: return TAMBRIX_CANNOT_OPEN;
        case Outcome::no_memory: return TAMBRIX_NO_MEMORY;
    }
    return TAMBRIX_OK;
}

// A name as the host sees it: '/' between directories.
void with_slashes(const char* name, char* out) {
    // Copies at most PATH_SIZE - 1 bytes so the terminator always fits in a PATH_SIZE buffer, then
    // turns each backslash into a slash: d\a.bin becomes d/a.bin.
    std::size_t length = std::min<std::size_t>(std::strlen(name), PATH_SIZE - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
    std::replace(out, out + length, '\\', '/');
}

// One tambrix_extract, as its hooks see it.
struct ExtractionCall {
    const tambrix_options& options;
    // With an index, the host's choice for each of its records, asked once
    // before the walk so that the total of the selected entries is known.
    std::vector<bool> selected;
    std::uint64_t written = 0;
    // Stays TAMBRIX_SIZE_UNKNOWN unless walk_begins finds an index to sum the selected sizes from.
    std::uint64_t total = TAMBRIX_SIZE_UNKNOWN;
};

ExtractionCall& call_of(void* context) { return *static_cast<ExtractionCall*>(context); }

// With no select callback every entry is taken; otherwise the entry is built over a stack buffer,
// so its texts last only for the callback.
bool host_selects(const ExtractionCall& call, const char* name, const CentralRecord* record, bool sizes_known) {
    if (call.options.select == nullptr) return true;
    char file_name[PATH_SIZE];
    const tambrix_entry entry = entry_for_host(name, record, sizes_known, file_name);
    return call.options.select(&entry, call.options.select_context) != 0;
}

// With an index, asks the host about every file record before extraction and sums the chosen
// sizes: files of 100 and 50 bytes, both chosen, give a total of 150. Directory records are never
// offered and stay unselected.
void walk_begins(void* context) {
    ExtractionCall& call = call_of(context);
    if (!state.directory_is_index) return;
    call.total = 0;
    call.selected.assign(state.directory_record_count, false);
    char name[PATH_SIZE];
    for (std::uint64_t i = 0; i < state.directory_record_count; ++i) {
        const CentralRecord& record = state.directory_records[i];
        if (is_directory_record(record)) continue;
        copy_record_name(record, name);
        // The record's sizes are taken into the state before the host is asked about it.
        take_recorded_sizes(record);
        if (!host_selects(call, name, &record, true)) continue;
        call.selected[i] = true;
        call.total += record.uncompressed_size;
    }
}

bool select_entry(const CentralRecord* record, const char* name, void* context) {
    const ExtractionCall& call = call_of(context);
    if (record != nullptr) {
        // A record's position in state.directory_records indexes the choices; an index past the
        // vector, as when walk_begins found no index and left it empty, means not selected.
        auto index = static_cast<std::size_t>(record - state.directory_records);
        return index < call.selected.size() && call.selected[index];
    }
    // Without a record the host is asked as the walk reaches the entry, with the local name in
    // slashes.
    char stored_name[PATH_SIZE];
    with_slashes(name, stored_name);
    return host_selects(call, stored_name, nullptr, state.entry_sizes_known);
}

void output_written(std::uint32_t count, void* context) {
    ExtractionCall& call = call_of(context);
    call.written += count;
    // Progress gets the running sum, not this write's count: writes of 4096 and 100 bytes report
    // 4096 and then 4196.
    if (call.options.progress != nullptr) call.options.progress(call.written, call.total, call.options.progress_context);
}

void entry_settled(void* context) {
    const ExtractionCall& call = call_of(context);
    // Recorded before the event check so the call's result counts every entry even when no event
    // callback is set.
    note_call_outcome(state.entry_outcome);
    if (call.options.event == nullptr) return;
    char name[PATH_SIZE];
    with_slashes(state.entry_name, name);
    const int result = result_code(state.entry_outcome);
    // Only done and skipped have their own kinds; any other outcome is reported as failed, with
    // result carrying its code.
    const int kind = state.entry_outcome == Outcome::done      ? TAMBRIX_EVENT_DONE
                     : state.entry_outcome == Outcome::skipped ? TAMBRIX_EVENT_SKIPPED
                                                               : TAMBRIX_EVENT_FAILED;
    const tambrix_event event{kind, result, name, state.entry_system_error};
    call.options.event(&event, call.options.event_context);
}

// For the length of one call: the hooks in the state, no boxes for the
// host, and the output switches the options ask for; then as they were.
class HooksInPlace {
public:
    // Saves the output switches, then applies test_only as discarding output and keep_existing as
    // keeping files; call_outcome is reset so an earlier call's outcome cannot leak into this one.
    HooksInPlace(const CallHooks& hooks, const tambrix_options& options) : saved_(platform::output_switches()) {
        platform::set_output_switches({options.test_only != 0, options.keep_existing != 0});
        platform::hold_message_boxes(true);
        state.hooks = &hooks;
        state.call_outcome = Outcome::none;
    }
    // Undoes the constructor in reverse order on any exit from tambrix_extract.
    ~HooksInPlace() {
        state.hooks = nullptr;
        platform::hold_message_boxes(false);
        platform::set_output_switches(saved_);
    }
    HooksInPlace(const HooksInPlace&) = delete;
    HooksInPlace& operator=(const HooksInPlace&) = delete;

private:
    platform::OutputSwitches saved_;
};

}  // namespace
}  // namespace tambrix

using namespace tambrix;

extern "C" unsigned tambrix_version_number(void) {
    return TAMBRIX_VERSION_NUMBER;
}

extern "C" const char* tambrix_strerror(int code) {
    switch (code) {
        case TAMBRIX_OK: return "success";
        case TAMBRIX_CANNOT_OPEN: return "cannot open the archive";
        case TAMBRIX_NOT_ZIP: return "not a ZIP archive";
        case TAMBRIX_DAMAGED: return "the archive is damaged";
        case TAMBRIX_NOT_SUPPORTED: return "compression method or encryption not supported";
        case TAMBRIX_WRONG_PASSWORD: return "wrong password";
        case TAMBRIX_CANNOT_WRITE: return "cannot write the output";
        case TAMBRIX_NO_MEMORY: return "out of memory";
        case TAMBRIX_CANCELLED: return "cancelled";
        case TAMBRIX_BUSY: return "a call is already running on this thread";
        case TAMBRIX_INVALID_ARGUMENT: return "invalid argument";
        default: return "unknown result code";
    }
}

extern "C" int tambrix_open(const char* path, tambrix_archive** archive) {
    // *archive is cleared before the path and busy checks, so every later failure leaves it NULL.
    if (archive == nullptr) return TAMBRIX_INVALID_ARGUMENT;
    *archive = nullptr;
    if (path == nullptr) return TAMBRIX_INVALID_ARGUMENT;
    if (platform::call_in_progress()) return TAMBRIX_BUSY;
    // begin_call marks this thread busy; every path below reaches end_call, after
    // forget_archive_records.
    platform::begin_call();
    int result = TAMBRIX_CANNOT_OPEN;
    try {
        platform::HFILE file = platform::open_file_for_reading(path);
        if (file != platform::HFILE_ERROR) {
            result = find_first_header(file) ? TAMBRIX_OK : TAMBRIX_NOT_ZIP;
            platform::close_file(file);
        }
        if (result == TAMBRIX_OK) *archive = new tambrix_archive{path};
    } catch (const std::bad_alloc&) {
        platform::abandon_call();
        result = TAMBRIX_NO_MEMORY;
    }
    forget_archive_records();
    platform::end_call();
    return result;
}

extern "C" void tambrix_close(tambrix_archive* archive) {
    // Deleting a null pointer does nothing, so NULL is allowed.
    delete archive;
}

extern "C" void tambrix_options_init(tambrix_options* options) {
    if (options == nullptr) return;
    *options = tambrix_options{};
    options->language = 1;
}

extern "C" int tambrix_extract(tambrix_archive* archive, const char* destination, const tambrix_options* options) {
    if (archive == nullptr || destination == nullptr) return TAMBRIX_INVALID_ARGUMENT;
    // From a callback of the call running on this thread: refused, untouched.
    if (platform::call_in_progress()) return TAMBRIX_BUSY;
    // Declared at function scope so options may point at it for the rest of the call.
    tambrix_options defaults;
    if (options == nullptr) {
        tambrix_options_init(&defaults);
        options = &defaults;
    }
    // call is built before the hooks that point at it and outlives the HooksInPlace that installs
    // them.
    ExtractionCall call{*options, {}};
    const CallHooks hooks{walk_begins, select_entry, output_written, entry_settled, &call};
    const HooksInPlace in_place(hooks, *options);
    // Any language outside 1 to 5 becomes English.
    const auto language = static_cast<std::int16_t>(options->language >= 1 && options->language <= 5 ? options->language : 1);
    // extract_all is always 1 because selection goes through select_entry; no_dates and flat
    // invert into set_file_dates and recreate_dirs, and both windows are 0, no window.
    run_unzip_call(archive->path.c_str(), destination, 1, options->no_dates != 0 ? 0 : 1, options->flat != 0 ? 0 : 1, 0,
                   0, language);
    return result_code(state.call_outcome);
}
