// The walk over an archive's local entries: census and selection list, the
// walk itself, output files and directories, and the dispatch of each entry's
// data to its method.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/decoders.h"
#include "platform/host_services.h"
#include "state/extraction_state.h"

namespace tambrix {

inline constexpr std::uint16_t DEFLATED_METHOD = 8;
inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_SIZES_AFTER_DATA = 0x0008;
inline constexpr std::uint16_t FLAG_UTF8_NAME = 0x0800;

// Census: loads the selection list and counts the local headers. 1 when the
// archive was opened and counted, 0 when it could not be opened.
int take_census();

// Reads the records at the archive's end and finds where the first local
// header lies (first_header_offset): where the index places the first entry,
// at the start, or where the central directory places it when something
// stands in front. False when the file is no archive: no usable index, no
// local header at its start and no end record.
bool find_first_header(platform::HFILE archive);

// The one reader of a local entry, for the census, the listing and the walk.
// Reads the local header at header_offset, its name (at most PATH_SIZE - 1
// bytes of it into name, unless that is null) and its extra field, leaving
// the file position at the entry's data, and settles the entry's sizes: from
// its central record when one is given (the index), else from the header,
// its zip64 field, or the directory's record when the header defers them.
enum class LocalEntry { NO_HEADER, NOT_AS_RECORDED, READ };
LocalEntry read_local_entry(platform::HFILE archive, std::uint64_t header_offset, const CentralRecord* record,
                            char* name);

// Reads the local entry at the file position and moves past it: data and
// data descriptor. END_UNKNOWN when only decoding could find its end.
enum class EntryPassage { NO_HEADER, PASSED, END_UNKNOWN };
EntryPassage pass_over_entry(platform::HFILE archive, char* name);

// The walk: extracts the counted entries that are wanted.
void extract_entries();
// name with backslashes; record its central record, null without an index.
int is_selected(const char* name, const CentralRecord* record);

// The records at the archive's end (central_directory.cpp), read once per
// call and forgotten at its end.
void read_archive_records(platform::HFILE archive);
bool end_record_counts(std::uint64_t entries);  // the end record's count, in its 16-bit field modulo 65,536
const CentralRecord* find_central_record(std::uint64_t local_header_offset);
const char* central_record_name(const CentralRecord& record);  // name_length bytes, as stored
// The record's name as stored, at most PATH_SIZE - 1 bytes of it, into name
// (PATH_SIZE bytes) with a terminator.
void copy_record_name(const CentralRecord& record, char* name);
bool is_directory_record(const CentralRecord& record);  // a trailing '/' or the DOS directory attribute
void forget_archive_records();

// The zip64 extended information field of an extra field: the 64-bit values
// of the header fields that were marked 0xFFFFFFFF.
struct Zip64Wants {
    bool uncompressed_size;
    bool compressed_size;
    bool local_header_offset;
};
struct Zip64Values {
    std::uint64_t uncompressed_size;
    std::uint64_t compressed_size;
    std::uint64_t local_header_offset;
};
bool find_zip64_values(const std::uint8_t* extra, std::uint32_t length, Zip64Wants wants, Zip64Values& values);

// The current entry's sizes and CRC (entry_sizes.cpp), settled into the
// entry_ fields of the state: from its central record; or, without an index,
// the local header's own fields, its zip64 field when the header marks its
// sizes (read with the file position at the extra field, and left after
// it), and the central directory's record when flag bit 3 leaves them 0
// (entry_sizes_known false when there is none).
void take_recorded_sizes(const CentralRecord& record);
void take_local_sizes();
bool header_has_zip64_marker();
void read_zip64_sizes(platform::HFILE archive);
void take_deferred_sizes(std::uint64_t header_offset);

// Reads the data descriptor at data_end and leaves the file position after
// it, whichever of its four forms fits the entry's compressed size and the
// uncompressed size given.
struct DataDescriptor {
    bool found;
    std::uint32_t crc32;
    std::uint64_t uncompressed_size;
    std::uint32_t length;
};
DataDescriptor step_over_data_descriptor(platform::HFILE archive, std::uint64_t data_end,
                                         std::uint64_t uncompressed_size);

// Entry names (entry_names.cpp): the name as the file system gets it, UTF-8,
// into out; false when it does not fit out_size bytes.
bool name_as_utf8(const char* name, bool flagged_utf8, char* out, std::size_t out_size);

// Output files. The walk begins and ends them: the directories they are
// made in stay open in between. open_output_file makes the entry's file, or
// says why it cannot (a box, or the status that an existing file is kept)
// and returns 0. finish_output_file, after decoding, gives the file its name
// if it is whole (else only where nothing stood), closes it and shows the
// box of a failed entry; false when the entry could not be decoded.
void begin_output_files();
int open_output_file();
bool finish_output_file();
void end_output_files();
std::uint16_t set_file_stamp(std::int16_t handle, std::uint16_t time, std::uint16_t date);

// Method dispatch.
struct MethodRow {
    std::uint16_t first_method;
    std::uint16_t last_method;
    const char* status_format;
    DecodeResult (*decode)();
    bool buffered;  // reads through the byte source, decodes into the OutputBuffer
};

// The row of a method, or null for a method the library does not know.
const MethodRow* find_method_row(std::uint16_t method);
void decode_entry();
// The bytes of the entry's data that inflate used, for a stream whose size
// no header gave.
std::uint64_t decoded_stream_length();
DecodeResult copy_stored_entry();
void report_unknown_method();

}  // namespace tambrix
