// Imploded entries (method 6): a sliding dictionary of 4096 or 8192 bytes
// whose literals, match lengths and match distances are coded with two or
// three Shannon-Fano trees that precede the coded data.
#include <array>
#include <cstdint>
#include <cstring>

#include "decoders/decoders.h"
#include "decoders/huffman_table.h"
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

constexpr std::uint16_t LITERAL_LOOKUP_WIDTH = 9;
constexpr std::uint16_t LENGTH_LOOKUP_WIDTH = 7;
constexpr std::uint16_t DISTANCE_LOOKUP_WIDTH = 7;
// Large entries have enough matches to repay a wider first distance level.
constexpr std::uint16_t WIDE_DISTANCE_LOOKUP_WIDTH = 8;
constexpr std::int32_t WIDE_DISTANCE_THRESHOLD = 200000;

constexpr int EXPLODE_OK = 0;
constexpr int EXPLODE_INVALID_CODE = 1;  // also BUILD_INCOMPLETE
constexpr int EXPLODE_BAD_LIST = 4;
// The compressed data did not end where the output did: bytes were left
// over, or the data ran out before the output count was reached (the output
// then stops where the data's last whole step ended).
constexpr int EXPLODE_INPUT_MISMATCH = 5;

constexpr std::uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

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

// Resolves one code; null for an invalid code. Shannon-Fano codes are the
// complements of the canonical codes of the same lengths, so the canonical
// table is indexed with the complemented bits.
template <bool CAREFUL>
inline const DecodeEntry* decode_symbol(BitReader& in, DecodeTable table, std::uint32_t width, std::uint64_t mask) {
    look_ahead<CAREFUL>(in, width);
    const DecodeEntry* entry = table + (~in.buffer & mask);
    while (entry->operation > OP_LITERAL) {
        if (entry->operation == OP_INVALID) return nullptr;
        drop_bits(in, entry->code_bits);
        std::uint32_t sub_width = entry->operation - OP_LITERAL;
        look_ahead<CAREFUL>(in, sub_width);
        entry = entry->link + (~in.buffer & LOW_BIT_MASK[sub_width]);
    }
    drop_bits(in, entry->code_bits);
    return entry;
}

// Fills lengths[0 .. expected_count - 1] from a run-length coded list: a
// count byte, then that many plus one bytes of (repeat - 1, length - 1) in
// the high and low nibbles. 0, or 4 when the runs pass or fall short of the
// expected count, or 5 when the data ends inside the list.
int read_code_length_list(std::uint16_t* lengths, std::uint32_t expected_count) {
    if (next_input_byte(&state.last_byte) != 8) return EXPLODE_INPUT_MISMATCH;
    std::uint32_t list_bytes = (state.last_byte & 0xFFu) + 1;
    std::uint32_t stored = 0;
    for (std::uint32_t i = 0; i < list_bytes; ++i) {
        if (next_input_byte(&state.last_byte) != 8) return EXPLODE_INPUT_MISMATCH;
        std::uint32_t repeat = ((state.last_byte >> 4) & 0x0Fu) + 1;
        auto length = static_cast<std::uint16_t>((state.last_byte & 0x0Fu) + 1);
        if (stored + repeat > expected_count) return EXPLODE_BAD_LIST;
        for (std::uint32_t r = 0; r < repeat; ++r) lengths[stored++] = length;
    }
    return stored == expected_count ? EXPLODE_OK : EXPLODE_BAD_LIST;
}

// Reads one tree's list and builds its table. An incomplete code is refused
// and its table freed at once, so *table is set only on success.
int read_tree(std::uint16_t* lengths, std::uint16_t symbol_count, const SymbolTable* base_values,
              DecodeTable* table, std::uint16_t* lookup_width) {
    int status = read_code_length_list(lengths, symbol_count);
    if (status != EXPLODE_OK) return status;
    DecodeTable built = nullptr;
    std::uint16_t simple_count = base_values == nullptr ? symbol_count : 0;
    status = build_decode_table(lengths, symbol_count, simple_count,
                                base_values == nullptr ? nullptr : base_values->data(),
                                base_values == nullptr ? nullptr : EXPLODE_LENGTH_EXTRA_BITS.data(), &built,
                                lookup_width);
    if (status == BUILD_INCOMPLETE) free_decode_table(built);
    if (status == BUILD_COMPLETE) *table = built;
    return status;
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
    DecodeTable literal;  // null for plain literals
    DecodeTable length;
    DecodeTable distance;
    std::uint32_t literal_width;
    std::uint32_t length_width;
    std::uint32_t distance_width;
    std::uint32_t low_distance_bits;
    // LOW_BIT_MASK of each width, kept at hand for the lookups.
    std::uint64_t literal_mask = LOW_BIT_MASK[literal_width];
    std::uint64_t length_mask = LOW_BIT_MASK[length_width];
    std::uint64_t distance_mask = LOW_BIT_MASK[distance_width];
};

