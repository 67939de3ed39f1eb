// Inflate (method 8) over arbitrary data: never more than the stated size.
#include "decoders/decoders.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::run_decoder({tambrix::inflate_entry, 8, false, 0, true}, data, size);
    return 0;
}
