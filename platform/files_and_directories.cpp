// Files and directories, DOS style: small integer handles over the system's
// descriptors, whole-count reads and writes, and the DOS read-only attribute.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/layer_internals.h"

namespace platform {
namespace {

struct OpenFile {
    int descriptor;
    std::string library_path;
    bool record_writes;  // made by create_file: its writes are recorded for tests
};

std::map<HFILE, OpenFile> open_files;
// DOS gives handles 0 to 4 to the standard devices; files start at 5.
constexpr HFILE FIRST_FILE_HANDLE = 5;
HFILE last_file_handle = FIRST_FILE_HANDLE - 1;

// Write sizes by the path the library gave, for the test hooks.
std::map<std::string, std::vector<std::uint32_t>> write_records;

constexpr std::uint32_t LARGEST_COUNT = std::numeric_limits<std::int32_t>::max();

OpenFile* find_file(HFILE handle) {
    auto found = open_files.find(handle);
    return found == open_files.end() ? nullptr : &found->second;
}

// Handles go round 5 to 32767, skipping those in use; -1 when all are.
HFILE add_file(int descriptor, const char* library_path, bool record_writes) {
    for (int tries = 0; tries < std::numeric_limits<HFILE>::max(); ++tries) {
        last_file_handle = last_file_handle == std::numeric_limits<HFILE>::max()
                               ? FIRST_FILE_HANDLE
                               : static_cast<HFILE>(last_file_handle + 1);
        if (open_files.find(last_file_handle) == open_files.end()) {
            open_files[last_file_handle] = OpenFile{descriptor, library_path, record_writes};
            return last_file_handle;
        }
    }
    ::close(descriptor);
    return HFILE_ERROR;
}

}  // namespace

HFILE open_file_for_reading(const char* library_path) {
    const std::string path = internal::resolve_path(library_path);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return HFILE_ERROR;
    // The system opens a directory for reading; DOS does not.
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return HFILE_ERROR;
    }
    return add_file(descriptor, library_path, false);
}

HFILE create_file(const char* library_path) {
    const std::string path = internal::resolve_path(library_path);
    struct stat existing {};
    const bool existed = ::stat(path.c_str(), &existing) == 0;
    // A file without any write permission is what the DOS read-only
    // attribute became; DOS refuses to create over it, whoever asks. root
    // could open it for writing here, so the layer refuses on its behalf.
    if (existed && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return HFILE_ERROR;
    // A new file takes the old one's place, empty as a truncated one would
    // be: truncating a file whose contents the system is still writing out
    // waits for that write, file after file when an archive is extracted
    // over its own earlier extraction.
    if (existed && S_ISREG(existing.st_mode)) ::unlink(path.c_str());
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return HFILE_ERROR;
    if (!existed) internal::learn_created(path, false);
    const HFILE handle = add_file(descriptor, library_path, true);
    if (handle != HFILE_ERROR && internal::recording_for_tests()) write_records[library_path != nullptr ? library_path : ""];
    return handle;
}

// Reads until count bytes have come, the file ends, or the system fails;
// an interrupted read is simply retried. Bytes that came before a failure
// are still reported: they are in the buffer.
std::int32_t read_file(HFILE file, void* buffer, std::uint32_t count) {
    const OpenFile* open = find_file(file);
    if (open == nullptr || (buffer == nullptr && count != 0)) return -1;
    if (count > LARGEST_COUNT) count = LARGEST_COUNT;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(open->descriptor, bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<std::int32_t>(done) : -1;
        }
        if (got == 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    return static_cast<std::int32_t>(done);
}

// Writes the whole count unless the system fails (a full disk, say): then
// the result is short, or -1 when nothing was written, so the caller sees it.
std::int32_t write_file(HFILE file, const void* buffer, std::uint32_t count) {
    OpenFile* open = find_file(file);
    if (open == nullptr || (buffer == nullptr && count != 0)) return -1;
    if (open->record_writes && internal::recording_for_tests()) write_records[open->library_path].push_back(count);
    if (count > LARGEST_COUNT) count = LARGEST_COUNT;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(open->descriptor, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
        done += static_cast<std::uint32_t>(put);
    }
    return static_cast<std::int32_t>(done);
}

// The distance is unsigned, so a large one never moves backwards. Moving
// past the end is allowed, as on DOS; a distance beyond what an offset can
// hold stops at the largest offset.
int skip_file_bytes(HFILE file, std::uint64_t distance) {
    const OpenFile* open = find_file(file);
    if (open == nullptr) return -1;
    const off_t here = ::lseek(open->descriptor, 0, SEEK_CUR);
    if (here < 0) return -1;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    const std::uint64_t target = distance > largest - static_cast<std::uint64_t>(here)
                                     ? largest
                                     : static_cast<std::uint64_t>(here) + distance;
    return ::lseek(open->descriptor, static_cast<off_t>(target), SEEK_SET) < 0 ? -1 : 0;
}

int seek_file_to(HFILE file, std::uint64_t position) {
    const OpenFile* open = find_file(file);
    if (open == nullptr || position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    return ::lseek(open->descriptor, static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t file_position(HFILE file) {
    const OpenFile* open = find_file(file);
    if (open == nullptr) return -1;
    return ::lseek(open->descriptor, 0, SEEK_CUR);
}

std::int64_t file_length(HFILE file) {
    const OpenFile* open = find_file(file);
    struct stat status {};
    if (open == nullptr || fstat(open->descriptor, &status) != 0) return -1;
    return status.st_size;
}

void close_file(HFILE file) {
    auto found = open_files.find(file);
    if (found == open_files.end()) return;
    ::close(found->second.descriptor);
    open_files.erase(found);
}

// The library asks to make a directory its working directory only to learn
// whether it could; the answer is given without changing it.
int enter_directory(const char* library_path) {
    const std::string path = internal::resolve_path(library_path);
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return -1;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : -1;
}

int create_directory(const char* library_path) {
    const std::string path = internal::resolve_path(library_path);
    if (::mkdir(path.c_str(), 0777) != 0) return -1;
    internal::learn_created(path, true);
    return 0;
}

namespace internal {

int file_descriptor(HFILE file) {
    const OpenFile* open = find_file(file);
    return open != nullptr ? open->descriptor : -1;
}

int open_file_count() { return static_cast<int>(open_files.size()); }

void forget_write_records() { write_records.clear(); }

std::vector<std::uint32_t> write_sizes(const std::string& library_path) {
    auto found = write_records.find(library_path);
    return found != write_records.end() ? found->second : std::vector<std::uint32_t>{};
}

}  // namespace internal
}  // namespace platform
