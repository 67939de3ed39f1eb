// The sample archive: one entry of every method the library decodes, made by
// the tests' own encoders and zlib. The maker writes it; a test checks that
// the committed copy is what the maker makes and that it extracts to the
// data below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tambrix_sample {

using Bytes = std::vector<std::uint8_t>;

struct SampleFile {
    std::string name;     // '/' between directories; ends in '/' for a directory
    std::uint16_t method;
    std::uint16_t flags;  // for method 6: the dictionary and literal-tree bits
    Bytes data;           // as extracted
};

// In archive order.
std::vector<SampleFile> sample_files();

// The archive's bytes: each file coded with its method, and a central directory.
Bytes sample_archive();

}  // namespace tambrix_sample
