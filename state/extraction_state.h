// The record that a call of UNZIP works on, one per thread. Every routine of
// the library reads and writes its fields; the decoders take no arguments.
#pragma once

#include <cstdint>

#include "state/local_entry_header.h"
#include "platform/host_services.h"

namespace tambrix {

// Paths and names hold up to 4095 bytes and a terminator: host paths on this
// system are often longer than the 191 characters a FAT path could have.
inline constexpr std::uint32_t PATH_SIZE = 4096;
// A text that quotes a path: the longest fixed part is 37 characters.
inline constexpr std::uint32_t MESSAGE_BUFFER_SIZE = PATH_SIZE + 160;
inline constexpr std::uint32_t TEXT_BUFFER_SIZE = 322;
// A selection-list slot holds a name as long as an entry name may be.
inline constexpr std::uint32_t LIST_SLOT_SIZE = PATH_SIZE + 16;
inline constexpr std::uint32_t WORK_AREA_SIZE = 32792;
inline constexpr std::uint32_t IO_BUFFER_SIZE = 16001;
inline constexpr std::uint32_t IO_CHUNK_SIZE = 16000;

// What the central directory says of one entry: where its local header
// lies, and its sizes, CRC, flags and method, which a local header may leave
// to a data descriptor. Its name lies in the directory's name pool.
struct CentralRecord {
    std::uint64_t local_header_offset;  // as found in the file, bytes in front counted
    std::uint64_t compressed_size;
    std::uint64_t uncompressed_size;
    std::uint32_t crc32;
    std::uint32_t name_start;  // in directory_names
    std::uint16_t name_length;
    std::uint16_t method;
    std::uint16_t flags;
    std::uint16_t mod_time;
    std::uint16_t mod_date;
    std::uint16_t version_made_by;
    std::uint32_t external_attributes;
};

// What became of an entry, or of a whole call, for a host that takes result
// codes rather than boxes. Ordered from the mildest to the gravest: a call's
// result is the gravest of its entries' and its own.
enum class Outcome : std::uint8_t {
    none,           // nothing happened to report (a directory entry)
    done,
    skipped,        // not selected, or an existing file kept
    not_supported,  // encrypted, or a method the library does not know
    damaged,        // failed its check or could not be decoded; a cut archive
    cannot_write,
    not_zip,
    cannot_open,
    no_memory,
};

// What a host of the context API hooks into one call; UNZIP has none. Each
// hook gets context.
struct CallHooks {
    void (*walk_begins)(void* context);  // the index, if any, has been read
    // In place of the selection list: extract this entry? record is its
    // central record, null when the walk follows the local headers.
    bool (*select)(const CentralRecord* record, const char* name, void* context);
    void (*output_written)(std::uint32_t count, void* context);
    void (*entry_settled)(void* context);  // entry_outcome says what became of it
    void* context;
};

struct ExtractionState {
    // Hooks of the running call, null for UNZIP.
    const CallHooks* hooks;
    // The outcome of the entry the walk is on and its errno (0 where none
    // applies), and the call's own outcome (an archive that cannot be read).
    Outcome entry_outcome;
    int entry_system_error;
    Outcome call_outcome;

    // Call parameters and host links.
    platform::HINSTANCE instance_handle;
    std::int16_t language = 1;
    platform::HWND status_window;
    // Lower-cased, as the texts show them.
    char archive_path[PATH_SIZE];
    char destination_dir[PATH_SIZE];
    // As the caller spelled them: the paths that are opened and made.
    char archive_path_as_given[PATH_SIZE];
    char destination_as_given[PATH_SIZE];
    bool paths_fit;  // both path arguments fitted their fields
    std::int16_t extract_all;
    std::int16_t set_file_dates;
    std::int16_t recreate_dirs = 1;

    // Buffers and texts of the call.
    platform::HGLOBAL work_area_handle;
    std::uint8_t* work_area;
    std::uint8_t* input_buffer;
    std::uint8_t* output_buffer;
    std::uint8_t* input_next;
    std::uint8_t* output_next;
    char message_buffer[MESSAGE_BUFFER_SIZE];
    char text_buffer[TEXT_BUFFER_SIZE];

