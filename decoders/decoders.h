// The method decoders. Each works on the module-wide state: it pulls the
// entry's bytes through next_input_byte, decodes into the WorkArea or the
// OutputBuffer, and returns a small status, 0 for success.
#pragma once

#include <cstdint>

namespace tambrix {

int inflate_entry();    // method 8
int explode_entry();    // method 6
int unshrink_entry();   // method 1
int unreduce_entry();   // methods 2 to 5

}  // namespace tambrix
