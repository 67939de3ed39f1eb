// Inflate, run directly over a file that holds one entry's data: streams made
// by the zlib library must come out byte-exact in writes of 16000 bytes, and
// hand-made streams cover what zlib never writes. Then the method as UNZIP
// runs it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "decoders/decoders.h"
#include "state/extraction_state.h"
#include "reporting/message_catalogue.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "platform/test_hooks.h"
#include "support/test_host.h"
#include "tambrix.h"

namespace {

using tambrix::state;
using tambrix::DecodeResult;
using testing_support::Bytes;

// --- Data and streams ---

Bytes text_data(std::size_t size, std::uint32_t seed = 7) {
    // Draws words from the sixteen listed with a seeded generator, so the same size and seed
    // always give the same text. About one separator in eleven is a newline, and the last word is
    // cut to make the size exact. The repeated words give the compressor long matches.
    static const char* words[] = {"inflate", "window", "the", "of", "block", "a", "code", "length",
                                  "distance", "and", "symbol", "table", "stream", "to", "bits", "byte"};
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < size) {
        const char* word = words[random() % 16];
        out.insert(out.end(), word, word + std::strlen(word));
        out.push_back(random() % 11 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

// Seeded bytes with nothing to match, which zlib mostly writes as stored blocks.
Bytes random_data(std::size_t size, std::uint32_t seed = 3) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
    return out;
}

struct ZlibOptions {
    int level = 6;
    int window_bits = 15;
    int strategy = Z_DEFAULT_STRATEGY;
    std::size_t flush_every = 0;  // 0: one Z_FINISH
    // The flush mode used after each piece except the last; the last piece always gets Z_FINISH.
    int flush = Z_NO_FLUSH;
};

// Writes a raw deflate stream, the form a ZIP entry holds: the negative window bits drop the zlib
// header and trailer.
Bytes zlib_deflate(const Bytes& data, const ZlibOptions& options) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, options.level, Z_DEFLATED, -options.window_bits, 8, options.strategy), Z_OK);
    // deflateBound does not allow for the marker bytes that repeated flushes add, so the buffer
    // gets another 1% plus 1 KB.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + data.size() / 100 + 1024);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // With no flush interval the step is one more than the data's size, so a single piece takes
    // all of it.
    std::size_t step = options.flush_every != 0 ? options.flush_every : data.size() + 1;
    std::size_t done = 0;
    int result = Z_OK;
    // The do-while runs once even for empty data, so Z_FINISH is still called and empty input
    // yields a valid final block.
    do {
        std::size_t piece = std::min(step, data.size() - done);
        stream.next_in = const_cast<Bytef*>(data.data() + done);
        stream.avail_in = static_cast<uInt>(piece);
        done += piece;
        result = deflate(&stream, done == data.size() ? Z_FINISH : options.flush);
    } while (done < data.size());
    // Z_STREAM_END from the last call shows the whole stream fitted in the buffer; total_out then
    // gives its size.
    EXPECT_EQ(result, Z_STREAM_END);
    deflateEnd(&stream);
    out.resize(stream.total_out);
    return out;
}

// Bits least significant first; Huffman codes go out from their first
// (most significant) bit.
struct BitWriter {
    Bytes bytes;
    // Bits waiting to fill a byte, lowest first; count is how many there are.
    std::uint32_t held = 0;
    int count = 0;

    // Fields wider than 32 bits are zeros above the value.
    BitWriter& bits(std::uint32_t value, int n) {
        // Takes the value's bits lowest first and emits each byte as soon as it is full. Bit i is
        // read from the value only while i is below 32, because a shift by 32 or more would be
        // undefined.
        for (int i = 0; i < n; ++i) {
            held |= (i < 32 ? (value >> i) & 1u : 0u) << count;
            if (++count == 8) {
                bytes.push_back(static_cast<std::uint8_t>(held));
                held = 0;
                count = 0;
            }
        }
        return *this;
    }
    // Sends bit length - 1 first, so a Huffman code arrives most significant bit first, as inflate
    // reads it. Code 10 of length 2 goes out as 1, then 0.
    BitWriter& code(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
        return *this;
    }
    // (8 - count) % 8 adds no bits when the writer is already on a byte boundary.
    BitWriter& align() { return bits(0, (8 - count) % 8); }
    Bytes finish() {
        // Pads the last partial byte with zeros, so the result holds only whole bytes.
        align();
        return bytes;
    }
};

