// Unshrink (method 1) over arbitrary data.
#include "decoders/decoders.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Method 1 with no variant bits or explode flags; output is checked against the stated size.
    fuzz_support::run_decoder({tambrix::unshrink_entry, 1, false, 0, true}, data, size);
    return 0;
}
