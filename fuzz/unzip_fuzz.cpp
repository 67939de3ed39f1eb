// A whole UNZIP call on an arbitrary archive.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::run_unzip(data, size);
    return 0;
}