// Canonical codes from lengths (RFC 1951 3.2.2).
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint16_t>& lengths) {
    // Lengths must be 0 to 16. count[0] is cleared so unused symbols do not shift the first code
    // of length 1.
    std::array<std::uint32_t, 18> count{}, next{};
    for (auto length : lengths) ++count[length];
    count[0] = 0;
    for (int bits = 1; bits <= 16; ++bits) next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

// Fixed-code symbols.
void fixed_literal(BitWriter& out, std::uint32_t symbol) {
    // For example, 'a' (97) becomes 0x30 + 97 = 0x91 in 8 bits, 255 becomes 0x190 + 111 = 0x1FF
    // (nine ones), and end of block (256) becomes seven zeros.
    if (symbol < 144) out.code(0x30 + symbol, 8);
    else if (symbol < 256) out.code(0x190 + symbol - 144, 9);
    else if (symbol < 280) out.code(symbol - 256, 7);
    else out.code(0xC0 + symbol - 280, 8);
}

void stored_block(BitWriter& out, bool final, const Bytes& data, std::optional<std::uint32_t> nlen = {}) {
    // Writes the header bit, type 00, padding to a byte boundary, then LEN and NLEN. nlen, when
    // given, replaces the complement so a mismatch can be written. LEN keeps only 16 bits, so data
    // must be at most 65535 bytes.
    out.bits(final, 1).bits(0, 2).align();
    auto length = static_cast<std::uint32_t>(data.size());
    out.bits(length, 16).bits(nlen.value_or(~length & 0xFFFF), 16);
    for (auto byte : data) out.bits(byte, 8);
}

// The order in which a dynamic header lists the code-length code's own lengths, three bits each.
constexpr std::array<int, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block's header. The code-length code defaults to a complete one
// (symbols 0 to 12 of 4 bits, 13 to 18 of 5); the code lengths are written
// with runs of zeros as 17 or 18, unless explicit symbols are given.
struct DynamicHeader {
    std::vector<std::uint16_t> literal_lengths;
    std::vector<std::uint16_t> distance_lengths;
    std::optional<std::uint32_t> literal_field;   // HLIT as written; default from the lengths
    std::optional<std::uint32_t> distance_field;  // HDIST as written
    // Thirteen codes of 4 bits and six of 5 bits: 13/16 + 6/32 = 1.
    std::vector<std::uint16_t> code_length_lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
    std::vector<std::pair<int, int>> symbols;     // (code-length symbol, extra bits) in place of the lengths
};

DynamicHeader header_for(std::vector<std::uint16_t> literal_lengths, std::vector<std::uint16_t> distance_lengths) {
    DynamicHeader header;
    header.literal_lengths = std::move(literal_lengths);
    header.distance_lengths = std::move(distance_lengths);
    return header;
}

void write_dynamic_header(BitWriter& out, bool final, const DynamicHeader& header) {
    // BFINAL comes first, then type 2 written as the bits 0 and 1. HLIT and HDIST default to the
    // counts minus 257 and minus 1.
    out.bits(final, 1).bits(2, 2);
    out.bits(header.literal_field.value_or(static_cast<std::uint32_t>(header.literal_lengths.size()) - 257), 5);
    out.bits(header.distance_field.value_or(static_cast<std::uint32_t>(header.distance_lengths.size()) - 1), 5);
    // HCLEN 15 means all 19 code-length lengths follow, so code_length_lengths must hold 19
    // values. They are indexed by symbol and written in CODE_LENGTH_ORDER.
    out.bits(15, 4);
    for (int symbol : CODE_LENGTH_ORDER) out.bits(header.code_length_lengths[symbol], 3);

    std::vector<std::pair<int, int>> symbols = header.symbols;
    if (symbols.empty()) {
        std::vector<std::uint16_t> all = header.literal_lengths;
        all.insert(all.end(), header.distance_lengths.begin(), header.distance_lengths.end());
        // Literal and distance lengths form one sequence, so a run of zeros may cross from one
        // into the other. Runs are capped at 138, the most symbol 18 can repeat. A run of 11 to
        // 138 zeros becomes 18 with run - 11 in 7 bits, and 3 to 10 becomes 17 with run - 3 in 3
        // bits. Anything shorter is written one length at a time, with run set to 1. Symbol 16 is
        // never produced here.
        for (std::size_t i = 0; i < all.size();) {
            std::size_t run = 0;
            while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
            // For small_literal_code(): the 97 zeros before 'a' give (18, 86), then 'a' and 'b'
            // give 2 and 2. The 157 zeros up to 256 give (18, 127) and (18, 8), followed by 2, 2
            // and the distance length 1.
            if (run >= 11) symbols.emplace_back(18, static_cast<int>(run - 11));
            else if (run >= 3) symbols.emplace_back(17, static_cast<int>(run - 3));
            else run = 1, symbols.emplace_back(all[i], 0);
            i += run;
        }
    }
    auto codes = canonical_codes(header.code_length_lengths);
    for (auto [symbol, extra] : symbols) {
        // Each code-length symbol goes out in its canonical code, followed by its repeat count in
        // 2, 3 or 7 bits for 16, 17 and 18.
        out.code(codes[symbol], header.code_length_lengths[symbol]);
        if (symbol == 16) out.bits(extra, 2);
        if (symbol == 17) out.bits(extra, 3);
        if (symbol == 18) out.bits(extra, 7);
    }
}

// A small literal/length code: 'a', 'b', end of block and length 3, two bits each.
std::vector<std::uint16_t> small_literal_code(std::size_t count = 258) {
    // Four codes of 2 bits use all four 2-bit codes. In symbol order, 'a' is 00, 'b' 01, end of
    // block 10 and length 3 (symbol 257) 11. A count of 260 adds two zero lengths, so HLIT becomes
    // 3.
    std::vector<std::uint16_t> lengths(count, 0);
    lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
    return lengths;
}

void put_symbol(BitWriter& out, const std::vector<std::uint16_t>& lengths, std::uint32_t symbol) {
    // Takes the symbol's code from the canonical codes of the whole length list, so lengths must
    // be the list the header declared.
    out.code(canonical_codes(lengths)[symbol], lengths[symbol]);
}

// --- Running inflate over one entry ---

using Inflated = testing_support::DecodedEntry;

std::vector<std::uint32_t> chunked_writes(std::size_t size) {
    // The sizes the output is expected to be written in: whole IO_CHUNK_SIZE pieces, then any
    // remainder. Size 0 gives no writes at all.
    std::vector<std::uint32_t> writes(size / tambrix::IO_CHUNK_SIZE, tambrix::IO_CHUNK_SIZE);
    if (size % tambrix::IO_CHUNK_SIZE != 0) writes.push_back(static_cast<std::uint32_t>(size % tambrix::IO_CHUNK_SIZE));
    return writes;
}

class InflateTest : public testing_support::ExtractionTest {
protected:
    void SetUp() override {
        // The base set-up runs first. The string table is then loaded once per process, since the
        // out-of-memory text comes from it.
        ExtractionTest::SetUp();
        if (state.instance_handle == 0)
            state.instance_handle = platform::load_module(tambrix::STRING_TABLE, tambrix::STRING_TABLE_SIZE);
        state.language = 1;
        tambrix_set_message_box_handler(
            [](const char* text, const char* caption, void* context) {
                static_cast<InflateTest*>(context)->boxes.push_back(std::string(caption) + ": " + text);
            },
            this);
    }

    // Inflates the stream as an entry of its own size (or the size given),
    // stating no uncompressed size unless one is given.
    Inflated inflate(const Bytes& stream, std::optional<std::uint32_t> entry_size = {},
                     std::optional<std::uint64_t> stated_size = {}) {
        return decode_directly(tambrix::inflate_entry,
                               {.data = stream, .compressed_size = entry_size, .stated_size = stated_size});
    }

    std::vector<std::string> boxes;
};

// --- Streams made by zlib ---

struct ZlibCase {
    const char* name;
    Bytes data;
    ZlibOptions options;
};

TEST_F(InflateTest, StreamsMadeByZlibComeOutByteExact) {
    // mixed ends up as 60000 bytes of text with 20000 bytes of noise inserted at 30000, 80000 in
    // all, so one stream holds both matched text and data zlib cannot match.
    Bytes mixed = text_data(60000);
    Bytes noise = random_data(20000);
    mixed.insert(mixed.begin() + 30000, noise.begin(), noise.end());
    // Sizes on either side of 16000 and 32768 put the end of the data just before, on and just
    // after the end of a write and of a window.
    const std::vector<ZlibCase> cases = {
        {"level 6", text_data(100000), {}},
        {"level 1", text_data(100000), {.level = 1}},
        {"level 9", mixed, {.level = 9}},
        {"filtered", mixed, {.strategy = Z_FILTERED}},
        {"Huffman only", mixed, {.strategy = Z_HUFFMAN_ONLY}},
        {"run-length", mixed, {.strategy = Z_RLE}},
        {"fixed codes", mixed, {.strategy = Z_FIXED}},
        {"window of 512 bytes", mixed, {.level = 9, .window_bits = 9}},
        {"window of 4 KB", mixed, {.window_bits = 12}},
        {"full flush every 7000 bytes", mixed, {.flush_every = 7000, .flush = Z_FULL_FLUSH}},
        {"sync flush every 1000 bytes", text_data(50000), {.flush_every = 1000, .flush = Z_SYNC_FLUSH}},
        {"empty input", Bytes{}, {}},
        {"one byte", Bytes{'x'}, {}},
        {"incompressible: stored blocks", random_data(70000), {}},
        {"level 0: stored blocks only", text_data(140000), {.level = 0}},
        {"long runs: matches of 258 at distance 1", Bytes(100000, 'z'), {}},
        {"15999 bytes", text_data(15999), {}},
        {"16000 bytes", text_data(16000), {}},
        {"16001 bytes", text_data(16001), {}},
        {"32767 bytes", random_data(32767), {.level = 1}},
        {"32768 bytes", text_data(32768), {}},
        {"32769 bytes", text_data(32769), {}},
        {"65536 bytes", Bytes(mixed.begin(), mixed.begin() + 65536), {}},
        {"a long repeated piece of noise", [] {
             // 30000 bytes of noise repeated four times, 120000 bytes in all: each copy can be
             // matched only at distance 30000, near the far end of the 32768-byte window.
             Bytes noise_twice = random_data(30000, 9);
             Bytes copy = noise_twice;
             for (int i = 0; i < 3; ++i) noise_twice.insert(noise_twice.end(), copy.begin(), copy.end());
             return noise_twice;
         }(), {.level = 9}},
    };
    for (const ZlibCase& c : cases) {
        SCOPED_TRACE(c.name);
        Inflated result = inflate(zlib_deflate(c.data, c.options));
        EXPECT_EQ(result.result, DecodeResult::ok);
        EXPECT_TRUE(result.output == c.data) << "output of " << result.output.size() << " bytes differs";
        // Every write is a full chunk except the last, so output is neither flushed early nor
        // split into odd pieces.
        EXPECT_EQ(result.writes, chunked_writes(c.data.size()));
        // The stream is read to its end and not much further.
        EXPECT_LE(result.compressed_left, 0);
        EXPECT_GE(result.compressed_left, -2);
    }
}

TEST_F(InflateTest, MatchesReachTheWholeWindowAcrossItsEnd) {
    // 32760 bytes stored, then matches whose destination and source cross
    // the window's end, one at distance 32768, a run and an overlapping copy.
    Bytes first = random_data(32760, 5);
    BitWriter out;
    stored_block(out, false, first);
    // A fixed block that is not final: bit 0, then type 1.
    out.bits(0, 1).bits(1, 2);
    Bytes expected = first;
    // Writes one fixed-code match: the length symbol and its extra bits, then the 5-bit distance
    // symbol and its extra bits. Its bytes are appended to expected one at a time, so a copy that
    // overlaps itself repeats, as inflate must repeat it.
    auto match = [&](std::uint32_t length_symbol, std::uint32_t length_extra, int length_extra_bits,
                     std::uint32_t length, std::uint32_t distance_symbol, std::uint32_t distance_extra,
                     int distance_extra_bits, std::uint32_t distance) {
        fixed_literal(out, length_symbol);
        out.bits(length_extra, length_extra_bits);
        out.code(distance_symbol, 5).bits(distance_extra, distance_extra_bits);
        for (std::uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
    };
    match(285, 0, 0, 258, 13, 3, 5, 100);       // distance 97 + 3
    // The first match already carried the output past 32768 (32760 + 258 = 33018), so this one
    // reaches back the whole window from beyond its end.
    match(285, 0, 0, 258, 29, 8191, 13, 32768);  // distance 24577 + 8191
    match(285, 0, 0, 258, 0, 0, 0, 1);
    fixed_literal(out, 'q');
    expected.push_back('q');
    // Symbol 266 is base 13 with one extra bit of 0; distance symbol 4 is base 5 plus an extra 1.
    // Thirteen bytes taken from 6 back repeat the last six twice, plus one more.
    match(266, 0, 1, 13, 4, 1, 1, 6);  // length 13 at distance 6 overlaps itself
    fixed_literal(out, 256);
    out.bits(1, 1).bits(1, 2);  // the second block starts inside the first one's last byte
    fixed_literal(out, 256);
    Inflated result = inflate(out.finish());
    EXPECT_EQ(result.result, DecodeResult::ok);
    EXPECT_TRUE(result.output == expected);
    EXPECT_EQ(result.writes, chunked_writes(expected.size()));
}

// --- Hand-made streams ---

struct MadeCase {
    const char* name;
    std::function<Bytes()> stream;
    DecodeResult result;
    Bytes output;
};

// A final fixed block holding the given symbols. The distance codes follow as plain 5-bit codes,
// so a case can follow a length with distance symbols 30 and 31, which have no distance.
Bytes fixed_block_with(std::vector<std::uint32_t> literal_symbols, std::vector<std::uint32_t> distance_codes = {}) {
    BitWriter out;
    out.bits(1, 1).bits(1, 2);
    for (auto symbol : literal_symbols) fixed_literal(out, symbol);
    for (auto code : distance_codes) out.code(code, 5);
    return out.finish();
}

// A final dynamic block: the header, then whatever body writes, padded to a byte.
Bytes dynamic_block(const DynamicHeader& header, const std::function<void(BitWriter&)>& body) {
    BitWriter out;
    write_dynamic_header(out, true, header);
    body(out);
    return out.finish();
}

Bytes bytes_of(const char* text) { return Bytes(text, text + std::strlen(text)); }

TEST_F(InflateTest, HandMadeStreams) {
    const auto small = small_literal_code();
    const std::vector<std::uint16_t> one_distance = {1};  // one code of length 1: distance 1
    // 'a' and 'b', then length 3 at distance 1 copies 'b' three times, then end of block: "abbbb"
    // when the block decodes.
    auto abab_and_a_match = [&](BitWriter& out) {
        for (std::uint32_t symbol : std::initializer_list<std::uint32_t>{'a', 'b', 257}) put_symbol(out, small, symbol);
        out.code(0, 1);  // distance 1
        put_symbol(out, small, 256);
    };
    const std::vector<MadeCase> cases = {
        {"a fixed block of nothing but its end", [] { return fixed_block_with({256}); }, DecodeResult::ok, {}},
        {"an empty final stored block", [] {
             BitWriter out;
             stored_block(out, true, {});
             return out.finish();
         }, DecodeResult::ok, {}},
        {"a block of type 3", [] { return BitWriter{}.bits(1, 1).bits(3, 2).finish(); }, DecodeResult::damaged, {}},
        {"NLEN that is not the complement of LEN", [] {
             BitWriter out;
             stored_block(out, true, bytes_of("hello"), 0xFFFF);
             return out.finish();
         }, DecodeResult::damaged, {}},
        {"fixed literal/length symbol 286", [] { return fixed_block_with({'a', 286, 256}); }, DecodeResult::damaged, {}},
        {"fixed literal/length symbol 287", [] { return fixed_block_with({287, 256}); }, DecodeResult::damaged, {}},
        {"fixed distance symbol 30", [] { return fixed_block_with({'a', 257}, {30}); }, DecodeResult::damaged, {}},
        {"fixed distance symbol 31", [] { return fixed_block_with({'a', 257}, {31}); }, DecodeResult::damaged, {}},
        {"a one-code distance code; symbol 16 first repeats length 0", [&] {
             DynamicHeader header = header_for(small, one_distance);
             // Symbol 16 as the first code-length symbol repeats a length of 0 three times. With
             // (18, 83) that makes 3 + 94 = 97 zeros before 'a', and the rest matches what
             // write_dynamic_header would write.
             header.symbols = {{16, 0}, {18, 83}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {2, 0}, {1, 0}};
             return dynamic_block(header, abab_and_a_match);
         }, DecodeResult::ok, bytes_of("abbbb")},
        {"a run of zeros from the literal/length lengths into the distance lengths", [&] {
             // HLIT covers 260 symbols, and distance symbols 0 and 1 have no code. Symbols 258 and
             // 259 and distances 0 and 1 therefore form one run of four zeros, written as a single
             // 17 across the boundary. The only distance code, 1 bit for symbol 2, means distance
             // 3, so after "aba" a length of 3 copies "aba".
             DynamicHeader header = header_for(small_literal_code(260), {0, 0, 1});
             return dynamic_block(header, [&](BitWriter& out) {
                 auto lengths = small_literal_code(260);
                 for (std::uint32_t symbol : std::initializer_list<std::uint32_t>{'a', 'b', 'a', 257}) put_symbol(out, lengths, symbol);
                 out.code(0, 1);  // distance symbol 2: distance 3
                 put_symbol(out, lengths, 256);
             });
         }, DecodeResult::ok, bytes_of("abaaba")},
        {"287 literal/length codes declared", [&] {
             DynamicHeader header = header_for(small, one_distance);
             // HLIT 30 declares 257 + 30 = 287 codes, more than the 286 RFC 1951 allows.
             header.literal_field = 30;
             return dynamic_block(header, abab_and_a_match);
         }, DecodeResult::damaged, {}},
        {"31 distance codes declared", [&] {
             DynamicHeader header = header_for(small, one_distance);
             // HDIST 30 declares 31 distance codes, one more than the 30 allowed.
             header.distance_field = 30;
             return dynamic_block(header, abab_and_a_match);
         }, DecodeResult::damaged, {}},
        {"a repeat that runs past the declared lengths", [&] {
             DynamicHeader header = header_for(small, one_distance);
             // 97 + 2 + 138 + 19 + 2 lengths fill the 258 literal/length lengths. Symbol 16 then
             // repeats the last length three times where only one distance length is declared.
             header.symbols = {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {2, 0}, {16, 0}};
             return dynamic_block(header, abab_and_a_match);
         }, DecodeResult::damaged, {}},
        {"a distance code of lengths 1 and 2 is incomplete", [&] {
             // Lengths 1 and 2 sum to 3/4, incomplete with more than one code; inflate must reject
             // this, unlike a single one-bit code.
             return dynamic_block(header_for(small, {1, 2}), abab_and_a_match);
         }, DecodeResult::damaged, {}},
        {"an over-subscribed code-length code", [&] {
             DynamicHeader header = header_for(small, one_distance);
             header.code_length_lengths = std::vector<std::uint16_t>(19, 0);
             // Three 1-bit codes over-subscribe the code-length code.
             header.code_length_lengths[0] = header.code_length_lengths[1] = header.code_length_lengths[2] = 1;
             header.symbols = {{0, 0}};
             return dynamic_block(header, abab_and_a_match);
         }, DecodeResult::damaged, {}},
        {"a code-length code without codes", [&] {
             BitWriter out;
             // HLIT 1 (258 codes), HDIST 0 and HCLEN 15 come first, then all 19 code-length
             // lengths as zero, so no length can be read. The ones that follow keep the stream
             // from simply running out.
             out.bits(1, 1).bits(2, 2).bits(1, 5).bits(0, 5).bits(15, 4).bits(0, 19 * 3).bits(0xFFFF, 16);
             return out.finish();
         }, DecodeResult::damaged, {}},
        {"the empty half of a one-code code-length code", [&] {
             BitWriter out;
             out.bits(1, 1).bits(2, 2).bits(1, 5).bits(0, 5).bits(15, 4);
             // Only symbol 18 has a code, 1 bit long, so bit 0 selects it and bit 1 is a code no
             // symbol has.
             for (int symbol : CODE_LENGTH_ORDER) out.bits(symbol == 18 ? 1 : 0, 3);
             out.bits(0, 1).bits(0, 7);  // symbol 18: eleven zeros
             out.bits(1, 1);             // the code that has no symbol
             // Padding, so the failure comes from the unused code and not from the end of the
             // data.
             out.bits(0, 32);
             return out.finish();
         }, DecodeResult::damaged, {}},
        {"a literal/length code without codes", [&] {
             // 257 zero lengths leave neither a literal nor an end-of-block code, so the block
             // cannot be decoded.
             DynamicHeader header = header_for(std::vector<std::uint16_t>(257, 0), one_distance);
             return dynamic_block(header, [](BitWriter& out) { out.bits(0, 32); });
         }, DecodeResult::damaged, {}},
        {"a length in a block whose distance code has no codes", [&] {
             // HDIST 0 with a length of 0 gives one distance length and no distance code, so the
             // body's match has no distance it can decode.
             return dynamic_block(header_for(small, {0}), abab_and_a_match);
         }, DecodeResult::damaged, {}},
        {"a block without distance codes and without matches", [&] {
             // The same empty distance code is accepted when the block never needs a distance.
             return dynamic_block(header_for(small, {0}), [&](BitWriter& out) {
                 for (std::uint32_t symbol : std::initializer_list<std::uint32_t>{'b', 'a', 256}) put_symbol(out, small, symbol);
             });
         }, DecodeResult::ok, bytes_of("ba")},
    };
    for (const MadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Inflated result = inflate(c.stream());
        EXPECT_EQ(result.result, c.result);
        EXPECT_TRUE(result.output == c.output) << "got " << result.output.size() << " bytes";
    }
}

TEST_F(InflateTest, TruncatedStreamsEnd) {
    Bytes data = text_data(50000);
    Bytes stream = zlib_deflate(data, {});
    // Cut points run from nothing to 8 bytes short. Every cut stream must report damage, give only
    // a prefix of the data and read at most two bytes past what it was given.
    for (std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{100}, stream.size() / 2,
                             stream.size() - 8}) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        Inflated result = inflate(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept)));
        EXPECT_EQ(result.result, DecodeResult::damaged);
        EXPECT_GE(result.compressed_left, -2) << "read on past the end";
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), data.begin()));
    }
}

