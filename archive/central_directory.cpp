// The records at an archive's end: the end of central directory record, in
// its zip64 form too, and the central directory it points to. Read once per
// call, they are the archive's index: which entries exist, where each local
// header lies (bytes in front counted), and each entry's sizes, CRC, flags
// and method, which a local header may leave to a data descriptor.
#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/archive.h"
#include "archive/little_endian.h"
#include "state/extraction_state.h"

namespace tambrix {

namespace {

constexpr std::uint32_t END_RECORD_SIZE = 22;
constexpr std::uint32_t LARGEST_COMMENT = 65535;
constexpr std::uint32_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::uint32_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::uint32_t CENTRAL_HEADER_SIZE = 46;
constexpr std::uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t ZIP64_END_RECORD_SIGNATURE = 0x06064b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t ZIP64_MARKER = 0xFFFFFFFF;

// Reads count bytes at position; false unless all of them came.
bool read_at(platform::HFILE archive, std::uint64_t position, void* buffer, std::uint32_t count) {
    return platform::seek_file_to(archive, position) == 0 &&
           platform::read_file(archive, buffer, count) == static_cast<std::int32_t>(count);
}

bool signature_at(platform::HFILE archive, std::uint64_t position, std::uint32_t signature) {
    std::uint8_t bytes[4];
    return read_at(archive, position, bytes, sizeof bytes) && read_u32(bytes) == signature;
}

// Where the zip64 end record lies: where the locator says, or, when bytes in
// front shifted everything, right before the locator.
std::int64_t find_zip64_end_record(platform::HFILE archive, std::uint64_t locator_position) {
    std::uint8_t locator[ZIP64_LOCATOR_SIZE];
    if (!read_at(archive, locator_position, locator, sizeof locator) || read_u32(locator) != ZIP64_LOCATOR_SIGNATURE)
        return -1;
    std::uint64_t recorded = read_u64(locator + 8);
    if (recorded < locator_position && signature_at(archive, recorded, ZIP64_END_RECORD_SIGNATURE))
        return static_cast<std::int64_t>(recorded);
    if (locator_position >= ZIP64_END_RECORD_SIZE &&
        signature_at(archive, locator_position - ZIP64_END_RECORD_SIZE, ZIP64_END_RECORD_SIGNATURE))
        return static_cast<std::int64_t>(locator_position - ZIP64_END_RECORD_SIZE);
    return -1;
}

// Takes the entry count and the directory's place from the end record at
// position (its 22 bytes in record), or from its zip64 form. False when no
// directory is where the end record says.
bool take_end_record(platform::HFILE archive, const std::uint8_t* record, std::uint64_t position) {
    std::uint64_t entries = read_u16(record + 10);
    bool narrow_count = true;
    std::uint64_t size = read_u32(record + 12);
    std::uint64_t offset = read_u32(record + 16);
    std::uint64_t directory_end = position;
    if (position >= ZIP64_LOCATOR_SIZE) {
        std::int64_t zip64_position = find_zip64_end_record(archive, position - ZIP64_LOCATOR_SIZE);
        std::uint8_t zip64[ZIP64_END_RECORD_SIZE];
        if (zip64_position >= 0 &&
            read_at(archive, static_cast<std::uint64_t>(zip64_position), zip64, sizeof zip64)) {
            entries = read_u64(zip64 + 32);
            size = read_u64(zip64 + 40);
            offset = read_u64(zip64 + 48);
            narrow_count = false;
            directory_end = static_cast<std::uint64_t>(zip64_position);
        }
    }
    state.end_record_found = true;
    state.end_record_entries = entries;
    state.end_record_count_narrow = narrow_count;
    state.directory_size = size;

    // Offsets count from the archive's start, which bytes in front move: the
    // directory, found where it ends, says by how much. Writers that counted
    // the bytes in front give 0 by the same sum; the shift that puts a
    // directory header where the offset points is the one taken.
    std::uint64_t computed_shift = directory_end - size - offset;  // wraps harmlessly on nonsense
    for (std::uint64_t shift : {computed_shift, std::uint64_t{0}}) {
        if (entries == 0 || signature_at(archive, offset + shift, CENTRAL_HEADER_SIGNATURE)) {
            state.archive_shift = static_cast<std::int64_t>(shift);
            state.directory_offset = offset + shift;
            return true;
        }
    }
    return false;
}

// Reads a central directory through a window large enough for any one
// record's fixed part or extra field.
constexpr std::uint32_t READER_CAPACITY = 65536 + CENTRAL_HEADER_SIZE;

struct DirectoryReader {
    platform::HFILE archive;
    std::uint8_t* buffer;
    std::uint32_t start;  // unread bytes are buffer[start, end)
    std::uint32_t end;
    std::uint64_t left;   // bytes of the directory not yet read into the buffer
};

// The next count bytes of the directory, or null when it holds fewer.
const std::uint8_t* take_bytes(DirectoryReader& reader, std::uint32_t count) {
    if (reader.end - reader.start < count) {
        std::memmove(reader.buffer, reader.buffer + reader.start, reader.end - reader.start);
        reader.end -= reader.start;
        reader.start = 0;
        auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(READER_CAPACITY - reader.end, reader.left));
        std::int32_t got = platform::read_file(reader.archive, reader.buffer + reader.end, wanted);
        reader.left -= wanted;
        if (got > 0) reader.end += static_cast<std::uint32_t>(got);
        if (reader.end < count) return nullptr;
    }
    const std::uint8_t* bytes = reader.buffer + reader.start;
    reader.start += count;
    return bytes;
}

// True when another directory record follows (its signature), taking nothing.
bool record_follows(DirectoryReader& reader) {
    const std::uint8_t* signature = take_bytes(reader, 4);
    if (signature == nullptr) return false;
    reader.start -= 4;
    return read_u32(signature) == CENTRAL_HEADER_SIGNATURE;
}

bool skip_bytes(DirectoryReader& reader, std::uint32_t count) {
    std::uint32_t buffered = std::min(count, reader.end - reader.start);
    reader.start += buffered;
    count -= buffered;
    if (count == 0) return true;
    if (count > reader.left) return false;
    reader.left -= count;
    return platform::skip_file_bytes(reader.archive, count) == 0;
}

// One directory record, its name copied to names + names_used; false when
// the directory ends inside it.
bool read_central_record(DirectoryReader& reader, CentralRecord& record, char* names, std::uint64_t& names_used) {
    const std::uint8_t* fixed = take_bytes(reader, CENTRAL_HEADER_SIZE);
    if (fixed == nullptr || read_u32(fixed) != CENTRAL_HEADER_SIGNATURE) return false;
    record.version_made_by = read_u16(fixed + 4);
    record.flags = read_u16(fixed + 8);
    record.method = read_u16(fixed + 10);
    record.mod_time = read_u16(fixed + 12);
    record.mod_date = read_u16(fixed + 14);
    record.crc32 = read_u32(fixed + 16);
    record.compressed_size = read_u32(fixed + 20);
    record.uncompressed_size = read_u32(fixed + 24);
    record.name_length = read_u16(fixed + 28);
    std::uint16_t extra_length = read_u16(fixed + 30);
    std::uint16_t comment_length = read_u16(fixed + 32);
    record.external_attributes = read_u32(fixed + 38);
    record.local_header_offset = read_u32(fixed + 42);

    const std::uint8_t* name = take_bytes(reader, record.name_length);
    if (name == nullptr) return false;
    std::memcpy(names + names_used, name, record.name_length);
    record.name_start = static_cast<std::uint32_t>(names_used);
    names_used += record.name_length;

    // A zip64 field holds only the values whose 32-bit field is all ones.
    bool wants_uncompressed = record.uncompressed_size == ZIP64_MARKER;
    bool wants_compressed = record.compressed_size == ZIP64_MARKER;
    bool wants_offset = record.local_header_offset == ZIP64_MARKER;
    if (wants_uncompressed || wants_compressed || wants_offset) {
        const std::uint8_t* extra = take_bytes(reader, extra_length);
        if (extra == nullptr) return false;
        Zip64Values values{record.uncompressed_size, record.compressed_size, record.local_header_offset};
        find_zip64_values(extra, extra_length, {wants_uncompressed, wants_compressed, wants_offset}, values);
        record.uncompressed_size = values.uncompressed_size;
        record.compressed_size = values.compressed_size;
        record.local_header_offset = values.local_header_offset;
    } else if (!skip_bytes(reader, extra_length)) {
        return false;
    }
    record.local_header_offset += static_cast<std::uint64_t>(state.archive_shift);
    return skip_bytes(reader, comment_length);
}

// Reads the records while their signature follows, within the directory's
// recorded size: a signature record or anything else after them ends it.
void read_records(platform::HFILE archive) {
    // A directory that the file cannot hold is read as far as the file goes.
    std::int64_t length = platform::file_length(archive);
    std::uint64_t room = length > 0 && static_cast<std::uint64_t>(length) > state.directory_offset
                             ? static_cast<std::uint64_t>(length) - state.directory_offset
                             : 0;
    state.directory_size = std::min(state.directory_size, room);
    // A record takes at least 46 bytes, its name fewer than the rest of the directory.
    std::uint64_t capacity = state.directory_size / CENTRAL_HEADER_SIZE;
    constexpr std::uint64_t LARGEST_BLOCK = std::numeric_limits<std::uint32_t>::max();
    if (capacity > LARGEST_BLOCK / sizeof(CentralRecord) || state.directory_size > LARGEST_BLOCK) return;
    auto* records = static_cast<CentralRecord*>(
        platform::allocate_memory(static_cast<std::uint32_t>(std::max<std::uint64_t>(capacity, 1) * sizeof(CentralRecord))));
    auto* names = static_cast<char*>(
        platform::allocate_memory(static_cast<std::uint32_t>(std::max<std::uint64_t>(state.directory_size, 1))));
    auto* window = static_cast<std::uint8_t*>(platform::allocate_memory(READER_CAPACITY));
    if (records != nullptr && names != nullptr && window != nullptr &&
        platform::seek_file_to(archive, state.directory_offset) == 0) {
        DirectoryReader reader{archive, window, 0, 0, state.directory_size};
        std::uint64_t read = 0;
        std::uint64_t names_used = 0;
        bool whole = true;
        while (read < capacity && record_follows(reader)) {
            if (!read_central_record(reader, records[read], names, names_used)) {
                whole = false;
                break;
            }
            ++read;
        }
        // Entries are visited in the order of their local headers.
        std::stable_sort(records, records + read, [](const CentralRecord& a, const CentralRecord& b) {
            return a.local_header_offset < b.local_header_offset;
        });
        state.directory_records = records;
        state.directory_names = names;
        state.directory_record_count = read;
        state.directory_is_index = whole && end_record_counts(read);
        records = nullptr;
        names = nullptr;
    }
    platform::release_memory(window);
    platform::release_memory(names);
    platform::release_memory(records);
}

}  // namespace