struct WindowState {
    std::uint8_t* window;
    std::uint32_t position;
    bool first_pass;
    std::int64_t remaining;  // output bytes still to come
};

enum class Step { DONE, INVALID_CODE, DATA_ENDED };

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
            const DecodeEntry* entry =
                decode_symbol<CAREFUL>(in, tables.literal, tables.literal_width, tables.literal_mask);
            if (entry == nullptr) return Step::INVALID_CODE;
            byte = static_cast<std::uint8_t>(entry->value);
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
    const DecodeEntry* entry = decode_symbol<CAREFUL>(in, tables.distance, tables.distance_width, tables.distance_mask);
    if (entry == nullptr) return Step::INVALID_CODE;
    std::uint32_t distance = entry->value + low_bits;
    std::uint32_t source = (out.position - distance) & WINDOW_MASK;

    entry = decode_symbol<CAREFUL>(in, tables.length, tables.length_width, tables.length_mask);
    if (entry == nullptr) return Step::INVALID_CODE;
    std::uint32_t length = entry->value;
    if (entry->operation != 0) length += take_bits<CAREFUL>(in, 8);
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
// reached or the data runs out; 0, 5 when the data ran out first, or 1 on
// an invalid code (the window is then not drained).
// While the InputBuffer holds 8 more bytes, each step starts with enough
// bits for the whole step and checks nothing on its way; near the end of
// the buffer or of the data, steps fetch byte by byte as they go.
template <bool LITERAL_TREE>
int decode_loop(BitReader& in, const LoopTables& tables) {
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
        // A code made invalid by the bits that stand in for missing data
        // is the data's end, not a fault in it.
        if (step == Step::INVALID_CODE && in.missing == 0) return EXPLODE_INVALID_CODE;
        drain_window(static_cast<std::uint16_t>(out.position));
        return EXPLODE_INPUT_MISMATCH;
    }
    drain_window(static_cast<std::uint16_t>(out.position));
    return EXPLODE_OK;
}

// The decoding loop, shared by the four configurations: literal_table is
// null when literals are plain bytes. Runs until the entry's output count is
// reached or its data runs out; 0, 1 on an invalid code, or 5 when the
// compressed data did not end exactly where the output did.
int decode_imploded_data(DecodeTable literal_table, DecodeTable length_table, DecodeTable distance_table,
                         std::uint16_t literal_width, std::uint16_t length_width, std::uint16_t distance_width,
                         std::uint32_t low_distance_bits) {
    BitReader in;
    InputPosition start = input_position();
    in.next = start.next;
    in.ready = start.ready;
    const LoopTables tables{literal_table, length_table, distance_table, literal_width,
                            length_width, distance_width, low_distance_bits};
    int status = literal_table != nullptr ? decode_loop<true>(in, tables) : decode_loop<false>(in, tables);
    give_back_unneeded(in);
    settle_input(in.next);
    if (status == EXPLODE_OK && state.compressed_left != 0) status = EXPLODE_INPUT_MISMATCH;
    return status;
}

}  // namespace

int explode_entry() {
    const bool literal_tree = (state.header.flags & FLAG_LITERAL_TREE) != 0;
    const bool large_dictionary = (state.header.flags & FLAG_8K_DICTIONARY) != 0;

    std::uint16_t literal_width = LITERAL_LOOKUP_WIDTH;
    std::uint16_t length_width = LENGTH_LOOKUP_WIDTH;
    // Nothing has been read yet, so compressed_left is the compressed size.
    std::uint16_t distance_width =
        state.compressed_left > WIDE_DISTANCE_THRESHOLD ? WIDE_DISTANCE_LOOKUP_WIDTH : DISTANCE_LOOKUP_WIDTH;

    // One array serves every tree in turn: each is built before the next list is read.
    std::array<std::uint16_t, 256> lengths{};
    DecodeTable literal_table = nullptr;
    DecodeTable length_table = nullptr;
    DecodeTable distance_table = nullptr;

    int status = EXPLODE_OK;
    if (literal_tree) status = read_tree(lengths.data(), 256, nullptr, &literal_table, &literal_width);
    if (status == EXPLODE_OK) {
        status = read_tree(lengths.data(), 64, literal_tree ? &EXPLODE_LENGTH_BASE_CODED : &EXPLODE_LENGTH_BASE_PLAIN,
                           &length_table, &length_width);
    }
    if (status == EXPLODE_OK) {
        status = read_tree(lengths.data(), 64, large_dictionary ? &EXPLODE_DISTANCE_BASE_8K : &EXPLODE_DISTANCE_BASE_4K,
                           &distance_table, &distance_width);
    }
    if (status == EXPLODE_OK) {
        status = decode_imploded_data(literal_table, length_table, distance_table, literal_width, length_width,
                                      distance_width, large_dictionary ? 7 : 6);
    }

    free_decode_table(distance_table);
    free_decode_table(length_table);
    free_decode_table(literal_table);
    return status;
}

}  // namespace tambrix