// The last code may be looked up with fewer real bits than the lookup width:
// a 1-bit end-of-block code in the data's last bit, in a 9-bit table.
TEST_F(InflateTest, TheLastCodeMayBeLookedUpPastTheEnd) {
    // End of block has 1 bit, 'a' to 'h' have 2 to 9 bits and 'i' another 9: 1/2 + 1/4 + ... +
    // 1/512 + 1/512 = 1. The code is complete and its longest length is 9.
    std::vector<std::uint16_t> lengths(257, 0);
    lengths[256] = 1;
    for (std::uint16_t k = 2; k <= 9; ++k) lengths['a' + k - 2] = k;
    lengths['i'] = 9;
    BitWriter out;
    write_dynamic_header(out, true, header_for(lengths, {1}));
    Bytes expected = {'i'};
    put_symbol(out, lengths, 'i');  // a 9-bit code, the longest
    // Each 'b' is 3 bits. Since 3 and 8 share no factor, count reaches 7 after some number of
    // them, leaving exactly one bit of the byte for the end-of-block code.
    while (out.count != 7) {
        put_symbol(out, lengths, 'b');
        expected.push_back('b');
    }
    put_symbol(out, lengths, 256);
    ASSERT_EQ(out.count, 0);
    Inflated result = inflate(out.finish());
    EXPECT_EQ(result.result, DecodeResult::ok);
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.compressed_left, -1);
}

