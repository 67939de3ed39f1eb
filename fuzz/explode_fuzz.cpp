// Explode (method 6) over arbitrary data, in the configuration the
// variant's low bits choose.
#include "decoders/decoders.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::run_decoder({tambrix::explode_entry, 6, false, 1, true}, data, size);
    return 0;
}
