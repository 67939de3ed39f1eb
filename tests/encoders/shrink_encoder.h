// A shrink compressor for tests and benchmarks (ZIP method 1): dynamic LZW
// with codes 9 to 13 bits wide, widened with the control sequence 256, 1 and
// partially cleared with 256, 2. It keeps its own copy of the dictionary the
// way an extractor sees it, one code behind the compressor, so it can send a
// code before the extractor has defined it and can clear at any point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/archive_builder.h"

namespace testing_support {

// One code of a hand-made stream: its value and its width in bits.
struct ShrinkCode {
    std::uint16_t value;
    int width;
};

// Packs codes least significant bit first, with no alignment between them;
// the last byte is padded with zero bits.
Bytes pack_shrink_codes(const std::vector<ShrinkCode>& codes);

// A control sequence 256, subcode sent before the string that starts at
// input offset `before_input` (or at the end, for an offset past the input).
// Requests are sent as asked, also where they make a stream no extractor can
// follow: before the first code (which an extractor takes as a literal), or a
// widening past 13 bits.
struct ShrinkControl {
    std::size_t before_input;
    std::uint16_t subcode;
};

struct ShrinkOptions {
    // The widest code sent, 9 to 13. The dictionary counts as full when every
    // code below 2^max_code_size is in use, and is then cleared with 256, 2.
    int max_code_size = 13;
    // Extra control sequences, in order of before_input. Sub-code 1 widens
    // the codes, 2 clears the leaf codes, any other changes nothing.
    std::vector<ShrinkControl> controls;
};

// What the encoder did, so tests can tell that a stream exercises what they
// mean it to.
struct ShrinkStats {
    std::size_t codes = 0;          // codes for strings, control codes not counted
    std::size_t widenings = 0;      // 256, 1 sent, requested or not
    std::size_t clearings = 0;      // 256, 2 sent, requested or not
    std::size_t early_codes = 0;    // codes sent before the extractor defines them
    int final_code_size = 9;
};

struct ShrinkResult {
    Bytes data;
    ShrinkStats stats;
};

ShrinkResult shrink(const Bytes& input, const ShrinkOptions& options = {});

}  // namespace testing_support
