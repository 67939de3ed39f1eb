// What the service families of the platform layer share among themselves and
// with the test hooks. Not for the library: it sees only host_services.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_services.h"

namespace platform::internal {

// --- Records for the test hooks (test_records.cpp) ---
// Window histories and write sizes are kept only once a test has asked for
// them: a long-running host would otherwise gather them without end.
bool recording_for_tests();
void start_recording_for_tests();

// --- Call boundaries (paths.cpp) ---
// True between begin_call() and end_call().
bool inside_call();
// Changes at every begin_call(), so a cache can tell one call from the next.
std::uint64_t call_number();

// --- Paths (paths.cpp) ---
// The system path for a library path: backslashes become slashes. Paths the
// caller gave are used as spelled.
std::string system_path(const char* library_path);
// A file of the library's own naming (the profile file) in a directory of
// this system: as spelled when it exists so, else the entry of the directory
// that matches it without regard to ASCII case, as on Windows.
std::string file_in_directory(const std::string& system_directory, const char* library_name);

// Directories reached by handle are known by their identity, which no
// spelling of their path changes.
struct DirectoryIdentity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const DirectoryIdentity&) const = default;
};
bool directory_identity(int descriptor, DirectoryIdentity& identity);
// The entry of the directory open as descriptor that name stands for without
// regard to ASCII case; empty when there is none. A directory is read once
// per call while its listing stays within the listings' budget.
std::string match_in_any_case(int descriptor, const DirectoryIdentity& identity, const std::string& name);
// True when this call's listing of the directory, already at hand, surely
// has name in no spelling: then no system call need look for it.
bool known_absent(const DirectoryIdentity& directory, std::string_view name);
// Tells the listings remembered for this call that the call made name in the
// directory, or that it made the directory itself (empty).
void learn_created_in(const DirectoryIdentity& directory, const std::string& name);
void learn_empty(const DirectoryIdentity& directory);
// The slots all listings may take together; 0 for the usual budget.
void set_listing_budget(std::size_t slots);

// --- Files (files_and_directories.cpp) ---
// The descriptor behind a file handle, -1 for a handle that is not open.
int file_descriptor(HFILE file);
int open_file_count();
// Closes the copies of what could be read only once (at each call boundary).
void forget_spooled_files();
void forget_write_records();
std::vector<std::uint32_t> write_sizes(const std::string& library_path);
std::vector<std::string> created_paths();

// --- Windows and messages (windows_and_messages.cpp) ---
void forget_windows_and_messages();
std::vector<std::string> window_history(HWND window);
void set_in_send_message(bool inside);
int queued_message_count();

// --- Memory (memory.cpp) ---
void forget_allocation_settings();
void fail_allocation(int n);
int allocation_count();
int live_block_count();
// Gives the heap blocks kept for reuse back to the system (at call end).
void release_kept_blocks();

}  // namespace platform::internal
