// Files and directories, DOS style: small integer handles over the system's
// descriptors, whole-count reads and writes, and the DOS read-only attribute.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_set>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/layer_internals.h"
#include "tambrix.h"

namespace platform {
namespace {

// What a file opened for reading holds from start on, read in one system
// call; a read that lies in it costs none. The window grows while what it
// brings is read and shrinks while it is skipped (a census reads only the
// headers), so it never reads much that nobody uses.
struct ReadAhead {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t start = 0;
    std::uint32_t fill = 0;
    std::uint32_t used = 0;  // of fill, by the reads it served
    std::uint32_t size = 0;  // what the next fill asks for
};

constexpr std::uint32_t SMALLEST_WINDOW = 512;
constexpr std::uint32_t LARGEST_WINDOW = 32768;
// A read this large goes to the system whole: one more copy would cost more
// than the call it saves.
constexpr std::uint32_t LARGEST_WINDOWED_READ = 8192;

struct OpenFile {
    int descriptor = -1;  // -1: an output file that goes nowhere
    std::string library_path;
    bool record_writes = false;  // made by create_file: its writes are recorded for tests
    // A file of create_file_in until finish_file names it: a descriptor of
    // its own on the directory, the name it is to take, and the slot of its
    // temporary name (-1: it has none, being unnamed).
    int pending_directory = -1;
    std::string pending_name;
    int temporary_slot = -1;
    bool something_stood = false;  // at the name when the file was made
    // A file opened for reading is always a regular file (what is not is
    // spooled into one), so the layer keeps its position itself and reads
    // at it: moving costs no system call.
    bool keeps_position = false;
    std::uint64_t position = 0;
    // Small reads of such a file (headers, names, the data of small
    // entries) are served from a window read ahead of them.
    ReadAhead ahead{};
};

// DOS gives handles 0 to 4 to the standard devices; files start at 5.
constexpr HFILE FIRST_FILE_HANDLE = 5;
thread_local HFILE last_file_handle = FIRST_FILE_HANDLE - 1;

// Write sizes by the path the library gave, for the test hooks (which run
// their calls on one thread).
std::map<std::string, std::vector<std::uint32_t>> write_records;
std::vector<std::string> created_records;  // system paths, in the order they were made

// tambrix_discard_output: output files and directories are not made; their
// writes are counted as done and dropped.
thread_local bool discard_output = false;
// tambrix_keep_existing_files: no output file is made where a file stands.
thread_local bool keep_existing = false;
// For the tests: the way of file systems without unnamed files.
thread_local bool named_temporaries_forced = false;

// Why the last failed call of this thread failed.
thread_local int recorded_error = 0;

// The files named during the call, by identity: a second entry that comes to
// one of them (the same name twice, or names the file system holds for one)
// must not replace the first.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};
struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& identity) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(identity.inode) * 31u + identity.device);
    }
};

// Copies of what could be read only once (a pipe, a terminal, a device), by
// the path they were read from, for the rest of the call: the library opens
// its archive once to count and again to extract.
using SpooledFiles = std::map<std::string, int>;

// Files, like everything else a call holds, belong to the thread that runs
// the call: two calls on two threads share none of them.
struct FileTables {
    std::map<HFILE, OpenFile> open_files;
    std::unordered_set<FileIdentity, FileIdentityHash> named_files;
    SpooledFiles spooled_files;
};
thread_local internal::PerThread<FileTables> file_tables;

std::map<HFILE, OpenFile>& open_files() { return file_tables.get().open_files; }
std::unordered_set<FileIdentity, FileIdentityHash>& named_files() { return file_tables.get().named_files; }
SpooledFiles& spooled_files() { return file_tables.get().spooled_files; }

constexpr std::uint32_t LARGEST_COUNT = std::numeric_limits<std::int32_t>::max();

OpenFile* find_file(HFILE handle) {
    auto found = open_files().find(handle);
    return found == open_files().end() ? nullptr : &found->second;
}

// Copies what the window holds at the file's position, up to count bytes.
std::uint32_t read_from_window(OpenFile& open, std::uint8_t* bytes, std::uint32_t count) {
    ReadAhead& ahead = open.ahead;
    if (open.position < ahead.start || open.position >= ahead.start + ahead.fill) return 0;
    const auto offset = static_cast<std::uint32_t>(open.position - ahead.start);
    const std::uint32_t taken = std::min(count, ahead.fill - offset);
    std::memcpy(bytes, ahead.bytes.get() + offset, taken);
    ahead.used += taken;
    return taken;
}

