// Unreduce (methods 2 to 5, the variant's low bits choosing the factor) over
// arbitrary data.
#include "decoders/decoders.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::run_decoder({tambrix::unreduce_entry, 2, true, 0, true}, data, size);
    return 0;
}
