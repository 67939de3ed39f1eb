// The one reader of a local entry: its header, name and extra field, and the
// sizes that say where its data ends. The census, the listing and the walk
// all read entries through it.
#include <algorithm>

#include "archive/archive.h"
#include "state/extraction_state.h"

namespace tambrix {

namespace {

bool names_equal_but_for_slashes(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        char x = a[i] == '\\' ? '/' : a[i];
        char y = b[i] == '\\' ? '/' : b[i];
        if (x != y) return false;
    }
    return true;
}

// The local header says what its central record says: name and method.
bool header_as_recorded(const CentralRecord& record, const char* name, std::uint32_t name_kept) {
    return state.header.name_length == record.name_length && state.header.method == record.method &&
           names_equal_but_for_slashes(name, central_record_name(record), name_kept);
}

}  // namespace

LocalEntry read_local_entry(platform::HFILE archive, std::uint64_t header_offset, const CentralRecord* record,
                            char* name) {
    platform::seek_file_to(archive, header_offset);
    std::int32_t got = platform::read_file(archive, &state.header, LOCAL_HEADER_SIZE);
    if (!is_local_header(state.header, got)) return LocalEntry::NO_HEADER;
    std::uint32_t name_kept = 0;
    if (name != nullptr) {
        name_kept = std::min<std::uint32_t>(state.header.name_length, PATH_SIZE - 1);
        std::int32_t read = platform::read_file(archive, name, name_kept);
        name_kept = read > 0 ? static_cast<std::uint32_t>(read) : 0;
        name[name_kept] = '\0';
    }
    std::uint64_t rest_of_name = state.header.name_length - name_kept;
    if (record != nullptr) {
        if (!header_as_recorded(*record, name, name_kept)) return LocalEntry::NOT_AS_RECORDED;
        // What the directory says of the entry holds: the flags too, which
        // some writers leave out of the local header.
        state.header.flags = record->flags;
        take_recorded_sizes(*record);
        platform::skip_file_bytes(archive, rest_of_name + state.header.extra_length);
        return LocalEntry::READ;
    }
    take_local_sizes();
    if (header_has_zip64_marker()) {
        platform::skip_file_bytes(archive, rest_of_name);
        read_zip64_sizes(archive);
    } else {
        platform::skip_file_bytes(archive, rest_of_name + state.header.extra_length);
    }
    take_deferred_sizes(header_offset);
    return LocalEntry::READ;
}

EntryPassage pass_over_entry(platform::HFILE archive, char* name) {
    auto header_offset = static_cast<std::uint64_t>(platform::file_position(archive));
    if (read_local_entry(archive, header_offset, nullptr, name) == LocalEntry::NO_HEADER) return EntryPassage::NO_HEADER;
    if (!state.entry_sizes_known) return EntryPassage::END_UNKNOWN;
    std::uint64_t data_end = header_offset + LOCAL_HEADER_SIZE + state.header.name_length +
                             state.header.extra_length + state.entry_compressed_size;
    if ((state.header.flags & FLAG_SIZES_AFTER_DATA) != 0) {
        DataDescriptor descriptor = step_over_data_descriptor(archive, data_end, state.entry_uncompressed_size);
        // A header that gave the sizes itself may still leave the CRC to the descriptor.
        if (descriptor.found && state.header.compressed_size != 0) state.entry_crc32 = descriptor.crc32;
    } else {
        platform::skip_file_bytes(archive, state.entry_compressed_size);
    }
    return EntryPassage::PASSED;
}

}  // namespace tambrix