TEST_F(InflateTest, StreamsThatWouldRunOnEnd) {
    // All ones after a fixed block header decode as literal 255 for ever,
    // and the last byte repeats past the end of the data.
    Bytes literals(40000, 0xFF);
    // 0xFB read from its lowest bit gives 1 (final), then 1 and 0, which is type 1 (fixed). Nine
    // ones are fixed code 0x1FF = 0x190 + 111, literal 255, so the ones never reach an end.
    literals[0] = 0xFB;  // final, fixed, then ones
    Inflated result = inflate(literals);
    EXPECT_EQ(result.result, DecodeResult::damaged);
    EXPECT_EQ(result.output, Bytes(32768, 0xFF));
    EXPECT_EQ(result.compressed_left, -2);

    // A stored block longer than the entry, and an archive shorter than the
    // entry's size: both end at once, however much the header promised.
    BitWriter stored;
    stored_block(stored, true, bytes_of("short"));
    Bytes promised = stored.finish();
    // Byte 0 holds the three header bits and their padding; bytes 1 to 4 hold LEN and NLEN. LEN
    // 0xFFFF with NLEN 0 is a matching pair that claims 65535 bytes where only five follow.
    promised[1] = promised[2] = 0xFF;
    promised[3] = promised[4] = 0x00;
    result = inflate(promised);
    EXPECT_EQ(result.result, DecodeResult::damaged);
    EXPECT_EQ(result.compressed_left, -2);
    // The same endless literals, under an entry size of two billion bytes, far beyond the 40000
    // given.
    result = inflate(literals, 2000000000);
    EXPECT_EQ(result.result, DecodeResult::damaged);
    EXPECT_EQ(result.output, Bytes(32768, 0xFF));
}

