// The WorkArea: one 32792-byte block per call that the decoders share. Its
// contents carry from one entry to the next; only unshrink clears its part.
#pragma once

#include <cstdint>

namespace tambrix {

// Inflate and explode: a 32768-byte sliding window at offset 0.
inline constexpr std::uint32_t WINDOW_OFFSET = 0;
inline constexpr std::uint32_t WINDOW_SIZE = 32768;

// Unreduce: a 16384-byte window, then 256 follower sets of 64 bytes.
inline constexpr std::uint32_t REDUCE_WINDOW_SIZE = 16384;
inline constexpr std::uint32_t FOLLOWER_TABLE_OFFSET = 16384;
inline constexpr std::uint32_t FOLLOWER_SLOT_SIZE = 64;

// Unshrink: 8193 16-bit parents, 8192 last bytes, an 8192-byte string stack.
inline constexpr std::uint32_t CODE_PARENT_OFFSET = 0;
inline constexpr std::uint32_t CODE_LAST_BYTE_OFFSET = 16388;
inline constexpr std::uint32_t STRING_STACK_OFFSET = 24582;
inline constexpr std::uint32_t STRING_STACK_SIZE = 8192;

}  // namespace tambrix
