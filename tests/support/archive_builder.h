// Writes ZIP archives byte by byte for tests: any header field, any name, any
// data, bytes in front, a central directory or none, truncation.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(const std::string& text);
std::uint32_t crc32_of(const Bytes& data);
Bytes raw_deflate(const Bytes& data);  // zlib, level 6, no header

struct Entry {
    std::string name{};
    Bytes data{};                  // the entry's data as stored (compressed bytes for methods other than 0)
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t mod_time = 0;
    std::uint16_t mod_date = 0x21;  // 1980-01-01
    std::optional<std::uint32_t> crc32{};  // default: the CRC-32 of data for a stored entry, else 0
    std::optional<std::uint32_t> compressed_size{};  // default: data.size()
    std::optional<std::uint32_t> uncompressed_size{};  // default: data.size()
    std::optional<std::uint16_t> name_length{};      // default: name.size()
    Bytes extra{};
    // The directory record's own extra field; default: the local header's.
    std::optional<Bytes> central_extra{};
    std::uint32_t external_attributes = 0;  // the directory record's; 0x10 is the DOS directory bit
    Bytes after_data{};  // written after the data: a data descriptor, say
    // What the central directory records of the entry (CRC-32, compressed
    // and uncompressed size); default: the local header's own fields.
    std::optional<std::array<std::uint32_t, 3>> central{};
    std::uint16_t version_made_by = 20;  // the directory record's; high byte 3: made on Unix
};

// A data descriptor: with or without its signature, with 32- or 64-bit sizes.
Bytes data_descriptor(std::uint32_t crc32, std::uint64_t compressed_size, std::uint64_t uncompressed_size,
                      bool with_signature, bool zip64);

// A zip64 extended information field holding both sizes, as an extra field.
Bytes zip64_field(std::uint64_t uncompressed_size, std::uint64_t compressed_size);

// An archive as a list of pieces, written in order.
struct ArchiveBuilder {
    Bytes bytes;
    // The entries written so far, with their headers' offsets, for the central directory.
    std::vector<std::pair<Entry, std::size_t>> written{};

    ArchiveBuilder& raw(const Bytes& piece);           // anything: data in front, garbage, a trailer
    ArchiveBuilder& entry(const Entry& entry);         // local header, name, extra field, data
    ArchiveBuilder& unlisted(const Entry& entry);      // the same, left out of the central directory
    ArchiveBuilder& stored(const std::string& name, const std::string& text);
    ArchiveBuilder& central_directory();               // a record per entry written so far, and the end record
    ArchiveBuilder& truncate(std::size_t size);        // keep only the first size bytes

    void write(const std::filesystem::path& path) const;
};

Bytes local_header(const Entry& entry);  // the 30 header bytes alone

}  // namespace testing_support
