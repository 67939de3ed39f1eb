// The system services the library is written against: the Windows USER and
// KERNEL calls it makes, the DOS set-date service and the DOS file and
// directory operations. This layer provides them on POSIX. Nothing else in the
// library touches the system directly.
#pragma once

#include <cstdint>

namespace platform {

using HWND = std::uint16_t;
using HINSTANCE = std::uint16_t;
using HGLOBAL = std::uint16_t;
using HFILE = std::int16_t;
using UINT = std::uint16_t;
using WPARAM = std::uint16_t;
using LPARAM = std::int32_t;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT MB_OK = 0x0000;
inline constexpr int IDOK = 1;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr HFILE HFILE_ERROR = -1;

// One string resource of a module: the library's string table is made of these.
struct StringResource {
    UINT id;
    const char* text;  // Windows-1252 bytes
};

// Loading a module: records its string table and returns its instance handle.
HINSTANCE load_module(const StringResource* strings, int string_count);

// --- Windows and messages ---
bool SetWindowText(HWND window, const char* text);
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
// While on, this thread's boxes reach no host: a caller that takes result
// codes instead of boxes (the context API) turns it on for its call.
void hold_message_boxes(bool hold);
bool InSendMessage();
bool PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove);
bool GetMessage(MSG* message, HWND window, UINT first, UINT last);
bool TranslateMessage(const MSG* message);
std::int32_t DispatchMessage(const MSG* message);
void PostQuitMessage(int exit_code);

// --- Strings ---
int LoadString(HINSTANCE instance, UINT id, char* buffer, int buffer_size);
// printf-style formatting that never writes past buffer_size bytes.
int wsprintf(char* buffer, std::uint32_t buffer_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// --- Private profile files ---
UINT GetPrivateProfileInt(const char* section, const char* key, int default_value, const char* file_name);
int GetPrivateProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                            int buffer_size, const char* file_name);

// --- Global memory and the library's own heap ---
HGLOBAL GlobalAlloc(UINT flags, std::uint32_t size);
void* GlobalLock(HGLOBAL block);
bool GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // 0 on success
void* allocate_memory(std::uint32_t size);  // zero-filled; null on failure
void release_memory(void* memory);

// --- Files and directories (paths with backslashes) ---
HFILE open_file_for_reading(const char* path);
HFILE create_file(const char* path);  // create or truncate, read and write
std::int32_t read_file(HFILE file, void* buffer, std::uint32_t count);         // bytes read, -1 on failure
std::int32_t write_file(HFILE file, const void* buffer, std::uint32_t count);  // bytes written, -1 on failure
// Moves the position forward from where it is; a move past the end of the
// file is allowed. Returns 0 or -1.
int skip_file_bytes(HFILE file, std::uint64_t distance);
// Absolute positions, for the records an archive keeps at its end.
int seek_file_to(HFILE file, std::uint64_t position);  // 0 or -1
std::int64_t file_position(HFILE file);                // -1 on failure
std::int64_t file_length(HFILE file);                  // -1 on failure
void close_file(HFILE file);
// Stands for "make it the working directory": 0 when the directory exists and
// could be entered, -1 otherwise. The working directory never changes.
int enter_directory(const char* path);
int create_directory(const char* path);  // 0 or -1

// --- Below a directory, by handle ---
// The library writes below its destination one name at a time, from a handle
// on the directory above: nothing below the destination is ever reached
// through a symbolic link, and a deep path costs no more than its length.
// Below the destination a name is matched exactly as spelled. Directory
// handles are closed with close_file.
HFILE open_directory(const char* path);  // a link is followed here: the caller chose the path
// The directory name in directory; HFILE_ERROR when there is none, or only
// a link or something else.
HFILE open_subdirectory(HFILE directory, const char* name);
// Makes the directory name in directory and opens it; a directory that
// stands there already (made meanwhile by someone else) is opened instead.
// HFILE_ERROR when something else stands there, or the system refuses.
HFILE create_subdirectory(HFILE directory, const char* name);
// A new file for reading and writing that is to take the name name in
// directory: it is written under no name (or a temporary one) and takes its
// name only at finish_file, so no partial file ever stands under it. Refused
// (HFILE_ERROR) when an existing directory stands at the name, an existing
// file without any write permission (the DOS read-only attribute), a file
// this call named already (ERROR_WRITTEN_TWICE), or, while existing files are
// kept, anything (ERROR_EXISTING_KEPT). library_path is the path the library
// gives the file, for the test hooks. A file closed with close_file before
// finish_file never takes its name. The directory stays open until the file
// is finished or closed.
HFILE create_file_in(HFILE directory, const char* name, const char* library_path);
enum class FinishMode {
    replace,                 // whatever stands at the name is replaced, at once
    only_if_nothing_stands,  // what stands at the name is kept; the file is dropped
    discard,                 // the file is dropped
};
enum class FinishResult { named, existing_kept, discarded, failed };
// Names (or drops) a file from create_file_in and closes it; while existing
// files are kept, replace names it only where nothing stands. failed: the
// file could not take its name and was dropped; last_error() says why.
FinishResult finish_file(HFILE file, FinishMode mode);

// --- Errors: why the last call of this thread that failed did ---
// The system's error number, or one of the layer's own below.
inline constexpr int ERROR_WRITTEN_TWICE = -2;  // the name holds a file this call named
inline constexpr int ERROR_EXISTING_KEPT = -3;  // a file stands at the name, and existing files are kept
int last_error();
// The system's words for an error number ("No space left on device"); ""
// for the layer's own and for 0.
const char* error_text(int error);

// --- Switches of this thread's output files (tambrix_discard_output, tambrix_keep_existing_files) ---
struct OutputSwitches {
    bool discard;        // files and directories are not made, writes are dropped
    bool keep_existing;  // no file is made where one stands
};
OutputSwitches output_switches();
void set_output_switches(OutputSwitches switches);

// --- Dates: DOS function 5701h, set a file's date and time by handle; the moment DOS fields name ---
UINT set_file_date_time(HFILE file, UINT dos_time, UINT dos_date);  // 0 or an error code
// The moment DOS date and time fields name, read as local time as
// set_file_date_time reads them, in seconds since 1970 UTC; false when the
// fields name no real moment (day 0, month 13, 31 February, hour 24, second 60).
bool dos_moment_in_utc(UINT dos_time, UINT dos_date, std::int64_t& seconds);

// --- Call boundaries: what the layer remembers for one call (the files it named) ---
void begin_call();
void end_call();
// True while a call runs on this thread: a host's handler that calls in
// again would reuse the thread's record of the running call.
bool call_in_progress();
// A call that the lack of memory broke off midway: every block and file it
// still holds (those its own code lost track of too) is given back, and a
// file not yet named is dropped. Then end_call() as ever.
void abandon_call();

}  // namespace platform
