/*
 * Turns bytes or hand-built tokens into an imploded stream. parse finds literals and matches with
 * hash chains over a zero-filled dictionary. fitted_trees counts how often each tree symbol is
 * used and derives Huffman lengths limited to 16 bits. encode_tokens writes each tree's run-length
 * list and then the token bits through a least-significant-first BitWriter. The codes come from
 * shannon_fano_codes, which rebuilds them from the lengths alone, so whatever lengths reach
 * encode_tokens decide the bits. Config fixes the dictionary size, the count of raw low distance
 * bits and the shortest match for every step.
 */
#include "encoders/implode_encoder.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>

namespace implode_encoder {

namespace {

constexpr std::uint32_t MAX_CODE_LENGTH = 16;
// Length symbol 63 stands for every length from shortest + 63 on, and an extra byte after its code
// holds the rest, which is why longest_match adds 255.
constexpr std::uint32_t LENGTH_SYMBOL_WITH_EXTRA = 63;

// Distance - 1 splits into this many raw low bits and a high part coded by the distance tree: 8191
// >> 7 and 4095 >> 6 both give 63, so 64 distance symbols cover either dictionary.
std::uint32_t low_distance_bits(Config config) { return config.dictionary_8k ? 7 : 6; }

// Bits are packed least significant first: the first bit of the stream is
// bit 0 of the first byte.
struct BitWriter {
    Bytes bytes;
    std::uint32_t pending = 0;
    std::uint32_t pending_count = 0;

    // Each of the low count bits of value goes, bit 0 first, into the next free bit of pending,
    // and every eighth bit appends a completed byte.
    void put(std::uint32_t value, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            pending |= ((value >> i) & 1u) << pending_count;
            if (++pending_count == 8) {
                bytes.push_back(static_cast<std::uint8_t>(pending));
                pending = 0;
                pending_count = 0;
            }
        }
    }

