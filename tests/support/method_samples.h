// The same data compressed by every method the library decodes, for tests
// (and fuzz seeds) that treat all methods alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/archive_builder.h"

namespace testing_support {

struct MethodSample {
    std::string name;      // "stored", "shrunk", "reduced 1" .. "reduced 4", "imploded 4K two trees" .., "deflated"
    std::uint16_t method;
    std::uint16_t flags;   // imploded: the dictionary and literal tree bits
    Bytes compressed;
};

// data through stored, shrink, reduce (factors 1 to 4), implode (all four
// configurations) and deflate.
std::vector<MethodSample> every_method(const Bytes& data);

// An entry that holds data as the sample has it compressed: sizes and CRC-32
// are data's.
Entry sample_entry(const MethodSample& sample, const std::string& name, const Bytes& data);

// Text with repeats near and far, runs and a little noise: every method
// finds matches and literals in it.
Bytes mixed_sample(std::size_t size, std::uint32_t seed);

}  // namespace testing_support
