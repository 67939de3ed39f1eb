#include "io/wide_bits.h"

#include "io/byte_source.h"

namespace tambrix {

void refill_wide_bits_slowly(WideBits* copy) {
    WideBits& reader = *copy;
    if (reader.missing == 0) {
        settle_wide_bits(reader);
        while (reader.count <= 56) {
            std::uint16_t byte = 0;
            if (next_input_byte(&byte) != 8) break;
            reader.bits |= static_cast<std::uint64_t>(byte) << reader.count;
            reader.count += 8;
        }
        reader.next = state.input_next;
        reader.ready = static_cast<std::uint32_t>(state.input_left);
        if (reader.count > 56) return;
    }
    // Past the end the register holds zeros above its bits: count them as
    // bits, and as missing.
    reader.missing += 64 - reader.count;
    reader.count = 64;
}

}  // namespace tambrix