// Damaged streams of every kind end, free their tables and read no further
// than a lookup past the data allows (the sanitizer build checks the rest).
TEST_F(InflateTest, DamagedStreamsEnd) {
    Bytes data = text_data(30000);
    Bytes noise = random_data(3000, 11);
    data.insert(data.begin() + 10000, noise.begin(), noise.end());
    const Bytes streams[] = {zlib_deflate(data, {}), zlib_deflate(data, {.strategy = Z_FIXED})};
    std::mt19937 random(1);
    // Two hundred rounds alternate the two streams. Every tenth round uses up to 2000 random bytes
    // instead, and the others get one to three flipped bits. The generator is seeded, so the
    // rounds are the same on every run.
    for (int round = 0; round < 200; ++round) {
        Bytes stream = streams[round % 2];
        if (round % 10 == 9) {
            stream = random_data(1 + random() % 2000, static_cast<std::uint32_t>(round));
        } else {
            for (auto flips = 1 + random() % 3; flips > 0; --flips)
                stream[random() % stream.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        SCOPED_TRACE("round " + std::to_string(round));
        Inflated result = inflate(stream);
        // No damage may make inflate report running out of memory; a table built from damaged
        // lengths must still fit.
        EXPECT_NE(result.result, DecodeResult::no_memory);
        EXPECT_GE(result.compressed_left, -2);
    }
}

// A stream that holds more than its entry states yields the stated size and
// stops there, wherever that falls: in literals, in a match, in a stored
// block, at a window's end. The walk's size and CRC check then judges it.
TEST_F(InflateTest, AStatedSizeIsNeverPassed) {
    // 95000 bytes: text with a 5000-byte run of 'z' at 40000, so a stated size of 40003 ends
    // inside a match.
    Bytes mixed = text_data(90000);
    Bytes run(5000, 'z');
    mixed.insert(mixed.begin() + 40000, run.begin(), run.end());
    struct Stream {
        const char* name;
        Bytes stream;
    };
    const Stream streams[] = {
        {"level 6", zlib_deflate(mixed, {})},
        {"fixed codes", zlib_deflate(mixed, {.strategy = Z_FIXED})},
        {"stored blocks", zlib_deflate(mixed, {.level = 0})},
        {"runs: matches of 258 at distance 1", zlib_deflate(Bytes(100000, 'z'), {})},
    };
    for (const Stream& s : streams) {
        // The only stream whose name starts with 'r' is the run stream, which holds 100000 'z'
        // rather than mixed.
        Bytes data = s.name[0] == 'r' ? Bytes(100000, 'z') : mixed;
        for (std::uint64_t stated : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{32768},
                                     std::uint64_t{40003}, std::uint64_t{data.size() - 1}, std::uint64_t{data.size()},
                                     std::uint64_t{data.size() + 1}}) {
            SCOPED_TRACE(std::string(s.name) + ", stated size " + std::to_string(stated));
            Inflated result = inflate(s.stream, {}, stated);
            std::size_t expected = std::min<std::size_t>(stated, data.size());
            // A stated size below the data's size ends with size_reached. A stated size at or past
            // it lets the stream end by itself.
            EXPECT_EQ(result.result, stated < data.size() ? DecodeResult::size_reached : DecodeResult::ok);
            EXPECT_TRUE(result.output == Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(expected)))
                << "got " << result.output.size() << " bytes";
            EXPECT_EQ(result.writes, chunked_writes(expected));
            // Only a stream read to its own end is held to the read-past bound.
            if (stated >= data.size()) {
                EXPECT_GE(result.compressed_left, -2);
            }
        }
    }
}