bool find_zip64_values(const std::uint8_t* extra, std::uint32_t length, Zip64Wants wants, Zip64Values& values) {
    constexpr std::uint16_t ZIP64_FIELD_ID = 0x0001;
    for (std::uint32_t at = 0; at + 4 <= length;) {
        std::uint16_t id = read_u16(extra + at);
        std::uint32_t size = read_u16(extra + at + 2);
        const std::uint8_t* data = extra + at + 4;
        if (at + 4 + size > length) return false;
        if (id == ZIP64_FIELD_ID) {
            // Only the fields the header marked are present, in this order.
            std::uint32_t taken = 0;
            auto take = [&](bool wanted, std::uint64_t& value) {
                if (!wanted || taken + 8 > size) return;
                value = read_u64(data + taken);
                taken += 8;
            };
            take(wants.uncompressed_size, values.uncompressed_size);
            take(wants.compressed_size, values.compressed_size);
            take(wants.local_header_offset, values.local_header_offset);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

void read_archive_records(platform::HFILE archive) {
    forget_archive_records();
    std::int64_t length = platform::file_length(archive);
    if (length < static_cast<std::int64_t>(END_RECORD_SIZE)) return;
    auto tail_size = static_cast<std::uint32_t>(std::min<std::int64_t>(length, END_RECORD_SIZE + LARGEST_COMMENT));
    std::uint64_t tail_start = static_cast<std::uint64_t>(length) - tail_size;
    auto* tail = static_cast<std::uint8_t*>(platform::allocate_memory(tail_size));
    if (tail == nullptr) return;
    bool directory_located = false;
    if (read_at(archive, tail_start, tail, tail_size)) {
        // The last signature whose comment fits before the file's end.
        for (std::uint32_t at = tail_size - END_RECORD_SIZE + 1; at-- > 0;) {
            const std::uint8_t* record = tail + at;
            if (read_u32(record) != END_RECORD_SIGNATURE) continue;
            if (read_u16(record + 20) > tail_size - at - END_RECORD_SIZE) continue;
            directory_located = take_end_record(archive, record, tail_start + at);
            break;
        }
    }
    platform::release_memory(tail);
    if (directory_located) read_records(archive);
}

// The end record's count is the true one, or, in its 16-bit field, the true
// one modulo 65,536 (writers that do not use zip64 for many entries).
bool end_record_counts(std::uint64_t entries) {
    if (entries == state.end_record_entries) return true;
    return state.end_record_count_narrow && entries % 65536 == state.end_record_entries;
}

const CentralRecord* find_central_record(std::uint64_t local_header_offset) {
    const CentralRecord* first = state.directory_records;
    const CentralRecord* last = first + state.directory_record_count;
    const CentralRecord* found = std::lower_bound(first, last, local_header_offset,
        [](const CentralRecord& record, std::uint64_t offset) { return record.local_header_offset < offset; });
    return found != last && found->local_header_offset == local_header_offset ? found : nullptr;
}

const char* central_record_name(const CentralRecord& record) {
    return state.directory_names + record.name_start;
}

void copy_record_name(const CentralRecord& record, char* name) {
    std::uint32_t kept = std::min<std::uint32_t>(record.name_length, PATH_SIZE - 1);
    std::memcpy(name, central_record_name(record), kept);
    name[kept] = '\0';
}

bool is_directory_record(const CentralRecord& record) {
    constexpr std::uint32_t DOS_DIRECTORY_ATTRIBUTE = 0x10;
    return (record.external_attributes & DOS_DIRECTORY_ATTRIBUTE) != 0 ||
           (record.name_length != 0 && central_record_name(record)[record.name_length - 1] == '/');
}

void forget_archive_records() {
    platform::release_memory(state.directory_records);
    platform::release_memory(state.directory_names);
    state.directory_records = nullptr;
    state.directory_names = nullptr;
    state.directory_record_count = 0;
    state.directory_is_index = false;
    state.end_record_found = false;
    state.end_record_entries = 0;
    state.end_record_count_narrow = false;
    state.directory_offset = 0;
    state.directory_size = 0;
    state.archive_shift = 0;
}

}  // namespace tambrix
