// The 30-byte local file header that stands in front of every entry's name,
// extra field and data. Read byte for byte from the archive; all numbers are
// little-endian, which is also this machine's order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tambrix {

inline constexpr std::uint32_t LOCAL_HEADER_SIZE = 30;

#pragma pack(push, 1)
struct LocalEntryHeader {
    std::uint8_t signature[4];  // 'P', 'K', 3, 4
    std::uint16_t version_needed;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t mod_time;
    std::uint16_t mod_date;
    std::uint32_t crc32;
    std::uint32_t compressed_size;
    std::uint32_t uncompressed_size;
    std::uint16_t name_length;
    std::uint16_t extra_length;
};
#pragma pack(pop)

static_assert(sizeof(LocalEntryHeader) == LOCAL_HEADER_SIZE);
static_assert(offsetof(LocalEntryHeader, compressed_size) == 18);

// True when the header was read whole and carries the local header signature.
inline bool is_local_header(const LocalEntryHeader& header, std::int32_t bytes_read) {
    return bytes_read == static_cast<std::int32_t>(LOCAL_HEADER_SIZE) && header.signature[0] == 'P' &&
           header.signature[1] == 'K' && header.signature[2] == 3 && header.signature[3] == 4;
}

}  // namespace tambrix
