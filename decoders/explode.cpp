// Imploded entries (method 6): a sliding dictionary of 4096 or 8192 bytes
// whose literals, match lengths and match distances are coded with two or
// three Shannon-Fano trees that precede the coded data.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "decoders/decoders.h"
#include "decoders/huffman_table.h"
#include "reporting/message_catalogue.h"
#include "platform/host_services.h"
#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "io/work_area.h"

namespace tambrix {

namespace {

using SymbolTable = std::array<std::uint16_t, 64>;

constexpr SymbolTable table_by_rule(std::uint16_t first, std::uint16_t step) {
    SymbolTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(first + step * i);
    return table;
}

// Match lengths start at 2 without a literal tree and at 3 with one; symbol
// 63 is followed by 8 more bits that extend the length.
constexpr SymbolTable EXPLODE_LENGTH_BASE_PLAIN = table_by_rule(2, 1);
constexpr SymbolTable EXPLODE_LENGTH_BASE_CODED = table_by_rule(3, 1);
constexpr SymbolTable EXPLODE_LENGTH_EXTRA_BITS = [] {
    SymbolTable table{};
    table[63] = 8;
    return table;
}();
// A distance tree codes the high six bits of distance - 1.
constexpr SymbolTable EXPLODE_DISTANCE_BASE_4K = table_by_rule(1, 64);
constexpr SymbolTable EXPLODE_DISTANCE_BASE_8K = table_by_rule(1, 128);

constexpr std::uint16_t FLAG_8K_DICTIONARY = 0x0002;
constexpr std::uint16_t FLAG_LITERAL_TREE = 0x0004;

// The widths of the first lookups, which decide how far ahead the decoder
// asks for bits (see ExplodeTable). Large entries ask 8 bits ahead for a
// distance.
constexpr std::uint16_t LITERAL_LOOKUP_WIDTH = 9;
constexpr std::uint16_t LENGTH_LOOKUP_WIDTH = 7;
constexpr std::uint16_t DISTANCE_LOOKUP_WIDTH = 7;
constexpr std::uint16_t WIDE_DISTANCE_LOOKUP_WIDTH = 8;
constexpr std::int32_t WIDE_DISTANCE_THRESHOLD = 200000;

// The compressed data did not end where the output did: bytes were left
// over, or the data ran out before the output count was reached (the output
// then stops where the data's last whole step ended).
constexpr DecodeResult ENDED_APART = DecodeResult::ok_data_and_output_ended_apart;

constexpr std::uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// The loop's decoding tables: one lookup of the next bits, taken as they
// stand, gives a code's symbol and length together. A first level of up to
// FAST_BITS bits; a longer code's entry there links to a second level indexed
// by the bits after them, as wide as the longest code that shares the link's
// bits. A table is one block.
//
// How far ahead the decoder asks for bits is part of what it does at the end
// of the data (it decides how many bytes are fetched, and so compressed_left).
// It asks as if it looked codes up in the levels build_decode_table makes for
// the lookup width: first that width, then the width of each level the code
// leads through. Each entry therefore also carries the extent those lookups
// reach from the code's start, and the extent of the first two of them.
//
// Entry bits: 0-4 code length (a link: the first level's width), 5-9 extent
// asked in all (a link: its second level's width), 10-14 extent asked by the
// first two lookups, 15 link, 16-31 the symbol's value (a link: where its
// second level starts). A length symbol followed by 8 more bits carries
// VALUE_EXTRA_FLAG in its value.
using ExplodeEntry = std::uint32_t;

constexpr std::uint32_t ENTRY_LENGTH_MASK = 0x1F;
constexpr std::uint32_t ENTRY_ASKED_SHIFT = 5;
constexpr std::uint32_t ENTRY_FIRST_ASKED_SHIFT = 10;
constexpr std::uint32_t ENTRY_LINK = 1u << 15;
constexpr std::uint32_t ENTRY_VALUE_SHIFT = 16;

constexpr std::uint32_t LITERAL_FAST_BITS = 11;
constexpr std::uint32_t LENGTH_FAST_BITS = 9;
constexpr std::uint32_t DISTANCE_FAST_BITS = 9;
// The length table's values go up to 66, so bit 15 of the value field is free
// for the flag of the symbol that is followed by 8 more bits.
constexpr std::uint32_t VALUE_EXTRA_FLAG = 0x8000;

struct ExplodeTable {
    ExplodeEntry* entries = nullptr;  // first level, then the second levels
    std::uint32_t fast_bits = 0;      // bits that index the first level
    std::uint32_t lookup_width = 0;   // the first lookup's width, as build_decode_table settles it
};

void free_explode_table(ExplodeTable& table) {
    if (table.entries != nullptr) platform::release_memory(table.entries);
    table.entries = nullptr;
}

inline std::uint32_t reverse_bits(std::uint32_t code, std::uint32_t length) {
    std::uint32_t reversed = 0;
    for (std::uint32_t i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    return reversed;
}

// For each code in canonical order (by length, then symbol), the extents the
// levels of build_decode_table would have it ask for: the same walk through
// the code space, the same choice of each level's width, nothing stored but
// the extents.
void work_out_asked_extents(const CodeLengthCounts& count, std::int32_t shortest,
                            std::int32_t longest, std::int32_t width, std::uint8_t* asked, std::uint8_t* first_asked) {
    std::array<std::uint32_t, MAX_CODE_BITS + 1> prefix{};
    std::array<std::int32_t, MAX_CODE_BITS + 1> level_width{};
    std::uint32_t code = 0;  // bit-reversed, as build_decode_table counts
    std::int32_t h = -1;
    std::int32_t consumed = -width;
    std::uint32_t next = 0;
    for (std::int32_t k = shortest; k <= longest; ++k) {
        for (std::int32_t placed = 0; placed < count[k]; ++placed) {
            while (k > consumed + width) {
                ++h;
                consumed += width;
                std::int32_t limit = std::min(longest - consumed, width);
                std::int32_t w = sub_table_width(count, k, count[k] - placed, consumed, limit);
                if (h > 0) prefix[h] = code;
                level_width[h] = w;
            }
            asked[next] = static_cast<std::uint8_t>(consumed + level_width[h]);
            first_asked[next] = static_cast<std::uint8_t>(h == 0 ? level_width[0] : width + level_width[1]);
            ++next;

            code = next_reversed_code(code, k);
            while (h > 0 && (code & ((1u << consumed) - 1)) != prefix[h]) {
                --h;
                consumed -= width;
            }
        }
    }
}

// Builds the table of one tree from its code lengths (1 to 16 each); for an
// incomplete code nothing is kept. value_of gives each symbol's value field.
template <typename ValueOf>
BuildResult build_explode_table(const std::uint16_t* lengths, std::uint32_t symbol_count,
                                std::uint32_t lookup_width, std::uint32_t fast_limit, ValueOf value_of,
                                ExplodeTable* table) {
    CodeLengthCounts count{};
    for (std::uint32_t s = 0; s < symbol_count; ++s) ++count[lengths[s]];
    std::int32_t shortest = 1;
    while (count[shortest] == 0) ++shortest;
    std::int32_t longest = MAX_CODE_BITS;
    while (count[longest] == 0) --longest;
    const auto width = std::clamp<std::int32_t>(static_cast<std::int32_t>(lookup_width), shortest, longest);

    std::int32_t free_codes = 1;
    for (std::int32_t k = 1; k <= longest; ++k) {
        free_codes = free_codes * 2 - count[k];
        if (free_codes < 0) return BuildResult::bad_lengths;
    }

    // Symbols in canonical order, and their canonical codes.
    std::array<std::uint32_t, MAX_CODE_BITS + 2> start{};
    for (std::int32_t k = 1; k <= MAX_CODE_BITS; ++k) start[k + 1] = start[k] + static_cast<std::uint32_t>(count[k]);
    std::array<std::uint16_t, 256> sorted{};
    for (std::uint32_t s = 0; s < symbol_count; ++s) sorted[start[lengths[s]]++] = static_cast<std::uint16_t>(s);

    const std::uint32_t fast_bits = std::min<std::uint32_t>(fast_limit, static_cast<std::uint32_t>(longest));
    // The second levels: one per first-level index that longer codes share,
    // as wide as the longest of them (the last, in canonical order).
    std::uint32_t total = 1u << fast_bits;
    {
        std::uint32_t code = 0;
        std::int32_t last_length = 0;
        std::uint32_t last_prefix = ~0u;
        for (std::uint32_t i = 0; i < symbol_count; ++i) {
            auto length = static_cast<std::int32_t>(lengths[sorted[i]]);
            code <<= length - last_length;
            last_length = length;
            if (static_cast<std::uint32_t>(length) > fast_bits) {
                std::uint32_t prefix = code >> (length - static_cast<std::int32_t>(fast_bits));
                if (prefix != last_prefix) {
                    // Find the group's longest code: the last one sharing the prefix.
                    std::uint32_t group_code = code;
                    std::int32_t group_length = length;
                    for (std::uint32_t j = i + 1; j < symbol_count; ++j) {
                        auto next_length = static_cast<std::int32_t>(lengths[sorted[j]]);
                        std::uint32_t next_code = (group_code + 1) << (next_length - group_length);
                        if ((next_code >> (next_length - static_cast<std::int32_t>(fast_bits))) != prefix) break;
                        group_code = next_code;
                        group_length = next_length;
                    }
                    total += 1u << (group_length - static_cast<std::int32_t>(fast_bits));
                    last_prefix = prefix;
                }
            }
            ++code;
        }
    }

    auto* entries = static_cast<ExplodeEntry*>(platform::allocate_memory(total * sizeof(ExplodeEntry)));
    if (entries == nullptr) {
        note_entry_outcome(Outcome::no_memory);
        platform::MessageBox(0, localized_text(TEXT_OUT_OF_MEMORY), "Error", platform::MB_OK);
        return BuildResult::no_memory;
    }
    if (free_codes != 0) {
        platform::release_memory(entries);
        return BuildResult::incomplete;
    }

    std::array<std::uint8_t, 256> asked{};
    std::array<std::uint8_t, 256> first_asked{};
    work_out_asked_extents(count, shortest, longest, width, asked.data(), first_asked.data());

    // Shannon-Fano codes are the complements of the canonical codes of the
    // same lengths; the tables are indexed by the bits as they arrive, first
    // bit lowest.
    std::uint32_t code = 0;
    std::int32_t last_length = 0;
    std::uint32_t next_level = 1u << fast_bits;
    std::uint32_t level_at = 0;
    std::uint32_t level_bits = 0;
    std::uint32_t last_prefix = ~0u;
    for (std::uint32_t i = 0; i < symbol_count; ++i) {
        const std::uint16_t symbol = sorted[i];
        const auto length = static_cast<std::uint32_t>(lengths[symbol]);
        code <<= static_cast<std::int32_t>(length) - last_length;
        last_length = static_cast<std::int32_t>(length);
        const std::uint32_t stream = reverse_bits(~code & ((1u << length) - 1), length);
        const ExplodeEntry entry = length | static_cast<std::uint32_t>(asked[i]) << ENTRY_ASKED_SHIFT |
                                   static_cast<std::uint32_t>(first_asked[i]) << ENTRY_FIRST_ASKED_SHIFT |
                                   static_cast<std::uint32_t>(value_of(symbol)) << ENTRY_VALUE_SHIFT;
        if (length <= fast_bits) {
            for (std::uint32_t at = stream; at < (1u << fast_bits); at += 1u << length) entries[at] = entry;
        } else {
            const std::uint32_t prefix = code >> (length - fast_bits);
            const std::uint32_t first = stream & ((1u << fast_bits) - 1);
            if (prefix != last_prefix) {
                // The group's width, as counted above.
                std::uint32_t group_code = code;
                std::uint32_t group_length = length;
                for (std::uint32_t j = i + 1; j < symbol_count; ++j) {
                    auto next_length = static_cast<std::uint32_t>(lengths[sorted[j]]);
                    std::uint32_t next_code = (group_code + 1) << (next_length - group_length);
                    if ((next_code >> (next_length - fast_bits)) != prefix) break;
                    group_code = next_code;
                    group_length = next_length;
                }
                level_at = next_level;
                level_bits = group_length - fast_bits;
                next_level += 1u << level_bits;
                last_prefix = prefix;
                entries[first] = fast_bits | level_bits << ENTRY_ASKED_SHIFT | ENTRY_LINK | level_at << ENTRY_VALUE_SHIFT;
            }
            for (std::uint32_t at = stream >> fast_bits; at < (1u << level_bits); at += 1u << (length - fast_bits))
                entries[level_at + at] = entry;
        }
        ++code;
    }

    table->entries = entries;
    table->fast_bits = fast_bits;
    table->lookup_width = static_cast<std::uint32_t>(width);
    return BuildResult::complete;
}

// The loop's own bit buffer: bytes enter above the bits held, bits leave
// from the bottom.
//
// The stream is defined as if each byte were fetched through next_input_byte
// only when a step needs more bits than are held: how many bytes that
// fetches decides compressed_left, last_byte and where the InputBuffer
// stands when the entry ends. The reader goes faster by taking up to eight
// bytes at once from the InputBuffer, and counts how many of the bits it
// has taken no step has asked for yet; give_back_unneeded returns those
// bytes at the end, so the byte source ends exactly where fetching byte by
// byte would have left it. Anything that can only come from next_input_byte
// (a refill of the InputBuffer, or the end of the data, where last_byte
// stands in for each missing byte) is fetched byte by byte, when needed.
struct BitReader {
    std::uint64_t buffer = 0;
    std::uint32_t count = 0;    // bits held; the buffer may hold more of the stream above them
    std::uint64_t unasked = 0;  // bits taken beyond the furthest any table lookup has asked for
    const std::uint8_t* next = nullptr;
    std::uint32_t ready = 0;    // bytes from next on that the entry may still deliver
    // Bits at the top of the buffer that stand in for bytes the entry did not
    // have. A lookup may see them; a step that consumes one is made of data
    // that is not there.
    std::uint32_t missing = 0;
};

// Brings the byte source's counters up to the bytes taken from the
// InputBuffer directly, up to next.
inline void settle_input(const std::uint8_t* next) {
    auto taken = static_cast<std::int16_t>(next - state.input_next);
    if (taken == 0) return;
    state.input_next += taken;
    state.input_left = static_cast<std::int16_t>(state.input_left - taken);
    state.compressed_left -= taken;
    state.last_byte = next[-1];
}

// Where the byte source stands: its next byte, and how many bytes from
// there it would deliver straight from the InputBuffer.
struct InputPosition {
    const std::uint8_t* next;
    std::uint32_t ready;
    bool delivered;  // the byte fetched, if one was, was the entry's own
};

inline InputPosition input_position() {
    std::int64_t left = state.compressed_left > 0 ? state.compressed_left : 0;
    return {state.input_next, static_cast<std::uint32_t>(left < state.input_left ? left : state.input_left), true};
}

// One byte through next_input_byte into last_byte. Takes and returns the
// position by value, so that the reader's fields can stay in registers.
[[gnu::noinline]] InputPosition fetch_byte_slowly(const std::uint8_t* next) {
    settle_input(next);
    bool delivered = next_input_byte(&state.last_byte) == 8;
    InputPosition position = input_position();
    position.delivered = delivered;
    return position;
}

// Tops the buffer up to at least 56 bits with whole bytes from the
// InputBuffer, which must hold 8 more. The bits of the next byte that land
// above them are the same bits that byte brings when it is taken.
inline void take_word(BitReader& in) {
    std::uint64_t word;
    std::memcpy(&word, in.next, sizeof word);
    in.buffer |= word << in.count;
    std::uint32_t taken = (63 - in.count) >> 3;
    in.next += taken;
    in.ready -= taken;
    in.count += 8 * taken;
    in.unasked += 8 * taken;
}

// The most bits one step of the loop takes: a flag, 7 low distance bits, two
// codes of up to 16 bits and 8 extra length bits. A step that starts with
// this many held needs no refill on its way (CAREFUL false).
constexpr std::uint32_t MOST_STEP_BITS = 1 + 7 + 16 + 16 + 8;
static_assert(MOST_STEP_BITS <= 56, "take_word leaves at least 56 bits");

// Makes sure of n bits for a field that is taken at once: the bits asked
// for are consumed, so only lookups need to count as asking ahead.
template <bool CAREFUL>
inline void need_bits(BitReader& in, std::uint32_t n) {
    if (!CAREFUL || in.count >= n) return;
    if (in.ready >= 8) {
        take_word(in);
        return;
    }
    while (in.count < n) {
        std::uint32_t byte;
        if (in.ready != 0) {
            byte = *in.next++;
            --in.ready;
        } else {
            InputPosition position = fetch_byte_slowly(in.next);
            if (!position.delivered) in.missing += 8;
            in.next = position.next;
            in.ready = position.ready;
            byte = state.last_byte;
        }
        in.buffer |= static_cast<std::uint64_t>(byte) << in.count;
        in.count += 8;
        in.unasked += 8;
    }
}

// Makes sure of n bits for a table lookup, which may use fewer of them.
template <bool CAREFUL>
inline void look_ahead(BitReader& in, std::uint32_t n) {
    need_bits<CAREFUL>(in, n);
    if (in.count - n < in.unasked) in.unasked = in.count - n;
}

// Returns the whole bytes taken beyond both the furthest lookup and the
// bits consumed. They were all taken eight at a time from the InputBuffer
// after its last refill (fetching byte by byte never takes more than is
// asked for), so they are still there.
inline void give_back_unneeded(BitReader& in) {
    auto surplus = static_cast<std::uint32_t>((in.unasked < in.count ? in.unasked : in.count) / 8);
    in.next -= surplus;
    in.ready += surplus;
}

inline void drop_bits(BitReader& in, std::uint32_t n) {
    in.buffer >>= n;
    in.count -= n;
}

template <bool CAREFUL>
inline std::uint32_t take_bits(BitReader& in, std::uint32_t n) {
    need_bits<CAREFUL>(in, n);
    auto value = static_cast<std::uint32_t>(in.buffer & LOW_BIT_MASK[n]);
    drop_bits(in, n);
    return value;
}

inline ExplodeEntry look_up(const BitReader& in, const ExplodeTable& table, std::uint64_t fast_mask) {
    ExplodeEntry entry = table.entries[in.buffer & fast_mask];
    if ((entry & ENTRY_LINK) != 0) {
        std::uint32_t level_bits = (entry >> ENTRY_ASKED_SHIFT) & ENTRY_LENGTH_MASK;
        entry = table.entries[(entry >> ENTRY_VALUE_SHIFT) + ((in.buffer >> table.fast_bits) & LOW_BIT_MASK[level_bits])];
    }
    return entry;
}

// Resolves one code and returns its value field. The bits a code's lookups
// ask for are made sure of as the levels of build_decode_table would ask for
// them: the lookup width, then the first two lookups' extent, then all of
// it. A lookup made with fewer bits held than its entry asks for may have
// found another code, but one that shares every bit held, and so the same
// first lookups.
template <bool CAREFUL>
inline std::uint32_t decode_symbol(BitReader& in, const ExplodeTable& table, std::uint64_t fast_mask) {
    need_bits<CAREFUL>(in, table.lookup_width);
    ExplodeEntry entry = look_up(in, table, fast_mask);
    std::uint32_t asked = (entry >> ENTRY_ASKED_SHIFT) & ENTRY_LENGTH_MASK;
    if constexpr (CAREFUL) {
        if (asked > in.count) {
            need_bits<CAREFUL>(in, (entry >> ENTRY_FIRST_ASKED_SHIFT) & ENTRY_LENGTH_MASK);
            entry = look_up(in, table, fast_mask);
            asked = (entry >> ENTRY_ASKED_SHIFT) & ENTRY_LENGTH_MASK;
            if (asked > in.count) {
                need_bits<CAREFUL>(in, asked);
                entry = look_up(in, table, fast_mask);
                asked = (entry >> ENTRY_ASKED_SHIFT) & ENTRY_LENGTH_MASK;
            }
        }
    }
    if (in.count - asked < in.unasked) in.unasked = in.count - asked;
    drop_bits(in, entry & ENTRY_LENGTH_MASK);
    return entry >> ENTRY_VALUE_SHIFT;
}

// Fills lengths[0 .. expected_count - 1] from a run-length coded list: a
// count byte, then that many plus one bytes of (repeat - 1, length - 1) in
// the high and low nibbles. Damaged when the runs pass or fall short of the
// expected count; ended apart when the data ends inside the list.
DecodeResult read_code_length_list(std::uint16_t* lengths, std::uint32_t expected_count) {
    if (next_input_byte(&state.last_byte) != 8) return ENDED_APART;
    std::uint32_t list_bytes = (state.last_byte & 0xFFu) + 1;
    std::uint32_t stored = 0;
    for (std::uint32_t i = 0; i < list_bytes; ++i) {
        if (next_input_byte(&state.last_byte) != 8) return ENDED_APART;
        std::uint32_t repeat = ((state.last_byte >> 4) & 0x0Fu) + 1;
        auto length = static_cast<std::uint16_t>((state.last_byte & 0x0Fu) + 1);
        if (stored + repeat > expected_count) return DecodeResult::damaged;
        for (std::uint32_t r = 0; r < repeat; ++r) lengths[stored++] = length;
    }
    return stored == expected_count ? DecodeResult::ok : DecodeResult::damaged;
}

// Reads one tree's list and builds its table. An incomplete code is refused
// and nothing kept, so *table is set only on success.
template <typename ValueOf>
DecodeResult read_tree(std::uint16_t* lengths, std::uint16_t symbol_count, std::uint32_t lookup_width,
                       std::uint32_t fast_limit, ValueOf value_of, ExplodeTable* table) {
    DecodeResult listed = read_code_length_list(lengths, symbol_count);
    if (listed != DecodeResult::ok) return listed;
    BuildResult built = build_explode_table(lengths, symbol_count, lookup_width, fast_limit, value_of, table);
    return built == BuildResult::complete ? DecodeResult::ok : failure_of(built);
}

// Copies a match of length bytes from source to position in the window, in
// pieces that end where either range reaches the end of the window.
// Returns the new window position; drains the window each time it fills,
// which the caller sees as a copy that reached the end of the window.
std::uint32_t copy_match(std::uint8_t* window, std::uint32_t position, std::uint32_t source, std::uint32_t length,
                         bool first_pass) {
    while (length != 0) {
        source &= WINDOW_MASK;
        std::uint32_t piece = WINDOW_SIZE - (source > position ? source : position);
        if (piece > length) piece = length;
        length -= piece;
        if (first_pass && source >= position) {
            // Before the start of this entry's output: the dictionary holds zeros.
            std::memset(window + position, 0, piece);
        } else if (piece <= ((position - source) & 0xFFFFu)) {
            std::memcpy(window + position, window + source, piece);
        } else {
            // The match repeats bytes it has just written.
            std::uint8_t* to = window + position;
            const std::uint8_t* from = window + source;
            for (std::uint32_t i = 0; i < piece; ++i) to[i] = from[i];
        }
        position += piece;
        source += piece;
        if (position == WINDOW_SIZE) {
            drain_window(static_cast<std::uint16_t>(WINDOW_SIZE));
            position = 0;
            first_pass = false;
        }
    }
    return position;
}

// The common match: real bytes, neither range near the end of the window.
// Copies 8 bytes at a time where the source lies at least 8 bytes back; it
// may write up to 7 bytes past the match, which are window bytes 32768
// back that no match can reach and that the output overwrites before any
// drain.
constexpr std::uint32_t COPY_SLACK = 8;

inline void copy_short_match(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length,
                             std::uint32_t distance) {
    if (distance >= COPY_SLACK) {
        for (std::uint32_t i = 0; i < length; i += COPY_SLACK) std::memcpy(to + i, from + i, COPY_SLACK);
    } else {
        for (std::uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

// What the decoding loop works on, besides its bits.
struct LoopTables {
    const ExplodeTable& literal;  // no entries for plain literals
    const ExplodeTable& length;
    const ExplodeTable& distance;
    std::uint32_t low_distance_bits;
    // LOW_BIT_MASK of each first level's width, kept at hand for the lookups.
    std::uint64_t literal_mask = LOW_BIT_MASK[literal.fast_bits];
    std::uint64_t length_mask = LOW_BIT_MASK[length.fast_bits];
    std::uint64_t distance_mask = LOW_BIT_MASK[distance.fast_bits];
};

struct WindowState {
    std::uint8_t* window;
    std::uint32_t position;
    bool first_pass;
    std::int64_t remaining;  // output bytes still to come
};

enum class Step { DONE, DATA_ENDED };

// Whether the step has consumed bits the data did not have. Only a careful
// step can: bits stand in for missing bytes only once the InputBuffer has
// run dry, and then every step is careful.
template <bool CAREFUL>
inline bool past_the_data(const BitReader& in) {
    return CAREFUL && in.count < in.missing;
}

// One literal or one match, written only when its bits were all there.
template <bool LITERAL_TREE, bool CAREFUL>
inline Step decode_step(BitReader& in, const LoopTables& tables, WindowState& out) {
    if (take_bits<CAREFUL>(in, 1) != 0) {
        std::uint8_t byte;
        if constexpr (LITERAL_TREE) {
            byte = static_cast<std::uint8_t>(decode_symbol<CAREFUL>(in, tables.literal, tables.literal_mask));
        } else {
            byte = static_cast<std::uint8_t>(take_bits<CAREFUL>(in, 8));
        }
        if (past_the_data<CAREFUL>(in)) return Step::DATA_ENDED;
        --out.remaining;
        out.window[out.position++] = byte;
        if (out.position == WINDOW_SIZE) {
            drain_window(static_cast<std::uint16_t>(WINDOW_SIZE));
            out.position = 0;
            out.first_pass = false;
        }
        return Step::DONE;
    }

    std::uint32_t low_bits = take_bits<CAREFUL>(in, tables.low_distance_bits);
    std::uint32_t distance = decode_symbol<CAREFUL>(in, tables.distance, tables.distance_mask) + low_bits;
    std::uint32_t source = (out.position - distance) & WINDOW_MASK;

    std::uint32_t length = decode_symbol<CAREFUL>(in, tables.length, tables.length_mask);
    if ((length & VALUE_EXTRA_FLAG) != 0) length = (length & ~VALUE_EXTRA_FLAG) + take_bits<CAREFUL>(in, 8);
    if (past_the_data<CAREFUL>(in)) return Step::DATA_ENDED;

    // A final match that passes the count stops at it: the entry holds no more.
    if (length > out.remaining) length = static_cast<std::uint32_t>(out.remaining);
    out.remaining -= length;
    std::uint32_t furthest = source > out.position ? source : out.position;
    if ((source < out.position || !out.first_pass) && furthest + length + COPY_SLACK <= WINDOW_SIZE) {
        copy_short_match(out.window + out.position, out.window + source, length, distance);
        out.position += length;
    } else {
        bool drains = out.position + length >= WINDOW_SIZE;
        out.position = copy_match(out.window, out.position, source, length, out.first_pass);
        if (drains) out.first_pass = false;
    }
    return Step::DONE;
}

// Decodes literals and matches into the window until the output count is
// reached or the data runs out; ended apart when the data ran out first. (Every
// code is complete, so every lookup finds a symbol.)
// While the InputBuffer holds 8 more bytes, each step starts with enough
// bits for the whole step and checks nothing on its way; near the end of
// the buffer or of the data, steps fetch byte by byte as they go.
template <bool LITERAL_TREE>
DecodeResult decode_loop(BitReader& in, const LoopTables& tables) {
    WindowState out{state.work_area + WINDOW_OFFSET, 0, true, state.uncompressed_left};
    while (out.remaining > 0) {
        Step step;
        if (in.ready >= 8) {
            take_word(in);
            step = decode_step<LITERAL_TREE, false>(in, tables, out);
        } else {
            step = decode_step<LITERAL_TREE, true>(in, tables, out);
        }
        if (step == Step::DONE) continue;
        drain_window(static_cast<std::uint16_t>(out.position));
        return ENDED_APART;
    }
    drain_window(static_cast<std::uint16_t>(out.position));
    return DecodeResult::ok;
}

// The decoding loop, shared by the four configurations: the literal table
// has no entries when literals are plain bytes. Runs until the entry's output
// count is reached or its data runs out; ended apart when the compressed
// data did not end exactly where the output did.
DecodeResult decode_imploded_data(const ExplodeTable& literal_table, const ExplodeTable& length_table,
                                  const ExplodeTable& distance_table, std::uint32_t low_distance_bits) {
    BitReader in;
    InputPosition start = input_position();
    in.next = start.next;
    in.ready = start.ready;
    const LoopTables tables{literal_table, length_table, distance_table, low_distance_bits};
    DecodeResult result =
        literal_table.entries != nullptr ? decode_loop<true>(in, tables) : decode_loop<false>(in, tables);
    give_back_unneeded(in);
    settle_input(in.next);
    if (result == DecodeResult::ok && state.compressed_left != 0) result = ENDED_APART;
    return result;
}

}  // namespace

DecodeResult explode_entry() {
    const bool literal_tree = (state.header.flags & FLAG_LITERAL_TREE) != 0;
    const bool large_dictionary = (state.header.flags & FLAG_8K_DICTIONARY) != 0;

    // Nothing has been read yet, so compressed_left is the compressed size.
    const std::uint32_t distance_width =
        state.compressed_left > WIDE_DISTANCE_THRESHOLD ? WIDE_DISTANCE_LOOKUP_WIDTH : DISTANCE_LOOKUP_WIDTH;
    const SymbolTable& length_base = literal_tree ? EXPLODE_LENGTH_BASE_CODED : EXPLODE_LENGTH_BASE_PLAIN;
    const SymbolTable& distance_base = large_dictionary ? EXPLODE_DISTANCE_BASE_8K : EXPLODE_DISTANCE_BASE_4K;

    // One array serves every tree in turn: each is built before the next list is read.
    std::array<std::uint16_t, 256> lengths{};
    ExplodeTable literal_table;
    ExplodeTable length_table;
    ExplodeTable distance_table;

    DecodeResult result = DecodeResult::ok;
    if (literal_tree) {
        result = read_tree(lengths.data(), 256, LITERAL_LOOKUP_WIDTH, LITERAL_FAST_BITS,
                           [](std::uint16_t symbol) { return std::uint32_t{symbol}; }, &literal_table);
    }
    if (result == DecodeResult::ok) {
        result = read_tree(lengths.data(), 64, LENGTH_LOOKUP_WIDTH, LENGTH_FAST_BITS,
                           [&length_base](std::uint16_t symbol) {
                               return length_base[symbol] | (EXPLODE_LENGTH_EXTRA_BITS[symbol] != 0 ? VALUE_EXTRA_FLAG : 0);
                           },
                           &length_table);
    }
    if (result == DecodeResult::ok) {
        result = read_tree(lengths.data(), 64, distance_width, DISTANCE_FAST_BITS,
                           [&distance_base](std::uint16_t symbol) { return std::uint32_t{distance_base[symbol]}; },
                           &distance_table);
    }
    if (result == DecodeResult::ok)
        result = decode_imploded_data(literal_table, length_table, distance_table, large_dictionary ? 7 : 6);

    free_explode_table(distance_table);
    free_explode_table(length_table);
    free_explode_table(literal_table);
    return result;
}

}  // namespace tambrix