    // Selection list and census.
    platform::HGLOBAL list_handle;
    std::int16_t list_count;
    std::int16_t no_list;
    std::int32_t header_count;  // 32 bits: an archive may hold more than 32767 entries
    LocalEntryHeader header;
    bool is_archive;  // a local header at the start, or an end record
    std::uint64_t first_header_offset;  // after any bytes in front of the archive
    // The census met an entry whose end it could not find (its sizes follow
    // its data, and no central directory says them): the walk then goes on
    // for as long as it finds headers.
    bool count_open_ended;

    // The records at the archive's end, read once per call.
    bool end_record_found;
    std::uint64_t end_record_entries;     // entries the end record lists
    bool end_record_count_narrow;         // its 16-bit count: the true one modulo 65,536
    std::uint64_t directory_offset;       // where the central directory lies in the file
    std::uint64_t directory_size;
    std::int64_t archive_shift;           // add to a recorded offset to find it in the file
    // The central directory: the records read of it (all of them, or those
    // before it proved damaged), sorted by local header offset. It is the
    // index of the archive when it was read whole and agrees with the end
    // record; otherwise the walk follows the local headers.
    CentralRecord* directory_records;
    char* directory_names;
    std::uint64_t directory_record_count;
    bool directory_is_index;

    // Walk and output file.
    platform::HFILE archive_handle;
    char entry_name[PATH_SIZE];
    std::int16_t fatal_error;
    char output_path[PATH_SIZE];
    platform::HFILE output_handle;
    // The destination, open for the walk: output files are made below it
    // one name at a time. HFILE_ERROR while it could not be opened.
    platform::HFILE destination_handle;
    // The directory of the last file made in recreate mode, kept open, and
    // its part of the path below the destination (up to its last backslash).
    platform::HFILE file_directory_handle;
    char file_directory[PATH_SIZE];
    std::uint32_t file_directory_length;

    // The entry as the walk settled it: sizes and CRC from its local header,
    // or where that defers them, from its zip64 field, data descriptor or
    // central directory record. 64 bits: zip64 entries pass 4 GiB.
    std::uint64_t entry_compressed_size;
    std::uint64_t entry_uncompressed_size;
    std::uint32_t entry_crc32;
    bool entry_zip64;          // sizes in its zip64 field: a data descriptor holds 64-bit sizes
    bool entry_sizes_known;    // false: only the stream's own end tells where the data ends
    bool entry_sizes_recorded; // taken from the central directory, which a descriptor does not overrule
    // What the entry's decoding wrote, for the check against its CRC and size.
    std::uint32_t output_crc32;
    std::uint64_t output_size;
    // Why a write of the entry's output failed (the platform's error number), 0 while none did.
    int output_error;

    // Entry input.
    std::int64_t compressed_left;
    std::int64_t uncompressed_left;
    // Inflate yields no more than this: the entry's stated size, or all ones
    // where the stream's own end is all that says how long it is.
    std::uint64_t output_limit;
    std::uint64_t compressed_not_read;  // bytes of the entry's data not yet read into the InputBuffer
    std::int16_t input_left;
    std::uint16_t last_byte;
    std::uint32_t bit_buffer;
    std::int16_t bit_count;
    std::int16_t input_ended;

    // Output buffer.
    std::uint16_t output_fill;

    // Inflate.
    std::uint16_t inflate_window_pos;
    std::uint32_t inflate_bit_buffer;
    std::uint16_t inflate_bit_count;
    std::uint16_t inflate_bytes_past_end;  // bytes asked for that the entry did not have

    // Unshrink.
    std::int16_t next_free_code;
    std::int16_t code_table_size;
    std::int16_t code_size;

    // Unreduce.
    std::uint16_t reduce_factor;
    std::uint8_t* follower_table;
    std::uint8_t follower_counts[256];
};

// The record of the call running on this thread: each thread has its own,
// so calls on two threads share nothing. Zero at the start but for language
// and recreate_dirs, which start at 1; constinit, so that reaching it costs
// no check of whether it was made yet.
extern thread_local constinit ExtractionState state;

// Records what became of the current entry, or of the call; a graver outcome
// than the one recorded replaces it, a milder one is ignored.
inline void note_entry_outcome(Outcome outcome, int system_error = 0) {
    if (outcome <= state.entry_outcome) return;
    state.entry_outcome = outcome;
    state.entry_system_error = system_error > 0 ? system_error : 0;  // the platform's own codes are no errno
}
inline void note_call_outcome(Outcome outcome) {
    if (outcome > state.call_outcome) state.call_outcome = outcome;
}

}  // namespace tambrix