    // A partial last byte is appended with its unused high bits zero; the pending state is reset
    // and the bytes are moved out.
    Bytes finish() {
        if (pending_count != 0) bytes.push_back(static_cast<std::uint8_t>(pending));
        pending = 0;
        pending_count = 0;
        return std::move(bytes);
    }
};

// A tree's codes as the format assigns them: sort the symbols by length
// (keeping symbol order within a length), then walk the sorted list from its
// end, giving the last symbol code 0 and adding 2^(16 - length) per step,
// the increment taking the new length whenever the length changes. Codes are
// left-aligned in 16 bits and sent from their most significant bit on.
struct Code {
    std::uint32_t bits_in_stream_order = 0;  // first bit to send in bit 0
    std::uint32_t length = 0;
};

// Example, lengths {1, 2, 2}: the sorted order is 0, 1, 2; symbol 2 gets 0x0000 and sets the
// increment to 0x4000, symbol 1 gets 0x4000, symbol 0 gets 0x8000. That gives the codes 00, 01 and
// 1 in sending order.
std::vector<Code> shannon_fano_codes(const std::vector<std::uint8_t>& lengths) {
    std::vector<std::uint32_t> sorted(lengths.size());
    std::iota(sorted.begin(), sorted.end(), 0u);
    // stable_sort keeps equal lengths in symbol order, so the backward walk meets the highest
    // symbol of a length first and gives it the smaller code.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&lengths](std::uint32_t a, std::uint32_t b) { return lengths[a] < lengths[b]; });

    std::vector<Code> codes(lengths.size());
    std::uint32_t code = 0;
    std::uint32_t increment = 0;
    std::uint32_t last_length = 0;
    for (std::size_t i = sorted.size(); i-- > 0;) {
        std::uint32_t symbol = sorted[i];
        // The add uses the increment of the previous symbol's length, before any update, and the
        // mask keeps an over-subscribed set wrapping within 16 bits.
        code = (code + increment) & 0xFFFFu;
        if (lengths[symbol] != last_length) {
            last_length = lengths[symbol];
            increment = 1u << (MAX_CODE_LENGTH - last_length);
        }
        Code& out = codes[symbol];
        out.length = lengths[symbol];
        // Reverses the top length bits so the code's most significant bit lands in bit 0, which
        // BitWriter sends first.
        for (std::uint32_t k = 0; k < out.length; ++k) out.bits_in_stream_order |= ((code >> (15 - k)) & 1u) << k;
    }
    return codes;
}

// Throws std::invalid_argument on a wrong count or any length outside 1..16, since
// code_length_list stores length - 1 in four bits and shannon_fano_codes shifts by 16 - length.
void check_lengths(const std::vector<std::uint8_t>& lengths, std::size_t expected, const char* tree) {
    if (lengths.size() != expected) throw std::invalid_argument(std::string(tree) + " tree: wrong number of lengths");
    for (std::uint8_t length : lengths) {
        if (length < 1 || length > MAX_CODE_LENGTH)
            throw std::invalid_argument(std::string(tree) + " tree: length out of 1..16");
    }
}

// Huffman code lengths for the frequencies (each at least 1), limited to 16
// bits by flattening the frequencies until the tree is shallow enough.
std::vector<std::uint8_t> limited_lengths(std::vector<std::uint64_t> frequencies) {
    const std::size_t n = frequencies.size();
    // Each pass builds a Huffman tree; if it is deeper than 16, every frequency is halved rounding
    // up and the tree is rebuilt. Halving keeps each frequency at least 1 and ends with all of
    // them 1, where 64 or 256 symbols give a balanced tree 6 or 8 deep, so the loop ends.
    for (;;) {
        // Nodes 0..n-1 are the symbols, later ones the merged pairs.
        std::vector<std::size_t> parent(2 * n, 0);
        using Node = std::pair<std::uint64_t, std::size_t>;
        // Min-queue of (frequency, node): equal frequencies are ordered by node number, so the
        // same counts always give the same lengths.
        std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
        for (std::size_t s = 0; s < n; ++s) queue.emplace(frequencies[s], s);
        std::size_t next = n;
        while (queue.size() > 1) {
            Node a = queue.top();
            queue.pop();
            Node b = queue.top();
            queue.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            queue.emplace(a.first + b.first, next++);
        }
        // The last merged node is the root, and a symbol's length is the number of parent steps
        // from it up to the root.
        const std::size_t root = next - 1;
        std::vector<std::uint8_t> lengths(n);
        std::uint32_t longest = 0;
        for (std::size_t s = 0; s < n; ++s) {
            std::uint32_t depth = 0;
            for (std::size_t node = s; node != root; node = parent[node]) ++depth;
            lengths[s] = static_cast<std::uint8_t>(std::min<std::uint32_t>(depth, 255));
            longest = std::max(longest, depth);
        }
        if (longest <= MAX_CODE_LENGTH) return lengths;
        for (auto& frequency : frequencies) frequency = (frequency + 1) / 2;
    }
}

// With a literal tree (shortest 3), length 5 gives symbol 2, and length 70 gives 67, capped to 63,
// with 70 - 3 - 63 = 4 left for the extra byte.
std::uint32_t length_symbol(std::uint32_t length, Config config) {
    return std::min(length - shortest_match(config), LENGTH_SYMBOL_WITH_EXTRA);
}

// With a 4096 dictionary, distance 100 gives 99 >> 6 = 1, and encode_tokens sends 99 & 63 = 35 as
// the six raw low bits.
std::uint32_t distance_symbol(std::uint32_t distance, Config config) {
    return (distance - 1) >> low_distance_bits(config);
}

// Literals pass unchecked; a match needs a distance of at most the dictionary size and a length
// within shortest..longest, or std::invalid_argument is thrown.
void check_token(const Token& token, Config config) {
    if (token.distance == 0) return;
    if (token.distance > dictionary_size(config)) throw std::invalid_argument("match distance beyond the dictionary");
    if (token.length < shortest_match(config) || token.length > longest_match(config)) {
        throw std::invalid_argument("match length out of range");
    }
}

}  // namespace

std::uint16_t general_purpose_flags(Config config) {
    return static_cast<std::uint16_t>((config.dictionary_8k ? 2 : 0) | (config.literal_tree ? 4 : 0));
}
std::uint32_t dictionary_size(Config config) { return config.dictionary_8k ? 8192 : 4096; }
std::uint32_t shortest_match(Config config) { return config.literal_tree ? 3 : 2; }
// 2 + 63 + 255 = 320 or 3 + 63 + 255 = 321: symbol 63 plus a full extra byte.
std::uint32_t longest_match(Config config) { return shortest_match(config) + LENGTH_SYMBOL_WITH_EXTRA + 255; }

Token literal(std::uint8_t byte) { return Token{0, 1, byte}; }
Token match(std::uint32_t distance, std::uint32_t length) {
    // Every valid distance (at most 8192) and length (at most 321) fits the 16-bit fields.
    return Token{static_cast<std::uint16_t>(distance), static_cast<std::uint16_t>(length), 0};
}

