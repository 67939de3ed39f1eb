// The sizes and CRC of the entry whose local header was just read. Most
// headers hold them; a zip64 header keeps them in its extra field; a header
// with flag bit 3 may leave them 0 for the data descriptor after the data,
// and then the central directory says them before the data is read.
#include <algorithm>

#include "archive/archive.h"
#include "archive/little_endian.h"
#include "state/extraction_state.h"

namespace tambrix {

namespace {

constexpr std::uint32_t ZIP64_MARKER = 0xFFFFFFFF;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;

// The four forms a data descriptor takes: with or without its signature,
// with 32-bit or (zip64) 64-bit sizes.
struct DescriptorLayout {
    bool signed_form;
    bool wide_sizes;
    std::uint32_t length;
};
constexpr DescriptorLayout NARROW_FIRST[] = {{true, false, 16}, {true, true, 24}, {false, false, 12}, {false, true, 20}};
// An entry whose header has a zip64 field has 64-bit sizes in its
// descriptor, and those read as 32-bit ones also match when the entry is
// empty (the compressed size's high half standing for the uncompressed size).
constexpr DescriptorLayout WIDE_FIRST[] = {{true, true, 24}, {true, false, 16}, {false, true, 20}, {false, false, 12}};

}  // namespace

void take_recorded_sizes(const CentralRecord& record) {
    state.entry_compressed_size = record.compressed_size;
    state.entry_uncompressed_size = record.uncompressed_size;
    state.entry_crc32 = record.crc32;
    state.entry_zip64 = false;
    state.entry_sizes_known = true;
    state.entry_sizes_recorded = true;
}

void take_local_sizes() {
    state.entry_compressed_size = state.header.compressed_size;
    state.entry_uncompressed_size = state.header.uncompressed_size;
    state.entry_crc32 = state.header.crc32;
    state.entry_zip64 = false;
    state.entry_sizes_known = true;
    state.entry_sizes_recorded = false;
}

bool header_has_zip64_marker() {
    return state.header.compressed_size == ZIP64_MARKER || state.header.uncompressed_size == ZIP64_MARKER;
}

void read_zip64_sizes(platform::HFILE archive) {
    std::uint16_t length = state.header.extra_length;
    auto* extra = static_cast<std::uint8_t*>(platform::allocate_memory(std::max<std::uint32_t>(length, 1)));
    if (extra == nullptr) {
        platform::skip_file_bytes(archive, length);
        return;
    }
    // A local header's zip64 field holds both sizes, whichever it marked.
    Zip64Values values{state.entry_uncompressed_size, state.entry_compressed_size, 0};
    if (platform::read_file(archive, extra, length) == length &&
        find_zip64_values(extra, length, {true, true, false}, values)) {
        state.entry_uncompressed_size = values.uncompressed_size;
        state.entry_compressed_size = values.compressed_size;
        state.entry_zip64 = true;
    }
    platform::release_memory(extra);
}

void take_deferred_sizes(std::uint64_t header_offset) {
    if ((state.header.flags & FLAG_SIZES_AFTER_DATA) == 0) return;
    // Some writers set the flag and still fill in the header: its size
    // says where the data ends, and the descriptor brings the CRC.
    if (state.entry_compressed_size != 0) return;
    const CentralRecord* record = find_central_record(header_offset);
    if (record == nullptr) {
        state.entry_sizes_known = false;
        return;
    }
    state.entry_compressed_size = record->compressed_size;
    state.entry_uncompressed_size = record->uncompressed_size;
    state.entry_crc32 = record->crc32;
    state.entry_sizes_recorded = true;
}

DataDescriptor step_over_data_descriptor(platform::HFILE archive, std::uint64_t data_end,
                                         std::uint64_t uncompressed_size) {
    std::uint8_t bytes[24] = {};
    platform::seek_file_to(archive, data_end);
    std::int32_t got = platform::read_file(archive, bytes, sizeof bytes);
    bool signed_start = got >= 4 && read_u32(bytes) == DESCRIPTOR_SIGNATURE;

    // The form whose sizes are the entry's is the one written: small zip64
    // sizes read as 32-bit ones only by their compressed size, and a CRC may
    // itself equal the signature. A damaged entry's own size may be off, so
    // its compressed size alone decides next.
    DataDescriptor descriptor{};
    for (bool match_both : {true, false}) {
        for (const DescriptorLayout& layout : state.entry_zip64 ? WIDE_FIRST : NARROW_FIRST) {
            if ((layout.signed_form && !signed_start) || got < static_cast<std::int32_t>(layout.length)) continue;
            const std::uint8_t* fields = bytes + (layout.signed_form ? 4 : 0);
            std::uint64_t compressed = layout.wide_sizes ? read_u64(fields + 4) : read_u32(fields + 4);
            std::uint64_t uncompressed = layout.wide_sizes ? read_u64(fields + 12) : read_u32(fields + 8);
            if (compressed != state.entry_compressed_size) continue;
            if (match_both && uncompressed != uncompressed_size) continue;
            descriptor = {true, read_u32(fields), uncompressed, layout.length};
            break;
        }
        if (descriptor.found) break;
    }
    if (!descriptor.found) {
        // Damaged: step over the form the entry most likely has.
        descriptor.length = (signed_start ? 16 : 12) + (state.entry_zip64 ? 8 : 0);
    }
    platform::seek_file_to(archive, data_end + descriptor.length);
    return descriptor;
}

}  // namespace tambrix