TEST_F(InflateTest, BadDataAfter70000BytesKeepsTheDrainedWindows) {
    Bytes data = text_data(70000);
    BitWriter out;
    // Two stored blocks of 35000 bytes hold more than two windows; the third block has a bad NLEN.
    stored_block(out, false, Bytes(data.begin(), data.begin() + 35000));
    stored_block(out, false, Bytes(data.begin() + 35000, data.end()));
    stored_block(out, true, bytes_of("bad"), 0x1234);
    Inflated result = inflate(out.finish());
    EXPECT_EQ(result.result, DecodeResult::damaged);
    // Only the first 65536 bytes, two full windows, reach the output; the 4464 bytes after them do
    // not.
    EXPECT_TRUE(result.output == Bytes(data.begin(), data.begin() + 65536));
    EXPECT_EQ(result.writes, chunked_writes(65536));
}

TEST_F(InflateTest, MemoryRunningOutEndsTheEntryWithOneMessage) {
    Bytes stream = zlib_deflate(text_data(5000), {});
    for (int n : {1, 2, 3}) {  // the first block's first table levels
        SCOPED_TRACE("allocation " + std::to_string(n));
        boxes.clear();
        // The nth allocation fails. The entry must end with no_memory and exactly one box,
        // whichever level the failure hit.
        platform::test_hooks::fail_allocation(n);
        Inflated result = inflate(stream);
        EXPECT_EQ(result.result, DecodeResult::no_memory);
        EXPECT_EQ(boxes, std::vector<std::string>{"Error: Out of memory."});
        platform::test_hooks::fail_allocation(0);
    }
}

