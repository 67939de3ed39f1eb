// Listing an archive's entries for a host: the entries the index lists, or
// without one the census's way over the local entries, each handed to the
// host instead of counted.
#include <algorithm>
#include <cstring>
#include <new>

#include "archive/archive.h"
#include "interface/entry_for_host.h"
#include "interface/listing.h"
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

// The entries the index lists, in the order of their local headers.
std::int64_t visit_index(EntryVisitor visit, void* context) {
    char name[PATH_SIZE];
    for (std::uint64_t i = 0; i < state.directory_record_count; ++i) {
        const CentralRecord& record = state.directory_records[i];
        copy_record_name(record, name);
        take_recorded_sizes(record);
        visit(name, &record, true, context);
    }
    return static_cast<std::int64_t>(state.directory_record_count);
}

// Without an index: the local headers, as far as they lead.
std::int64_t visit_local_headers(platform::HFILE archive, EntryVisitor visit, void* context) {
    std::int64_t listed = 0;
    platform::seek_file_to(archive, state.first_header_offset);
    char name[PATH_SIZE];
    for (EntryPassage passage; (passage = pass_over_entry(archive, name)) != EntryPassage::NO_HEADER;) {
        bool known = passage == EntryPassage::PASSED;
        visit(name, nullptr, known, context);
        ++listed;
        if (!known) break;
    }
    return listed;
}

struct HostHandler {
    tambrix_entry_handler handler;
    void* context;
};

void hand_over(const char* name, const CentralRecord* record, bool sizes_known, void* context) {
    const auto& host = *static_cast<const HostHandler*>(context);
    char file_name[PATH_SIZE];
    const tambrix_entry entry = entry_for_host(name, record, sizes_known, file_name);
    if (host.handler != nullptr) host.handler(&entry, host.context);
}

}  // namespace

std::int64_t tambrix::visit_entries(const char* path, EntryVisitor visit, void* context) {
    if (platform::call_in_progress()) return TAMBRIX_BUSY;
    platform::begin_call();
    platform::HFILE archive = platform::HFILE_ERROR;
    std::int64_t listed = TAMBRIX_CANNOT_OPEN;
    try {
        if (path != nullptr) archive = platform::open_file_for_reading(path);
        if (archive != platform::HFILE_ERROR) {
            if (!find_first_header(archive)) {
                listed = TAMBRIX_NOT_ZIP;
            } else {
                listed = state.directory_is_index ? visit_index(visit, context)
                                                  : visit_local_headers(archive, visit, context);
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory in the platform layer's containers or the visitor's.
        listed = TAMBRIX_NO_MEMORY;
        platform::abandon_call();
        archive = platform::HFILE_ERROR;
    }
    if (archive != platform::HFILE_ERROR) platform::close_file(archive);
    forget_archive_records();
    platform::end_call();
    return listed;
}

extern "C" std::int64_t tambrix_list(const char* archive_path, tambrix_entry_handler handler, void* context) {
    // Busy, unreadable, no archive, out of memory: no listing.
    HostHandler host{handler, context};
    const std::int64_t listed = visit_entries(archive_path, hand_over, &host);
    return listed < 0 ? -1 : listed;
}
