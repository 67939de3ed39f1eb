// The method decoders. Each works on the module-wide state: it pulls the
// entry's bytes through next_input_byte, decodes into the WorkArea or the
// OutputBuffer, and says how the entry's data ended.
#pragma once

#include <cstdint>

namespace tambrix {

enum class DecodeResult {
    ok,
    // Decoded, but the data did not end where the output did: bytes were
    // left over, or the data ran out first. The check of the entry's size and
    // CRC-32 judges the output.
    ok_data_and_output_ended_apart,
    // The entry's stated size was reached before the stream's own end: what
    // follows is not decoded, which is no fault of the stream.
    size_reached,
    damaged,    // the data cannot be decoded
    no_memory,  // a decoding table could not be had; the box has been shown
};

constexpr bool is_failure(DecodeResult result) {
    return result == DecodeResult::damaged || result == DecodeResult::no_memory;
}

DecodeResult inflate_entry();    // method 8
DecodeResult explode_entry();    // method 6
DecodeResult unshrink_entry();   // method 1
DecodeResult unreduce_entry();   // methods 2 to 5

}  // namespace tambrix
