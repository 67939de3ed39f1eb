// A reduce encoder for tests and benchmarks (ZIP methods 2 to 5, compression
// factors 1 to 4). Reducing works in two stages: repeats of earlier output
// become escape sequences led by 0x90 in an intermediate byte stream, and that
// stream is coded byte by byte against the "follower set" of the byte before.
// Each stage is reachable on its own so tests can build exact streams.
#pragma once

#include <cstdint>
#include <vector>

namespace reduce_encoder {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t ESCAPE = 0x90;

// Longest repeat and farthest distance a factor can express.
std::uint32_t max_repeat_length(int factor);    // 385, 321, 289, 273
std::uint32_t max_repeat_distance(int factor);  // 512, 1024, 2048, 4096

// One step of the first stage: a literal byte (length 0) or a repeat of
// `length` bytes starting `distance` bytes back. Positions before the start of
// the output hold zeros.
struct Step {
    std::uint16_t length = 0;
    std::uint16_t distance = 0;
    std::uint8_t literal = 0;
};

// Greedy search for repeats in `data` (hash chains over three-byte prefixes),
// zeros standing before the start. Repeats shorter than 4 bytes save nothing
// and are not used.
std::vector<Step> find_repeats(const Bytes& data, int factor);

// The bytes that `steps` stand for.
Bytes expand_steps(const std::vector<Step>& steps);

// The intermediate stream: literals as they are (0x90 as 0x90 0x00), repeats
// as 0x90, a code byte, an extra length byte when the code's length field is
// full, and the distance's low byte. Throws std::invalid_argument for a step
// the factor cannot express (length 3 within 256 bytes makes a zero code byte,
// which would read as an escaped 0x90).
Bytes escape_steps(const std::vector<Step>& steps, int factor);

enum class FollowerSets {
    Best,   // per byte value, the set size that codes its followers in the fewest bits
    Empty,  // every set empty: every byte costs 8 bits
    Full,   // every set has 63 members, the most frequent followers first
};

// Codes an intermediate stream: the 256 sets (byte value 255 first, each a
// 6-bit size and 8-bit members), then every byte against the set of the byte
// before it (0 before the first).
Bytes code_with_followers(const Bytes& intermediate, FollowerSets sets = FollowerSets::Best);

// Both stages.
Bytes reduce(const Bytes& data, int factor, FollowerSets sets = FollowerSets::Best);

// Least significant bit first, as all ZIP methods pack their bits.
struct BitWriter {
    Bytes bytes;
    std::uint32_t pending = 0;
    int pending_bits = 0;

    void put(std::uint32_t value, int bit_count);
    Bytes finish();  // pads the last byte with zero bits
};

}  // namespace reduce_encoder
