// tambrix_next_entry: an archive's entries for a host that lists them, read
// once by the listing and handed out one at a time.
#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "interface/archive_handle.h"
#include "interface/entry_for_host.h"
#include "interface/listing.h"
#include "state/extraction_state.h"
#include "tambrix.h"

namespace tambrix {
namespace {

constexpr std::uint16_t MADE_ON_UNIX = 3;  // version made by's high byte
constexpr std::uint32_t FILE_TYPE_BITS = 0170000;
constexpr std::uint32_t SYMBOLIC_LINK = 0120000;

// The high 16 bits of the external attributes hold a Unix mode only when
// the entry was made on Unix.
std::uint32_t unix_mode(const CentralRecord* record) {
    if (record == nullptr || record->version_made_by >> 8 != MADE_ON_UNIX) return 0;
    return record->external_attributes >> 16;
}

bool is_directory(const char* name, const CentralRecord* record) {
    if (record != nullptr) return is_directory_record(*record);
    const std::size_t length = std::strlen(name);
    return length != 0 && name[length - 1] == '/';
}

void keep_entry(const char* name, const CentralRecord* record, bool sizes_known, void* context) {
    tambrix_archive& archive = *static_cast<tambrix_archive*>(context);
    char file_name[PATH_SIZE];
    const tambrix_entry entry = entry_for_host(name, record, sizes_known, file_name);
    std::replace(file_name, file_name + std::strlen(file_name), '\\', '/');
    archive.names.emplace_back(file_name);

    std::int64_t seconds = 0;
    if (!platform::dos_moment_in_utc(entry.dos_time, entry.dos_date, seconds)) seconds = 0;
    const std::uint32_t mode = unix_mode(record);
    const bool encrypted = (entry.flags & FLAG_ENCRYPTED) != 0;
    archive.entries.push_back({
        .name = nullptr,  // set once every name is kept, where it no longer moves
        .compressed_size = entry.compressed_size,
        .uncompressed_size = entry.uncompressed_size,
        .crc32 = entry.crc32,
        .method = entry.method,
        .mtime_seconds = seconds,
        .mtime_nanoseconds = 0,
        .mode = mode,
        .is_directory = is_directory(name, record) ? 1 : 0,
        .is_link = (mode & FILE_TYPE_BITS) == SYMBOLIC_LINK ? 1 : 0,
        .is_encrypted = encrypted ? 1 : 0,
        .can_extract = find_method_row(entry.method) != nullptr && !encrypted ? 1 : 0,
    });
}

// Every entry into the archive's lists, or none.
int read_entries(tambrix_archive& archive) {
    const std::int64_t listed = visit_entries(archive.path.c_str(), keep_entry, &archive);
    if (listed < 0) {
        archive.names.clear();
        archive.entries.clear();
        return static_cast<int>(listed);
    }
    for (std::size_t i = 0; i < archive.entries.size(); ++i) archive.entries[i].name = archive.names[i].c_str();
    archive.entries_read = true;
    archive.next_entry = 0;
    return TAMBRIX_OK;
}

}  // namespace
}  // namespace tambrix

extern "C" int tambrix_next_entry(tambrix_archive* archive, tambrix_entry_info* info) {
    if (archive == nullptr || info == nullptr) return TAMBRIX_INVALID_ARGUMENT;
    // From a callback of the call running on this thread: refused, untouched.
    if (platform::call_in_progress()) return TAMBRIX_BUSY;
    if (!archive->entries_read) {
        const int result = tambrix::read_entries(*archive);
        if (result != TAMBRIX_OK) return result;
    }
    if (archive->next_entry == archive->entries.size()) return 0;
    *info = archive->entries[archive->next_entry++];
    return 1;
}

extern "C" void tambrix_rewind_entries(tambrix_archive* archive) {
    if (archive != nullptr) archive->next_entry = 0;
}