// Example: 64 lengths of 6 make four runs of 16, each byte (15 << 4) | 5 = 0xF5, led by 4 - 1 = 3.
Bytes code_length_list(const std::vector<std::uint8_t>& lengths) {
    Bytes list(1, 0);  // the count of run bytes goes first
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t repeat = 1;
        while (repeat < 16 && i + repeat < lengths.size() && lengths[i + repeat] == lengths[i]) ++repeat;
        list.push_back(static_cast<std::uint8_t>(((repeat - 1) << 4) | ((lengths[i] - 1u) & 0x0Fu)));
        i += repeat;
    }
    const std::size_t runs = list.size() - 1;
    // An empty list has no runs and is rejected; 256 lengths make at most 256 runs.
    if (runs < 1 || runs > 256) throw std::invalid_argument("a code-length list holds 1 to 256 runs");
    list[0] = static_cast<std::uint8_t>(runs - 1);
    return list;
}

TreeLengths fitted_trees(const std::vector<Token>& tokens, Config config) {
    // Every count starts at 1, so each symbol gets a code whether used or not, and check_lengths
    // accepts the result.
    std::vector<std::uint64_t> literal_counts(256, 1);
    std::vector<std::uint64_t> length_counts(64, 1);
    std::vector<std::uint64_t> distance_counts(64, 1);
    for (const Token& token : tokens) {
        if (token.distance == 0) {
            ++literal_counts[token.literal];
        } else {
            ++length_counts[length_symbol(token.length, config)];
            ++distance_counts[distance_symbol(token.distance, config)];
        }
    }
    TreeLengths trees;
    // Without a literal tree the literal lengths stay empty; encode_tokens then neither checks nor
    // writes them.
    if (config.literal_tree) trees.literal = limited_lengths(literal_counts);
    trees.length = limited_lengths(length_counts);
    trees.distance = limited_lengths(distance_counts);
    return trees;
}

Bytes encode_tokens(const std::vector<Token>& tokens, Config config, const TreeLengths& trees) {
    // All trees are checked before anything is written. A bad token is found only in the bit loop
    // below, but it too throws before anything is returned.
    if (config.literal_tree) check_lengths(trees.literal, 256, "literal");
    check_lengths(trees.length, 64, "length");
    check_lengths(trees.distance, 64, "distance");

    Bytes stream;
    // The lists go out as whole bytes in the order literal, length, distance; the coded data
    // starts on the next byte because it has its own writer.
    for (const auto* tree : {&trees.literal, &trees.length, &trees.distance}) {
        if (tree == &trees.literal && !config.literal_tree) continue;
        Bytes list = code_length_list(*tree);
        stream.insert(stream.end(), list.begin(), list.end());
    }

    std::vector<Code> literal_codes = config.literal_tree ? shannon_fano_codes(trees.literal) : std::vector<Code>{};
    std::vector<Code> length_codes = shannon_fano_codes(trees.length);
    std::vector<Code> distance_codes = shannon_fano_codes(trees.distance);
    const std::uint32_t low_bits = low_distance_bits(config);

    BitWriter out;
    for (const Token& token : tokens) {
        check_token(token, config);
        if (token.distance == 0) {
            // A 1 flag bit leads a literal; without a literal tree the byte follows as eight plain
            // bits.
            out.put(1, 1);
            if (config.literal_tree) {
                const Code& code = literal_codes[token.literal];
                out.put(code.bits_in_stream_order, code.length);
            } else {
                out.put(token.literal, 8);
            }
            continue;
        }
        // A 0 flag bit leads a match, and the order after it is fixed: raw low bits of distance -
        // 1, the distance code for the high bits, the length code, then the extra byte only for
        // symbol 63.
        out.put(0, 1);
        out.put((token.distance - 1u) & ((1u << low_bits) - 1), low_bits);
        const Code& distance_code = distance_codes[distance_symbol(token.distance, config)];
        out.put(distance_code.bits_in_stream_order, distance_code.length);
        std::uint32_t symbol = length_symbol(token.length, config);
        const Code& length_code = length_codes[symbol];
        out.put(length_code.bits_in_stream_order, length_code.length);
        if (symbol == LENGTH_SYMBOL_WITH_EXTRA) {
            // The extra value stays within 0..255 because check_token caps the length at shortest
            // + 63 + 255.
            out.put(token.length - shortest_match(config) - LENGTH_SYMBOL_WITH_EXTRA, 8);
        }
    }
    Bytes coded = out.finish();
    stream.insert(stream.end(), coded.begin(), coded.end());
    return stream;
}

