// What the service families of the platform layer share among themselves and
// with the test hooks. Not for the library: it sees only host_services.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_services.h"

namespace platform::internal {

// --- Records for the test hooks (test_hooks.cpp) ---
// Window histories and write sizes are kept only once a test has asked for
// them: a long-running host would otherwise gather them without end.
bool recording_for_tests();

// --- Call boundaries (paths.cpp) ---
// True between begin_call() and end_call().
bool inside_call();
// Changes at every begin_call(), so a cache can tell one call from the next.
std::uint64_t call_number();

// --- Paths (paths.cpp) ---
// The system path for a library path: backslashes become slashes and each
// component is matched as a Windows file system would (see the file).
std::string resolve_path(const char* library_path);
// The same for a library path relative to a directory of this system (one
// that is used as it is spelled); an absolute library path ignores it.
std::string resolve_path_in(const std::string& system_directory, const char* library_path);
// Tells the directory listings remembered for this call that the call made
// system_path (a file, or a directory).
void learn_created(const std::string& system_path, bool is_directory);

// --- Files (files_and_directories.cpp) ---
// The descriptor behind a file handle, -1 for a handle that is not open.
int file_descriptor(HFILE file);
int open_file_count();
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

}  // namespace platform::internal
