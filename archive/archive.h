// The walk over an archive's local entries: census and selection list, the
// walk itself, output files and directories, and the dispatch of each entry's
// data to its method.
#pragma once

#include <cstdint>

namespace tambrix {

// Census: loads the selection list and counts the local headers. 1 when the
// archive was opened and counted, 0 when it could not be opened.
int take_census();

// The walk: extracts the counted entries that are wanted.
void extract_entries();
int is_selected(const char* name);

// Output files.
int open_output_file();
std::uint16_t set_file_stamp(std::int16_t handle, std::uint16_t time, std::uint16_t date);

// Method dispatch.
struct MethodRow {
    std::uint16_t first_method;
    std::uint16_t last_method;
    const char* status_format;
    int (*decode)();
    bool buffered;                     // reads through the byte source, decodes into the OutputBuffer
    std::uint32_t harmless_statuses;   // bit s set: status s is not a failure
};

// The row of a method, or null for a method the library does not know.
const MethodRow* find_method_row(std::uint16_t method);
void decode_entry();
int copy_stored_entry();

}  // namespace tambrix