Bytes encode_tokens(const std::vector<Token>& tokens, Config config) {
    return encode_tokens(tokens, config, fitted_trees(tokens, config));
}

std::vector<Token> parse(const Bytes& data, Config config) {
    const std::uint32_t dictionary = dictionary_size(config);
    const std::uint32_t shortest = shortest_match(config);
    const std::uint32_t longest = longest_match(config);
    constexpr std::uint32_t HASH_BITS = 16;
    // At most 96 chain entries are compared per search, which bounds the time per position at the
    // cost of missing some longer matches.
    constexpr int CHAIN_LIMIT = 96;
    // Matches of 32 bytes or more are taken without the lazy look one byte on.
    constexpr std::uint32_t LAZY_LIMIT = 32;

    // The dictionary starts out as zeros in front of the data.
    Bytes buffer(dictionary, 0);
    // Data starts at index dictionary, so buffer index differences are true match distances and
    // the zero fill can be matched.
    buffer.insert(buffer.end(), data.begin(), data.end());
    const std::size_t size = buffer.size();

    // Hashes the shortest-match prefix at p; insert and find both make sure that many bytes
    // remain.
    auto hash_at = [&](std::size_t p) {
        std::uint32_t h = 0;
        for (std::uint32_t k = 0; k < shortest; ++k) h = h * 0x9E37u + buffer[p + k];
        return (h * 2654435761u) >> (32 - HASH_BITS);
    };
    // Chains only ever reach one dictionary back, so a ring of twice that
    // size holds every link still in use.
    const std::size_t ring_mask = 2 * dictionary - 1;
    std::vector<std::int64_t> head(std::size_t{1} << HASH_BITS, -1);
    // A link is only followed from a candidate within one dictionary of the search position, and
    // such a slot is reused only by a position 2 * dictionary after it.
    std::vector<std::int64_t> previous(ring_mask + 1, -1);
    auto insert = [&](std::size_t p) {
        // The last shortest - 1 positions have no full prefix and never enter a chain.
        if (p + shortest > size) return;
        std::uint32_t h = hash_at(p);
        previous[p & ring_mask] = head[h];
        head[h] = static_cast<std::int64_t>(p);
    };
    // Preloading the zero dictionary lets early matches reach back before the data; all those
    // positions share one hash and so form one chain.
    for (std::size_t p = 0; p < dictionary; ++p) insert(p);

    struct Found {
        std::uint32_t length = 0;
        std::uint32_t distance = 0;
    };
    auto find = [&](std::size_t position) {
        Found best;
        if (position + shortest > size) return best;
        // The cap on most keeps both sides of the compare inside the buffer, because from is
        // always below position; overlapping matches with distance below length are found as well.
        const std::size_t most = std::min<std::size_t>(longest, size - position);
        int steps = CHAIN_LIMIT;
        // Chains run newest first, so once a candidate is more than a dictionary back, every later
        // one is too.
        for (std::int64_t candidate = head[hash_at(position)];
             candidate >= 0 && position - static_cast<std::size_t>(candidate) <= dictionary && steps-- > 0;
             candidate = previous[static_cast<std::size_t>(candidate) & ring_mask]) {
            auto from = static_cast<std::size_t>(candidate);
            std::uint32_t length = 0;
            while (length < most && buffer[from + length] == buffer[position + length]) ++length;
            if (length > best.length) {
                best = {length, static_cast<std::uint32_t>(position - from)};
                if (length == most) break;
            }
        }
        return best;
    };

    std::vector<Token> tokens;
    for (std::size_t position = dictionary; position < size;) {
        Found here = find(position);
        // Inserting position before the lazy check lets find(position + 1) see a match at distance
        // 1.
        insert(position);
        if (here.length < shortest) {
            tokens.push_back(literal(buffer[position++]));
            continue;
        }
        // One step of lazy evaluation: a longer match one byte on is worth
        // a literal here.
        if (here.length < LAZY_LIMIT && find(position + 1).length > here.length) {
            tokens.push_back(literal(buffer[position++]));
            continue;
        }
        tokens.push_back(match(here.distance, here.length));
        // The other covered positions join the chains so later matches can start inside this one;
        // position itself was inserted above.
        for (std::uint32_t k = 1; k < here.length; ++k) insert(position + k);
        position += here.length;
    }
    return tokens;
}

Bytes implode(const Bytes& data, Config config) { return encode_tokens(parse(data, config), config); }

}  // namespace implode_encoder
