// Listing an archive's entries for a host: the entries the index lists, or
// without one the census's way over the local entries, each handed to the
// host instead of counted.
#include <algorithm>
#include <cstring>
#include <new>

#include "archive/archive.h"
#include "interface/entry_for_host.h"
#include "state/extraction_state.h"
#include "tambrix.h"

using namespace tambrix;

namespace tambrix {

tambrix_entry entry_for_host(const char* name, const CentralRecord* record, bool sizes_known, char* file_name) {
    std::uint16_t flags = record != nullptr ? record->flags : state.header.flags;
    if (!name_as_utf8(name, (flags & FLAG_UTF8_NAME) != 0, file_name, PATH_SIZE)) file_name[0] = '\0';
    return {name,
            file_name,
            record != nullptr ? record->method : state.header.method,
            flags,
            record != nullptr ? record->mod_time : state.header.mod_time,
            record != nullptr ? record->mod_date : state.header.mod_date,
            state.entry_crc32,
            sizes_known ? state.entry_compressed_size : TAMBRIX_SIZE_UNKNOWN,
            sizes_known ? state.entry_uncompressed_size : TAMBRIX_SIZE_UNKNOWN};
}

}  // namespace tambrix

namespace {

// One entry for the handler; sizes unknown where only decoding could tell them.
void hand_over(const char* name, const CentralRecord* record, bool sizes_known, tambrix_entry_handler handler,
               void* context) {
    char file_name[PATH_SIZE];
    const tambrix_entry entry = entry_for_host(name, record, sizes_known, file_name);
    if (handler != nullptr) handler(&entry, context);
}

// The entries the index lists, in the order of their local headers.
std::int64_t list_index(tambrix_entry_handler handler, void* context) {
    char name[PATH_SIZE];
    for (std::uint64_t i = 0; i < state.directory_record_count; ++i) {
        const CentralRecord& record = state.directory_records[i];
        std::uint32_t kept = std::min<std::uint32_t>(record.name_length, PATH_SIZE - 1);
        std::memcpy(name, central_record_name(record), kept);
        name[kept] = '\0';
        take_recorded_sizes(record);
        hand_over(name, &record, true, handler, context);
    }
    return static_cast<std::int64_t>(state.directory_record_count);
}

// Without an index: the local headers, as far as they lead.
std::int64_t list_local_headers(platform::HFILE archive, tambrix_entry_handler handler, void* context) {
    std::int64_t listed = 0;
    platform::seek_file_to(archive, state.first_header_offset);
    char name[PATH_SIZE];
    for (EntryPassage passage; (passage = pass_over_entry(archive, name)) != EntryPassage::NO_HEADER;) {
        bool known = passage == EntryPassage::PASSED;
        hand_over(name, nullptr, known, handler, context);
        ++listed;
        if (!known) break;
    }
    return listed;
}

}  // namespace

extern "C" std::int64_t tambrix_list(const char* archive_path, tambrix_entry_handler handler, void* context) {
    // Called from a handler of a call running on this thread: refused.
    if (platform::call_in_progress()) return -1;
    platform::begin_call();
    platform::HFILE archive = platform::HFILE_ERROR;
    std::int64_t listed = -1;
    try {
        if (archive_path != nullptr) archive = platform::open_file_for_reading(archive_path);
        if (archive != platform::HFILE_ERROR && find_first_header(archive)) {
            listed = state.directory_is_index ? list_index(handler, context)
                                              : list_local_headers(archive, handler, context);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory in the platform layer's containers: no listing, as
        // for an archive that cannot be read.
        listed = -1;
        platform::abandon_call();
        archive = platform::HFILE_ERROR;
    }
    if (archive != platform::HFILE_ERROR) platform::close_file(archive);
    forget_archive_records();
    platform::end_call();
    return listed;
}