// --- As UNZIP runs it ---

using InflateExtractionTest = testing_support::ExtractionTest;

TEST_F(InflateExtractionTest, DeflatedEntriesExtract) {
    Bytes data = text_data(123457);
    testing_support::ArchiveBuilder archive;
    // Both the size and the CRC-32 are given, so the walk's check passes only on byte-exact
    // output.
    archive.entry({.name = "text.txt", .data = zlib_deflate(data, {}), .method = 8,
                   .crc32 = testing_support::crc32_of(data), .uncompressed_size = 123457});
    // An empty deflate stream still holds one final block; its file must be created with no bytes
    // in it.
    archive.entry({.name = "empty.txt", .data = zlib_deflate({}, {}), .method = 8, .uncompressed_size = 0});
    auto result = extract(write_archive(archive.central_directory()));
    EXPECT_EQ(read("out/text.txt"), data);
    EXPECT_TRUE(exists("out/empty.txt"));
    EXPECT_TRUE(read("out/empty.txt").empty());
    EXPECT_TRUE(result.boxes.empty());
    // The status line joins the output directory and the entry's name with a backslash.
    std::string inflating = "Inflating: " + path("out").string() + "\\text.txt";
    EXPECT_NE(std::find(result.statuses.begin(), result.statuses.end(), inflating), result.statuses.end());
}

