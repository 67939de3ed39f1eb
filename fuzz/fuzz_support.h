// What the fuzz targets share: a scratch directory of the process, one
// decoder run over an input, and one whole UNZIP call with its checks. A
// check that fails aborts, which libFuzzer reports as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "decoders/decoders.h"

namespace fuzz_support {

// A directory of this process (under $TAMBRIX_FUZZ_SCRATCH, or on tmpfs
// where there is one), made on first use and removed at exit.
const std::filesystem::path& scratch_directory();

// A decoder target's input: byte 0 chooses the variant (bits 0 and 1: the
// flags or factor; bit 7: the archive ends before the entry's compressed
// size does), bytes 1 to 3 the stated size (20 bits), the rest is the
// entry's data. Runs the decoder as decode_entry runs it, then checks that
// nothing is left open or allocated and, when check_size, that no more than
// the stated size came out.
struct DecoderRun {
    tambrix::DecodeResult (*decoder)();
    std::uint16_t method;  // the variant's bits 0 and 1 are added to it when add_variant
    bool add_variant;
    std::uint16_t flags_from_variant;  // shifted left by 1: explode's dictionary and tree bits
    bool check_size;
};
void run_decoder(const DecoderRun& run, const std::uint8_t* data, std::size_t size);

// Extracts the input as an archive into a fresh directory and checks that
// nothing was made outside it and nothing is left open or allocated.
void run_unzip(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_support
