#include "decoders/huffman_table.h"

#include <algorithm>
#include <array>

#include "reporting/message_catalogue.h"
#include "platform/host_services.h"
#include "state/extraction_state.h"

namespace tambrix {

namespace {

// Each level is allocated with one hidden entry in front of it; that entry's
// link chains the levels of one table in allocation order, so the whole table
// can be freed from its first level alone.
DecodeEntry* allocate_level(std::uint32_t entry_count) {
    auto* block = static_cast<DecodeEntry*>(platform::allocate_memory((entry_count + 1) * sizeof(DecodeEntry)));
    if (block == nullptr) return nullptr;
    block->link = nullptr;
    return block + 1;
}

DecodeEntry* hidden_entry(DecodeEntry* level) { return level - 1; }

}  // namespace

std::int32_t sub_table_width(const CodeLengthCounts& count, std::int32_t length, std::int32_t left,
                             std::int32_t consumed, std::int32_t limit) {
    // A sub-table grows past the current length only while the codes of the
    // lengths it covers would leave it partly empty.
    std::int32_t w = std::min(length - consumed, limit);
    if (w < limit && (1 << w) > left) {
        std::int32_t spare = (1 << w) - left;
        while (++w < limit) {
            spare *= 2;
            if (spare <= count[consumed + w]) break;
            spare -= count[consumed + w];
        }
    }
    return w;
}

std::uint32_t next_reversed_code(std::uint32_t code, std::int32_t length) {
    std::uint32_t bit = 1u << (length - 1);
    while ((code & bit) != 0) {
        code ^= bit;
        bit >>= 1;
    }
    return code | bit;
}

BuildResult build_decode_table(const std::uint16_t* lengths, std::uint16_t symbol_count,
                               std::uint16_t simple_count, const std::uint16_t* base_values,
                               const std::uint16_t* extra_bits, DecodeTable* table_out, std::uint16_t* lookup_width) {
    CodeLengthCounts count{};
    for (std::uint32_t s = 0; s < symbol_count; ++s) {
        // A length the count cannot hold is no code at all: refuse it rather
        // than count outside the array.
        if (lengths[s] > MAX_CODE_BITS) return BuildResult::bad_lengths;
        ++count[lengths[s]];
    }
    if (count[0] == symbol_count) {
        *table_out = nullptr;
        *lookup_width = 0;
        return BuildResult::complete;
    }

    std::int32_t shortest = 1;
    while (count[shortest] == 0) ++shortest;
    std::int32_t longest = MAX_CODE_BITS;
    while (count[longest] == 0) --longest;
    std::int32_t width = std::clamp<std::int32_t>(*lookup_width, shortest, longest);
    *lookup_width = static_cast<std::uint16_t>(width);

    // Check the code space, then fill what is left of it with filler codes of
    // the longest length so that every index of every level gets an entry.
    std::int32_t free_codes = 1 << shortest;
    for (std::int32_t k = shortest; k < longest; ++k) {
        free_codes -= count[k];
        if (free_codes < 0) return BuildResult::bad_lengths;
        free_codes *= 2;
    }
    free_codes -= count[longest];
    if (free_codes < 0) return BuildResult::bad_lengths;
    count[longest] += free_codes;

    // Symbols in canonical code order: by length, then by symbol number.
    std::array<std::uint32_t, MAX_CODE_BITS + 2> start{};
    for (std::int32_t k = 1; k < longest; ++k) start[k + 1] = start[k] + static_cast<std::uint32_t>(count[k]);
    std::array<std::uint16_t, MAX_SYMBOLS> sorted{};
    std::uint32_t real_codes = 0;
    for (std::uint32_t s = 0; s < symbol_count; ++s) {
        if (lengths[s] == 0) continue;
        sorted[start[lengths[s]]++] = static_cast<std::uint16_t>(s);
        ++real_codes;
    }

    std::array<DecodeEntry*, MAX_CODE_BITS + 1> level_at{};
    std::array<std::uint32_t, MAX_CODE_BITS + 1> level_size{};
    std::array<std::uint32_t, MAX_CODE_BITS + 1> prefix{};
    DecodeEntry* first_level = nullptr;
    DecodeEntry* last_level = nullptr;
    std::uint32_t code = 0;  // bit-reversed: the code's first bit is bit 0
    std::int32_t h = -1;
    std::int32_t consumed = -width;
    std::uint32_t next_sorted = 0;

    for (std::int32_t k = shortest; k <= longest; ++k) {
        for (std::int32_t placed = 0; placed < count[k]; ++placed) {
            while (k > consumed + width) {
                ++h;
                consumed += width;
                std::int32_t limit = std::min(longest - consumed, width);
                std::int32_t w = sub_table_width(count, k, count[k] - placed, consumed, limit);

                DecodeEntry* level = allocate_level(1u << w);
                if (level == nullptr) {
                    free_decode_table(first_level);
                    note_entry_outcome(Outcome::no_memory);
                    platform::MessageBox(0, localized_text(TEXT_OUT_OF_MEMORY), "Error", platform::MB_OK);
                    return BuildResult::no_memory;
                }
                if (first_level == nullptr) {
                    first_level = level;
                    *table_out = level;
                } else {
                    hidden_entry(last_level)->link = level;
                }
                last_level = level;

                if (h > 0) {
                    prefix[h] = code;
                    DecodeEntry link{};
                    link.operation = static_cast<std::uint8_t>(16 + w);
                    link.code_bits = static_cast<std::uint8_t>(width);
                    link.link = level;
                    std::uint32_t index = (code >> (consumed - width)) & ((1u << width) - 1);
                    level_at[h - 1][index] = link;
                }
                level_at[h] = level;
                level_size[h] = 1u << w;
            }

            DecodeEntry entry{};
            entry.code_bits = static_cast<std::uint8_t>(k - consumed);
            if (next_sorted >= real_codes) {
                entry.operation = OP_INVALID;
            } else {
                std::uint16_t s = sorted[next_sorted++];
                if (s < simple_count) {
                    entry.operation = s < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
                    entry.value = s;
                } else {
                    entry.operation = static_cast<std::uint8_t>(extra_bits[s - simple_count] & 0xFF);
                    entry.value = base_values[s - simple_count];
                }
            }

            // Every index whose low bits are this code's remaining bits.
            DecodeEntry* level = level_at[h];
            std::uint32_t step = 1u << (k - consumed);
            for (std::uint32_t i = code >> consumed; i < level_size[h]; i += step) level[i] = entry;

            code = next_reversed_code(code, k);

            while ((code & ((1u << consumed) - 1)) != prefix[h]) {
                --h;
                consumed -= width;
            }
        }
    }

    return free_codes != 0 && longest != 1 ? BuildResult::incomplete : BuildResult::complete;
}

void free_decode_table(DecodeTable table) {
    while (table != nullptr) {
        DecodeEntry* block = hidden_entry(table);
        table = block->link;
        platform::release_memory(block);
    }
}

}  // namespace tambrix