// Reads the window anew from position; false when nothing came (the end of
// the file, or a failure the caller's own read will meet).
bool fill_window(OpenFile& open, std::uint64_t position) {
    ReadAhead& ahead = open.ahead;
    if (!ahead.bytes) {
        ahead.bytes = std::make_unique<std::uint8_t[]>(LARGEST_WINDOW);
        ahead.size = SMALLEST_WINDOW * 8;
    } else if (ahead.used * 2 >= ahead.fill) {
        ahead.size = std::min(ahead.size * 2, LARGEST_WINDOW);
    } else {
        ahead.size = std::max(ahead.size / 2, SMALLEST_WINDOW);
    }
    ahead.start = position;
    ahead.fill = 0;
    ahead.used = 0;
    while (ahead.fill < ahead.size) {
        const ssize_t got = ::pread(open.descriptor, ahead.bytes.get() + ahead.fill, ahead.size - ahead.fill,
                                    static_cast<off_t>(position + ahead.fill));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ahead.fill += static_cast<std::uint32_t>(got);
    }
    return ahead.fill > 0;
}

// For the tests: where a name made in a directory handle really landed.
void record_creation(int directory_descriptor, const std::string& name) {
    if (!internal::recording_for_tests()) return;
    char directory[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(directory_descriptor);
    const ssize_t length = ::readlink(link.c_str(), directory, sizeof directory - 1);
    if (length <= 0) return;
    created_records.push_back(std::string(directory, static_cast<std::size_t>(length)) + "/" + name);
}

// A pending file that never took its name leaves nothing behind.
void drop_temporary(OpenFile& file) {
    if (file.pending_directory < 0) return;
    if (file.temporary_slot >= 0) ::unlinkat(file.pending_directory, internal::temporary_name(file.temporary_slot), 0);
    internal::release_temporary_name(file.temporary_slot);
    file.temporary_slot = -1;
    file.pending_directory = -1;
}

// Handles go round 5 to 32767, skipping those in use; -1 when all are.
HFILE add_file(int descriptor, const char* library_path, bool record_writes) {
    for (int tries = 0; tries < std::numeric_limits<HFILE>::max(); ++tries) {
        last_file_handle = last_file_handle == std::numeric_limits<HFILE>::max()
                               ? FIRST_FILE_HANDLE
                               : static_cast<HFILE>(last_file_handle + 1);
        if (open_files().find(last_file_handle) == open_files().end()) {
            OpenFile& file = open_files()[last_file_handle];
            file.descriptor = descriptor;
            file.library_path = library_path != nullptr ? library_path : "";
            file.record_writes = record_writes;
            return last_file_handle;
        }
    }
    if (descriptor >= 0) ::close(descriptor);
    return HFILE_ERROR;
}

// O_PATH: a directory is only ever a place to look up names in. O_NOFOLLOW
// with O_DIRECTORY refuses a link, whatever it points to.
constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;


bool write_all(int descriptor, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// Reads source to its end into a temporary file that has no name (or loses
// it at once), in $TMPDIR; returns the file's descriptor at position 0, or
// -1. Nothing stays on disk once it is closed.
int spool(int source) {
    const char* from_environment = std::getenv("TMPDIR");
    const std::string directory = from_environment != nullptr && *from_environment != '\0' ? from_environment : "/tmp";
    int copy = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copy < 0) {
        std::string pattern = directory + "/tambrix-XXXXXX";
        copy = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (copy < 0) return -1;
        ::unlink(pattern.c_str());
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got < 0 || !write_all(copy, buffer.data(), static_cast<std::size_t>(got))) {
            ::close(copy);
            return -1;
        }
    }
    if (::lseek(copy, 0, SEEK_SET) != 0) {
        ::close(copy);
        return -1;
    }
    return copy;
}

HFILE add_reading_file(int descriptor, const char* library_path) {
    const HFILE handle = add_file(descriptor, library_path, false);
    if (handle != HFILE_ERROR) open_files()[handle].keeps_position = true;
    return handle;
}

