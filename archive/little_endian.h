// Numbers as the ZIP records store them: little-endian, at any alignment.
#pragma once

#include <cstdint>

namespace tambrix {

inline std::uint16_t read_u16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t read_u32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(read_u16(bytes)) | static_cast<std::uint32_t>(read_u16(bytes + 2)) << 16;
}

inline std::uint64_t read_u64(const std::uint8_t* bytes) {
    return static_cast<std::uint64_t>(read_u32(bytes)) | static_cast<std::uint64_t>(read_u32(bytes + 4)) << 32;
}

}  // namespace tambrix
