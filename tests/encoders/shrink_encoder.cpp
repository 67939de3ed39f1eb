#include "encoders/shrink_encoder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testing_support {

namespace {

constexpr std::uint32_t CONTROL = 256;
constexpr std::uint32_t FIRST_ASSIGNED = 257;
constexpr std::uint32_t CODE_LIMIT = 8192;   // codes 0 to 8191
constexpr std::uint16_t UNUSED = 0xFFFF;
constexpr std::uint16_t WIDEN = 1;
constexpr std::uint16_t CLEAR = 2;

class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    void put(std::uint32_t value, int width) {
        held_ |= static_cast<std::uint64_t>(value & ((1u << width) - 1)) << count_;
        count_ += width;
        while (count_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(held_));
            held_ >>= 8;
            count_ -= 8;
        }
    }
    void finish() {
        if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(held_));
        held_ = 0;
        count_ = 0;
    }

private:
    Bytes& out_;
    std::uint64_t held_ = 0;
    int count_ = 0;
};

// The extractor's dictionary as it stands after each code it has read: a
// parent and a last byte per assigned code (codes 257 and up), and, for the
// compressor's searches, the code of each (parent, byte) pair.
struct Dictionary {
    std::vector<std::uint16_t> parent = std::vector<std::uint16_t>(CODE_LIMIT, UNUSED);
    std::vector<std::uint8_t> last = std::vector<std::uint8_t>(CODE_LIMIT, 0);
    std::vector<std::uint16_t> child = std::vector<std::uint16_t>(CODE_LIMIT * 256, UNUSED);
    std::uint32_t next_unused = FIRST_ASSIGNED;

    static std::uint32_t key(std::uint32_t parent_code, std::uint8_t byte) { return parent_code * 256 + byte; }

    void assign(std::uint32_t code, std::uint32_t parent_code, std::uint8_t byte) {
        parent[code] = static_cast<std::uint16_t>(parent_code);
        last[code] = byte;
        child[key(parent_code, byte)] = static_cast<std::uint16_t>(code);
        advance_next_unused(code + 1);
    }

    void advance_next_unused(std::uint32_t from) {
        next_unused = from;
        while (next_unused < CODE_LIMIT && parent[next_unused] != UNUSED) ++next_unused;
    }

    // Partial clearing: of the codes assigned below next_unused, every one
    // that no other of them extends is dropped; freed codes are reused
    // lowest first.
    void clear_leaves() {
        std::vector<bool> extended(CODE_LIMIT, false);
        for (std::uint32_t code = FIRST_ASSIGNED; code < next_unused; ++code)
            if (parent[code] >= FIRST_ASSIGNED) extended[parent[code]] = true;
        for (std::uint32_t code = FIRST_ASSIGNED; code < next_unused; ++code) {
            if (extended[code]) continue;
            std::uint32_t k = key(parent[code], last[code]);
            if (child[k] == code) child[k] = UNUSED;
            parent[code] = UNUSED;
        }
        advance_next_unused(FIRST_ASSIGNED);
    }
};

}  // namespace

Bytes pack_shrink_codes(const std::vector<ShrinkCode>& codes) {
    Bytes out;
    BitWriter writer(out);
    for (const ShrinkCode& code : codes) writer.put(code.value, code.width);
    writer.finish();
    return out;
}

ShrinkResult shrink(const Bytes& input, const ShrinkOptions& options) {
    ShrinkResult result;
    BitWriter writer(result.data);
    Dictionary dictionary;
    ShrinkStats& stats = result.stats;
    int width = 9;
    const std::uint32_t full_at = 1u << std::clamp(options.max_code_size, 9, 13);
    std::size_t next_control = 0;
    bool have_previous = false;
    std::uint32_t previous = 0;

    auto send_control = [&](std::uint16_t subcode) {
        writer.put(CONTROL, width);
        writer.put(subcode, width);
        if (subcode == WIDEN) {
            ++width;
            ++stats.widenings;
        } else if (subcode == CLEAR) {
            dictionary.clear_leaves();
            ++stats.clearings;
        }
    };

    std::size_t at = 0;
    while (at < input.size()) {
        while (next_control < options.controls.size() && options.controls[next_control].before_input <= at)
            send_control(options.controls[next_control++].subcode);
        if (have_previous && dictionary.next_unused >= full_at) send_control(CLEAR);

        // The extractor defines its next code (previous string plus the first
        // byte of this one) only after reading this code, but the code may
        // already be used here: the extractor rebuilds it from the previous
        // string.
        const std::uint32_t pending = dictionary.next_unused;
        const bool defines = have_previous && pending < CODE_LIMIT;
        if (defines) dictionary.child[Dictionary::key(previous, input[at])] = static_cast<std::uint16_t>(pending);

        std::uint32_t code = input[at];
        std::size_t end = at + 1;
        while (end < input.size()) {
            std::uint16_t longer = dictionary.child[Dictionary::key(code, input[end])];
            if (longer == UNUSED) break;
            code = longer;
            ++end;
        }

        while (code >= (1u << width)) send_control(WIDEN);
        if (defines && code == pending) ++stats.early_codes;
        writer.put(code, width);
        ++stats.codes;
        if (defines) dictionary.assign(pending, previous, input[at]);
        previous = code;
        have_previous = true;
        at = end;
    }
    while (next_control < options.controls.size()) send_control(options.controls[next_control++].subcode);
    writer.finish();
    stats.final_code_size = width;
    return result;
}

}  // namespace testing_support