// A descriptor of its own (its own position) on a spooled copy.
int reopen_spooled(int copy) {
    const std::string own = "/proc/self/fd/" + std::to_string(copy);
    const int descriptor = ::open(own.c_str(), O_RDONLY | O_CLOEXEC);
    return descriptor >= 0 ? descriptor : ::fcntl(copy, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

// A DOS file can always be read again and moved in. What can be read only
// once is read whole, once per call, into a temporary file that stands for it.
HFILE open_file_for_reading(const char* library_path) {
    const std::string path = internal::system_path(library_path);
    if (auto spooled = spooled_files().find(path); spooled != spooled_files().end()) {
        const int descriptor = reopen_spooled(spooled->second);
        return descriptor < 0 ? HFILE_ERROR : add_reading_file(descriptor, library_path);
    }
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return internal::fail(errno);
    // The system opens a directory for reading; DOS does not.
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return internal::fail(EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        const int copy = spool(descriptor);
        ::close(descriptor);
        if (copy < 0) return internal::fail(errno);
        descriptor = copy;
        if (internal::inside_call()) {
            descriptor = reopen_spooled(copy);
            spooled_files().emplace(path, copy);
            if (descriptor < 0) return HFILE_ERROR;
        }
    }
    return add_reading_file(descriptor, library_path);
}

HFILE create_file(const char* library_path) {
    if (discard_output) return add_file(-1, library_path, true);
    const std::string path = internal::system_path(library_path);
    struct stat existing {};
    const bool existed = ::stat(path.c_str(), &existing) == 0;
    // A file without any write permission is what the DOS read-only
    // attribute became; DOS refuses to create over it, whoever asks. root
    // could open it for writing here, so the layer refuses on its behalf.
    if (existed && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return HFILE_ERROR;
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return internal::fail(errno);
    if (!existed && internal::recording_for_tests()) created_records.push_back(path);
    const HFILE handle = add_file(descriptor, library_path, true);
    if (handle != HFILE_ERROR && internal::recording_for_tests()) write_records[library_path != nullptr ? library_path : ""];
    return handle;
}

// Reads until count bytes have come, the file ends, or the system fails;
// an interrupted read is simply retried. Bytes that came before a failure
// are still reported: they are in the buffer.
std::int32_t read_file(HFILE file, void* buffer, std::uint32_t count) {
    OpenFile* open = find_file(file);
    if (open == nullptr || (buffer == nullptr && count != 0)) return -1;
    if (count > LARGEST_COUNT) count = LARGEST_COUNT;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    if (open->keeps_position) {
        done = read_from_window(*open, bytes, count);
        if (done < count && count - done <= LARGEST_WINDOWED_READ && fill_window(*open, open->position + done))
            done += read_from_window(*open, bytes + done, count - done);
    }
    while (done < count) {
        const ssize_t got =
            open->keeps_position
                ? ::pread(open->descriptor, bytes + done, count - done, static_cast<off_t>(open->position + done))
                : ::read(open->descriptor, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0 && done == 0) return -1;
            break;
        }
        done += static_cast<std::uint32_t>(got);
    }
    if (open->keeps_position) open->position += done;
    return static_cast<std::int32_t>(done);
}

// Writes the whole count unless the system fails (a full disk, say): then
// the result is short, or -1 when nothing was written, so the caller sees it.
std::int32_t write_file(HFILE file, const void* buffer, std::uint32_t count) {
    OpenFile* open = find_file(file);
    if (open == nullptr || (buffer == nullptr && count != 0)) return -1;
    if (open->record_writes && internal::recording_for_tests()) write_records[open->library_path].push_back(count);
    if (count > LARGEST_COUNT) count = LARGEST_COUNT;
    if (open->descriptor < 0) return static_cast<std::int32_t>(count);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(open->descriptor, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            internal::fail(put < 0 ? errno : ENOSPC);
            return done > 0 ? static_cast<std::int32_t>(done) : -1;
        }
        done += static_cast<std::uint32_t>(put);
    }
    return static_cast<std::int32_t>(done);
}

// The distance is unsigned, so a large one never moves backwards. Moving
// past the end is allowed, as on DOS; a distance beyond what an offset can
// hold stops at the largest offset.
int skip_file_bytes(HFILE file, std::uint64_t distance) {
    OpenFile* open = find_file(file);
    if (open == nullptr) return -1;
    std::uint64_t here = open->position;
    if (!open->keeps_position) {
        const off_t current = ::lseek(open->descriptor, 0, SEEK_CUR);
        if (current < 0) return -1;
        here = static_cast<std::uint64_t>(current);
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    const std::uint64_t target = distance > largest - here ? largest : here + distance;
    if (open->keeps_position) {
        open->position = target;
        return 0;
    }
    return ::lseek(open->descriptor, static_cast<off_t>(target), SEEK_SET) < 0 ? -1 : 0;
}

int seek_file_to(HFILE file, std::uint64_t position) {
    OpenFile* open = find_file(file);
    if (open == nullptr || position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    if (open->keeps_position) {
        open->position = position;
        return 0;
    }
    return ::lseek(open->descriptor, static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t file_position(HFILE file) {
    const OpenFile* open = find_file(file);
    if (open == nullptr) return -1;
    if (open->keeps_position) return static_cast<std::int64_t>(open->position);
    return ::lseek(open->descriptor, 0, SEEK_CUR);
}

std::int64_t file_length(HFILE file) {
    const OpenFile* open = find_file(file);
    struct stat status {};
    if (open == nullptr || fstat(open->descriptor, &status) != 0) return -1;
    return status.st_size;
}

void close_file(HFILE file) {
    auto found = open_files().find(file);
    if (found == open_files().end()) return;
    drop_temporary(found->second);
    if (found->second.descriptor >= 0) ::close(found->second.descriptor);
    open_files().erase(found);
}

// The library asks to make a directory its working directory only to learn
// whether it could; the answer is given without changing it.
int enter_directory(const char* library_path) {
    const std::string path = internal::system_path(library_path);
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return -1;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : -1;
}

int create_directory(const char* library_path) {
    if (discard_output) return 0;
    const std::string path = internal::system_path(library_path);
    if (::mkdir(path.c_str(), 0777) != 0) return -1;
    if (internal::recording_for_tests()) created_records.push_back(path);
    return 0;
}

HFILE open_directory(const char* library_path) {
    if (discard_output) return add_file(-1, library_path, false);
    const std::string path = internal::system_path(library_path);
    const int descriptor = ::open(path.c_str(), DIRECTORY_FLAGS);
    return descriptor < 0 ? internal::fail(errno) : add_file(descriptor, library_path, false);
}

HFILE open_subdirectory(HFILE directory, const char* name) {
    // Discarded output has no directories to look in: every one is there.
    if (discard_output) return add_file(-1, nullptr, false);
    OpenFile* parent = find_file(directory);
    if (parent == nullptr || name == nullptr) return internal::fail(EBADF);
    const int descriptor = ::openat(parent->descriptor, name, DIRECTORY_FLAGS | O_NOFOLLOW);
    return descriptor < 0 ? internal::fail(errno) : add_file(descriptor, nullptr, false);
}

HFILE create_subdirectory(HFILE directory, const char* name) {
    OpenFile* parent = find_file(directory);
    if (parent == nullptr || name == nullptr) return internal::fail(EBADF);
    const bool made = ::mkdirat(parent->descriptor, name, 0777) == 0;
    if (!made && errno != EEXIST) return internal::fail(errno);
    if (made) record_creation(parent->descriptor, name);
    const int descriptor = ::openat(parent->descriptor, name, DIRECTORY_FLAGS | O_NOFOLLOW);
    return descriptor < 0 ? internal::fail(errno) : add_file(descriptor, nullptr, false);
}

// What stands at the name decides whether a file may be made for it; the
// checks are made again, atomically, when the file takes its name.
int refusal_of_existing(const struct stat& existing) {
    if (S_ISDIR(existing.st_mode)) return EISDIR;
    if (named_files().contains(FileIdentity{existing.st_dev, existing.st_ino})) return ERROR_WRITTEN_TWICE;
    if (keep_existing) return ERROR_EXISTING_KEPT;
    // The read-only attribute, as create_file has it; a link's own mode says nothing.
    if (!S_ISLNK(existing.st_mode) && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return 0;
}

// An unnamed file is given its name through /proc/self/fd: without /proc
// (some containers) output files take temporary names instead.
namespace {
bool unnamed_files_can_be_named() {
    static const bool proc_mounted = ::access("/proc/self/fd", X_OK) == 0;
    return proc_mounted;
}
}  // namespace

// The file is written unnamed where the file system allows it (O_TMPFILE),
// else under a temporary name of its own made with O_EXCL: either way no
// write goes through a link or into another name of a file, and nothing
// partial ever stands under the final name, not even after a crash.
HFILE create_file_in(HFILE directory, const char* name, const char* library_path) {
    if (discard_output) return add_file(-1, library_path, true);
    OpenFile* parent = find_file(directory);
    if (parent == nullptr || name == nullptr) return internal::fail(EBADF);
    struct stat existing {};
    const bool something_stood = ::fstatat(parent->descriptor, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!something_stood && errno != ENOENT) return internal::fail(errno);
    if (something_stood) {
        if (const int refusal = refusal_of_existing(existing); refusal != 0) return internal::fail(refusal);
    }
    const int own_directory = parent->descriptor;
    int slot = -1;
    // A file that replaces another is swapped in under a temporary name; it
    // might as well be written under one, which spares giving it a name twice.
    const bool unnamed = !named_temporaries_forced && !something_stood && unnamed_files_can_be_named();
    int descriptor = unnamed ? ::openat(own_directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : -1;
    if (descriptor < 0 && (!unnamed || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        descriptor = internal::create_named_temporary(own_directory, slot);
    if (descriptor < 0) return internal::fail(errno);
    const HFILE handle = add_file(descriptor, library_path, true);
    OpenFile* made = find_file(handle);
    if (made == nullptr) {
        if (slot >= 0) ::unlinkat(own_directory, internal::temporary_name(slot), 0);
        internal::release_temporary_name(slot);
        return internal::fail(EMFILE);
    }
    made->pending_directory = own_directory;
    made->pending_name = name;
    made->temporary_slot = slot;
    made->something_stood = something_stood;
    if (internal::recording_for_tests()) write_records[library_path != nullptr ? library_path : ""];
    return handle;
}

namespace {

// Gives an unnamed file (O_TMPFILE) the name name; false with errno.
bool link_unnamed(int descriptor, int directory, const char* name) {
    char own_path[32];
    std::snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", descriptor);
    return ::linkat(AT_FDCWD, own_path, directory, name, AT_SYMLINK_FOLLOW) == 0;
}

// Puts the file at temporary in place of what stands at name, in one step.
// The two names are exchanged and the old file's goes: ext4 writes out at
// once a file renamed over another (for programs that replace files without
// syncing them), which would cost every replaced file a trip to the disk.
// A directory that came to the name meanwhile is put back and refused.
bool swap_in(int directory, const char* temporary, const char* name) {
    if (::renameat2(directory, temporary, directory, name, RENAME_EXCHANGE) != 0) {
        // Nothing stands there any longer, or the file system cannot exchange.
        if (errno != ENOENT && errno != EINVAL) return false;
        return ::renameat(directory, temporary, directory, name) == 0;
    }
    if (::unlinkat(directory, temporary, 0) == 0) return true;
    const int error = errno;
    ::renameat2(directory, temporary, directory, name, RENAME_EXCHANGE);
    errno = error;
    return false;
}

// Puts the pending file in place of whatever stands at its name, in one
// step: an unnamed one first gets a temporary name to swap in.
bool replace_at_name(OpenFile& file) {
    const int directory = file.pending_directory;
    if (file.temporary_slot < 0) {
        if (!file.something_stood && link_unnamed(file.descriptor, directory, file.pending_name.c_str())) return true;
        if (!file.something_stood && errno != EEXIST) return false;
        for (int tries = 0; file.temporary_slot < 0 && tries < 100; ++tries) {
            const int slot = internal::reserve_temporary_name(directory);
            if (slot < 0) {
                errno = EMFILE;
                return false;
            }
            file.temporary_slot = slot;
            if (link_unnamed(file.descriptor, directory, internal::temporary_name(slot))) break;
            const int error = errno;
            internal::release_temporary_name(slot);
            file.temporary_slot = -1;
            errno = error;
            if (error != EEXIST) return false;
        }
        if (file.temporary_slot < 0) return false;
    }
    if (!swap_in(directory, internal::temporary_name(file.temporary_slot), file.pending_name.c_str())) return false;
    internal::release_temporary_name(file.temporary_slot);
    file.temporary_slot = -1;
    return true;
}

// Names the pending file only where nothing stands; false with errno
// (EEXIST: something does).
bool name_where_nothing_stands(OpenFile& file) {
    const int directory = file.pending_directory;
    if (file.temporary_slot < 0) return link_unnamed(file.descriptor, directory, file.pending_name.c_str());
    const char* temporary = internal::temporary_name(file.temporary_slot);
    if (::renameat2(directory, temporary, directory, file.pending_name.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without RENAME_NOREPLACE: a second name, then the first goes.
        if (errno != EINVAL || ::linkat(directory, temporary, directory, file.pending_name.c_str(), 0) != 0)
            return false;
        ::unlinkat(directory, temporary, 0);
    }
    internal::release_temporary_name(file.temporary_slot);
    file.temporary_slot = -1;
    return true;
}

}  // namespace

FinishResult finish_file(HFILE handle, FinishMode mode) {
    OpenFile* file = find_file(handle);
    if (file == nullptr) {
        internal::fail(EBADF);
        return FinishResult::failed;
    }
    if (file->descriptor < 0 || file->pending_directory < 0 || mode == FinishMode::discard) {
        const bool discarded = mode == FinishMode::discard && file->descriptor >= 0;
        close_file(handle);
        return discarded ? FinishResult::discarded : FinishResult::named;
    }
    // A file that came to the name meanwhile is kept too, while existing files are.
    if (keep_existing) mode = FinishMode::only_if_nothing_stands;
    const bool named = mode == FinishMode::replace ? replace_at_name(*file) : name_where_nothing_stands(*file);
    const int error = errno;
    FinishResult result = FinishResult::named;
    if (named) {
        struct stat status {};
        if (::fstat(file->descriptor, &status) == 0) named_files().insert(FileIdentity{status.st_dev, status.st_ino});
        record_creation(file->pending_directory, file->pending_name);
    } else if (mode == FinishMode::only_if_nothing_stands && error == EEXIST) {
        result = FinishResult::existing_kept;
    } else {
        internal::fail(error);
        result = FinishResult::failed;
    }
    close_file(handle);
    return result;
}

int last_error() { return recorded_error; }

const char* error_text(int error) { return error > 0 ? std::strerror(error) : ""; }

namespace internal {

HFILE fail(int error) {
    recorded_error = error;
    return HFILE_ERROR;
}

void forget_named_files() {
    if (file_tables.made()) named_files().clear();
}

void close_every_file() {
    if (!file_tables.made()) return;
    // Files not yet named first, while the directories they would be named in are open.
    for (auto it = open_files().begin(); it != open_files().end();) {
        auto next = std::next(it);
        if (it->second.pending_directory >= 0) close_file(it->first);
        it = next;
    }
    while (!open_files().empty()) close_file(open_files().begin()->first);
}

void forget_spooled_files() {
    if (!file_tables.made()) return;
    for (const auto& [path, descriptor] : spooled_files()) ::close(descriptor);
    spooled_files().clear();
}

// A discarded file has no descriptor: reads, seeks and dates fail on it.
int file_descriptor(HFILE file) {
    const OpenFile* open = find_file(file);
    return open != nullptr ? open->descriptor : -1;
}

int open_file_count() { return file_tables.made() ? static_cast<int>(open_files().size()) : 0; }

void release_empty_file_tables() {
    if (!file_tables.made()) return;
    const FileTables& tables = file_tables.get();
    if (tables.open_files.empty() && tables.named_files.empty() && tables.spooled_files.empty()) file_tables.release();
}

void forget_write_records() {
    write_records.clear();
    created_records.clear();
}

std::vector<std::string> created_paths() { return created_records; }

void force_named_temporaries(bool force) { named_temporaries_forced = force; }

std::vector<std::uint32_t> write_sizes(const std::string& library_path) {
    auto found = write_records.find(library_path);
    return found != write_records.end() ? found->second : std::vector<std::uint32_t>{};
}

}  // namespace internal
}  // namespace platform

namespace platform {

OutputSwitches output_switches() { return {discard_output, keep_existing}; }

void set_output_switches(OutputSwitches switches) {
    discard_output = switches.discard;
    keep_existing = switches.keep_existing;
}

}  // namespace platform

extern "C" void tambrix_discard_output(int discard) {
    platform::discard_output = discard != 0;
}

extern "C" void tambrix_keep_existing_files(int keep) {
    platform::keep_existing = keep != 0;
}