// An entry whose stream holds more than its header states: the file gets
// the stated size and no more, the check reports it, and the walk goes on.
TEST_F(InflateExtractionTest, AnEntryLongerThanItsStatedSizeIsCutThereAndReported) {
    Bytes data = text_data(100000);
    testing_support::ArchiveBuilder archive;
    // The CRC-32 is the whole data's while the stated size is 50000, so the cut file fails its
    // check.
    archive.entry({.name = "long.txt", .data = zlib_deflate(data, {}), .method = 8,
                   .crc32 = testing_support::crc32_of(data), .uncompressed_size = 50000});
    archive.stored("after.txt", "reached");
    auto result = extract(write_archive(archive.central_directory()));
    EXPECT_EQ(result.boxes, (std::vector<testing_support::Box>{{"Error", "CRC error in file: long.txt"}}));
    EXPECT_TRUE(read("out/long.txt") == Bytes(data.begin(), data.begin() + 50000));
    EXPECT_EQ(read("out/after.txt"), testing_support::to_bytes("reached"));
}

// The index says where the next entry starts, so one damaged stream loses
// only its own entry.
TEST_F(InflateExtractionTest, ADamagedEntryLosesOnlyItself) {
    Bytes data = text_data(40000);
    // Level 0 writes stored blocks, so cutting 100 bytes leaves the last block short of its stated
    // length.
    Bytes stream = zlib_deflate(data, {.level = 0});
    stream.resize(stream.size() - 100);  // cut inside the stored block
    testing_support::ArchiveBuilder archive;
    archive.entry({.name = "cut.txt", .data = stream, .method = 8});
    archive.stored("after.txt", "reached");
    auto result = extract(write_archive(archive.central_directory()));
    EXPECT_EQ(result.boxes, (std::vector<testing_support::Box>{{"Error", "FATAL Error with file: cut.txt"}}));
    EXPECT_EQ(read("out/after.txt"), testing_support::to_bytes("reached"));
    // Only the first 32768 bytes, one full window, reach the file.
    EXPECT_TRUE(read("out/cut.txt") == Bytes(data.begin(), data.begin() + 32768));
}

}  // namespace
