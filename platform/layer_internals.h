// What the service families of the platform layer share among themselves and
// with the test hooks. Not for the library: it sees only host_services.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_services.h"

namespace platform::internal {

// A T of the thread's own, made when first asked for and given back on
// demand. A thread_local with a destructor would keep the library loaded
// until its thread ends, where dlclose must be able to unload it; this one
// holds a pointer only. Meant to be thread_local.
template <typename T>
class PerThread {
public:
    T& get() {
        if (object_ == nullptr) object_ = new T();  // std::bad_alloc reaches the entry point
        return *object_;
    }
    bool made() const { return object_ != nullptr; }
    void release() {
        delete object_;
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// Gives back the tables of this thread's calls that hold nothing (at call end).
void release_empty_file_tables();
void release_empty_memory_tables();
void release_profile_cache();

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

// --- Errors (files_and_directories.cpp) ---
// Records why a call failed, for last_error(); returns HFILE_ERROR.
HFILE fail(int error);

// --- Temporary names (temporary_names.cpp) ---
// Names of temporary files in fixed slots, so that a signal handler can
// remove them with nothing but unlinkat. A slot holds a fresh name
// ".tambrix-XXXXXX" in the directory open as directory_descriptor, which
// must stay open until the slot is released; -1 when every slot is taken.
int reserve_temporary_name(int directory_descriptor);
const char* temporary_name(int slot);
void release_temporary_name(int slot);
// Makes a new empty file of a temporary name in the directory: its
// descriptor (and its slot in slot), or -1 with errno set.
int create_named_temporary(int directory_descriptor, int& slot);

// --- Files (files_and_directories.cpp) ---
// The descriptor behind a file handle, -1 for a handle that is not open.
int file_descriptor(HFILE file);
int open_file_count();
// Closes the copies of what could be read only once (at each call boundary).
void forget_spooled_files();
// Forgets the files named during the call (at each call boundary).
void forget_named_files();
void forget_write_records();
std::vector<std::uint32_t> write_sizes(const std::string& library_path);
std::vector<std::string> created_paths();
void force_named_temporaries(bool force);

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
// Frees every block of the heap and every global block still held.
void release_every_block();
// Closes every file still open; output files not yet named are dropped.
void close_every_file();

}  // namespace platform::internal
