/*
 * Builds reduced data in two stages. find_repeats turns the input into literal and repeat steps by
 * a greedy hash-chain search over a zero-filled history. escape_steps writes those steps as an
 * intermediate stream of 0x90 escapes, whose code byte layout depends on the factor.
 * code_with_followers counts which bytes follow each byte value, picks a follower set per value
 * and codes every byte against the set of the byte before it. expand_steps undoes the first stage,
 * so a parse can be checked.
 */
#include "encoders/reduce_encoder.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <string>

namespace reduce_encoder {

namespace {

// Bits of the length field in the code byte; the rest of the byte holds the
// distance's high bits.
int length_field_bits(int factor) {
    // find_repeats and escape_steps both reach this check before building anything, so a factor
    // outside 1..4 throws std::invalid_argument with no output.
    if (factor < 1 || factor > 4) throw std::invalid_argument("reduce factor " + std::to_string(factor));
    return 8 - factor;
}

// Factor 1 gives 127 and factor 4 gives 15; this value in the field means an extra length byte
// follows.
std::uint32_t length_field_full(int factor) { return (1u << length_field_bits(factor)) - 1; }

// A set of n members needs indexes 0 to n-1, and takes at least one bit.
int index_bits(std::size_t members) {
    // Examples: 1 or 2 members take 1 bit, 3 take 2, and 63 take 6.
    int bits = 1;
    while ((std::size_t{1} << bits) < members) ++bits;
    return bits;
}

// A set's size is sent in 6 bits, so 63 members is the most.
constexpr std::size_t MAX_SET_SIZE = 63;
constexpr std::uint32_t HASH_BITS = 15;
constexpr int CHAIN_DEPTH = 96;

std::uint32_t hash3(const std::uint8_t* p) {
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16;
    // Equal three-byte prefixes always share a chain; different ones may collide, which the full
    // compare in find_repeats sorts out.
    return (v * 2654435761u) >> (32 - HASH_BITS);
}

// The follower set of one byte value, chosen from how often each byte
// follows it: the most frequent followers first.
std::vector<std::uint8_t> choose_set(const std::array<std::uint32_t, 256>& counts, FollowerSets sets) {
    std::vector<std::uint8_t> order(256);
    std::iota(order.begin(), order.end(), std::uint8_t{0});
    // Byte values by falling count; stable_sort puts lower values first among equal counts, so the
    // chosen sets are deterministic.
    std::stable_sort(order.begin(), order.end(),
                     [&counts](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
    if (sets == FollowerSets::Empty) return {};
    if (sets == FollowerSets::Full) return {order.begin(), order.begin() + MAX_SET_SIZE};

    std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    std::uint64_t best_cost = 6 + 8 * total;  // empty set: every follower as 8 plain bits
    std::size_t best_size = 0;
    std::uint64_t hits = 0;
    for (std::size_t n = 1; n <= MAX_SET_SIZE; ++n) {
        hits += counts[order[n - 1]];
        // Counts fall along order, so past the first zero-count byte a larger set finds no more
        // followers.
        if (counts[order[n - 1]] == 0) break;  // members that never follow only cost
        // Cost in bits: 6 for the size, 8 per member, 1 + index bits per follower in the set and 9
        // per follower outside it. One byte following 10 times gives 6 + 8 + 10 * 2 = 34 for a set
        // of one, against 86 for an empty set.
        std::uint64_t cost = 6 + 8 * n + hits * (1 + static_cast<std::uint64_t>(index_bits(n))) + (total - hits) * 9;
        if (cost < best_cost) {
            best_cost = cost;
            best_size = n;
        }
    }
    return {order.begin(), order.begin() + static_cast<std::ptrdiff_t>(best_size)};
}

}  // namespace

// The full length field, plus an extra byte of up to 255, plus the offset of 3 in length codes:
// 127 + 255 + 3 = 385 for factor 1.
std::uint32_t max_repeat_length(int factor) { return length_field_full(factor) + 255 + 3; }

// The high part of distance - 1 takes the factor's bits of the code byte and the low byte follows,
// so the farthest distance is 256 << factor, 512 for factor 1.
std::uint32_t max_repeat_distance(int factor) { return 256u << factor; }

// Each of the low bit_count bits goes out bit 0 first, completing a byte every eighth bit.
void BitWriter::put(std::uint32_t value, int bit_count) {
    for (int i = 0; i < bit_count; ++i) {
        pending |= ((value >> i) & 1u) << pending_bits;
        if (++pending_bits == 8) {
            bytes.push_back(static_cast<std::uint8_t>(pending));
            pending = 0;
            pending_bits = 0;
        }
    }
}

// A partial last byte is appended with zero padding, the pending state is reset and the bytes are
// moved out.
Bytes BitWriter::finish() {
    if (pending_bits > 0) bytes.push_back(static_cast<std::uint8_t>(pending));
    pending = 0;
    pending_bits = 0;
    return std::move(bytes);
}

std::vector<Step> find_repeats(const Bytes& data, int factor) {
    const std::uint32_t max_length = max_repeat_length(factor);
    const std::uint32_t max_distance = max_repeat_distance(factor);
    // The history starts with max_distance zeros: a repeat may reach back
    // before the start of the output, where the decoder supplies zeros.
    Bytes history(max_distance, 0);
    history.insert(history.end(), data.begin(), data.end());
    const std::size_t end = history.size();

    std::vector<std::int64_t> head(std::size_t{1} << HASH_BITS, -1);
    // previous is as long as the history, so links are never overwritten and each chain lists
    // earlier positions newest first.
    std::vector<std::int64_t> previous(end, -1);
    auto insert = [&](std::size_t pos) {
        // Positions with fewer than three bytes left have no hash and never become candidates.
        if (pos + 3 > end) return;
        std::uint32_t h = hash3(&history[pos]);
        previous[pos] = head[h];
        head[h] = static_cast<std::int64_t>(pos);
    };
    for (std::size_t pos = 0; pos < max_distance; ++pos) insert(pos);

    std::vector<Step> steps;
    std::size_t pos = max_distance;
    while (pos < end) {
        std::uint32_t best_length = 0;
        std::uint32_t best_distance = 0;
        // Searches only when at least 4 bytes remain, the shortest repeat used.
        if (pos + 4 <= end) {
            const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::size_t>(max_length, end - pos));
            std::int64_t candidate = head[hash3(&history[pos])];
            for (int depth = 0; candidate >= 0 && depth < CHAIN_DEPTH; ++depth) {
                auto distance = static_cast<std::uint32_t>(pos - static_cast<std::size_t>(candidate));
                // Chains run newest first, so the first candidate beyond max_distance ends the
                // search.
                if (distance > max_distance) break;
                std::uint32_t length = 0;
                // The compare may run into bytes at pos itself, giving overlapping repeats that
                // expand_steps reproduces.
                while (length < limit && history[static_cast<std::size_t>(candidate) + length] == history[pos + length])
                    ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = distance;
                    if (length == limit) break;
                }
                candidate = previous[static_cast<std::size_t>(candidate)];
            }
        }
        // The longest repeat is taken at once. A length of at least 4 also keeps every code byte
        // nonzero in escape_steps.
        if (best_length >= 4) {
            steps.push_back({static_cast<std::uint16_t>(best_length), static_cast<std::uint16_t>(best_distance), 0});
            // pos was not inserted before the search, so this loop starts at 0 and no candidate
            // ever equals pos.
            for (std::uint32_t i = 0; i < best_length; ++i) insert(pos + i);
            pos += best_length;
        } else {
            steps.push_back({0, 0, history[pos]});
            insert(pos);
            ++pos;
        }
    }
    return steps;
}

Bytes expand_steps(const std::vector<Step>& steps) {
    Bytes out;
    for (const Step& step : steps) {
        if (step.length == 0) {
            out.push_back(step.literal);
            continue;
        }
        for (std::uint32_t i = 0; i < step.length; ++i) {
            std::size_t size = out.size();
            // Copying one byte at a time lets a repeat shorter in distance than in length reuse
            // bytes it has just written; positions before the output give 0.
            out.push_back(size >= step.distance ? out[size - step.distance] : std::uint8_t{0});
        }
    }
    return out;
}

Bytes escape_steps(const std::vector<Step>& steps, int factor) {
    const int field_bits = length_field_bits(factor);
    const std::uint32_t field_full = length_field_full(factor);
    Bytes stream;
    for (const Step& step : steps) {
        if (step.length == 0) {
            stream.push_back(step.literal);
            // A literal 0x90 is doubled as 0x90 0x00, so it cannot be taken for the start of a
            // repeat.
            if (step.literal == ESCAPE) stream.push_back(0);
            continue;
        }
        if (step.length < 3 || step.length > max_repeat_length(factor) || step.distance < 1 ||
            step.distance > max_repeat_distance(factor))
            throw std::invalid_argument("repeat out of range for the factor");
        std::uint32_t length_code = step.length - 3u;
        std::uint32_t distance_code = step.distance - 1u;
        std::uint32_t field = std::min(length_code, field_full);
        // Factor 1, length 200, distance 300: the field is min(197, 127) = 127 and 299 >> 8 = 1,
        // so the code byte is 0xFF, then 197 - 127 = 70, then 299 & 0xFF = 43.
        auto code = static_cast<std::uint8_t>((distance_code >> 8) << field_bits | field);
        if (code == 0) throw std::invalid_argument("a 3-byte repeat within 256 bytes has no code");
        stream.push_back(ESCAPE);
        stream.push_back(code);
        // This byte is at most 255 because the length was checked against max_repeat_length.
        if (field == field_full) stream.push_back(static_cast<std::uint8_t>(length_code - field_full));
        stream.push_back(static_cast<std::uint8_t>(distance_code & 0xFF));
    }
    return stream;
}

Bytes code_with_followers(const Bytes& intermediate, FollowerSets sets) {
    std::vector<std::array<std::uint32_t, 256>> follower_counts(256);
    for (auto& counts : follower_counts) counts.fill(0);
    std::uint8_t context = 0;
    for (std::uint8_t byte : intermediate) {
        // Counts run over the intermediate stream, escapes included, with context 0 before the
        // first byte, exactly as the bytes are coded below.
        ++follower_counts[context][byte];
        context = byte;
    }

    std::vector<std::vector<std::uint8_t>> chosen(256);
    for (std::size_t value = 0; value < 256; ++value) chosen[value] = choose_set(follower_counts[value], sets);

    BitWriter writer;
    // Sets go out from value 255 down to 0, each as a 6-bit size followed by its members.
    for (int value = 255; value >= 0; --value) {
        const auto& members = chosen[static_cast<std::size_t>(value)];
        writer.put(static_cast<std::uint32_t>(members.size()), 6);
        for (std::uint8_t member : members) writer.put(member, 8);
    }

    // Where each byte sits in each set: -1 when it is not a member.
    std::vector<std::array<int, 256>> index_of(256);
    for (std::size_t value = 0; value < 256; ++value) {
        index_of[value].fill(-1);
        const auto& members = chosen[value];
        for (std::size_t i = 0; i < members.size(); ++i) index_of[value][members[i]] = static_cast<int>(i);
    }

    context = 0;
    for (std::uint8_t byte : intermediate) {
        const auto& members = chosen[context];
        // An empty set sends 8 plain bits with no flag; otherwise a member sends a 0 flag and its
        // index, and any other byte a 1 flag and 8 bits.
        if (members.empty()) {
            writer.put(byte, 8);
        } else if (int index = index_of[context][byte]; index >= 0) {
            writer.put(0, 1);
            writer.put(static_cast<std::uint32_t>(index), index_bits(members.size()));
        } else {
            writer.put(1, 1);
            writer.put(byte, 8);
        }
        context = byte;
    }
    return writer.finish();
}

Bytes reduce(const Bytes& data, int factor, FollowerSets sets) {
    return code_with_followers(escape_steps(find_repeats(data, factor), factor), sets);
}

}  // namespace reduce_encoder
