// The OutputBuffer: decoded bytes reach the output file through it, in
// writes of exactly IO_CHUNK_SIZE bytes and one shorter write at the end of
// each entry.
#pragma once

#include <cstdint>

namespace tambrix {

// Adds bytes on their way to the output file to the entry's running CRC-32
// and size, which the walk checks against the entry's own.
void add_to_output_check(const std::uint8_t* bytes, std::uint32_t count);

// Writes the waiting bytes and empties the buffer; writes nothing when it is
// empty. A write that fails or comes up short sets fatal_error.
int write_output_buffer();

// Moves bytes 0 to count - 1 of the WorkArea (count at most 32768) into the
// OutputBuffer, writing it out each time it holds IO_CHUNK_SIZE bytes.
void drain_window(std::uint16_t count);

}  // namespace tambrix
