/*
 * Builds ZIP archives in memory, field by field, with little-endian writers. entry() appends a
 * local header, name, extra field, data and trailing bytes, and records where the header starts.
 * central_directory() walks those recorded entries to emit one central record per entry and the
 * end record, so it must come after the entries it should list. Fields an Entry leaves unset fall
 * back to values taken from its data. truncate() and write() work on the bytes built so far.
 */
#include "support/archive_builder.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace {

// Writes the low byte first; bits above 16 are dropped. For example, 0x12345 becomes 45 23.
void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Writes the low half, then the high half. For example, 0x08074B50 becomes 50 4B 07 08.
void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void append(Bytes& out, const Bytes& piece) {
    out.insert(out.end(), piece.begin(), piece.end());
}

}  // namespace

Bytes to_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Without zip64 the result is 12 bytes, or 16 with the signature. With zip64 each size takes 8
// bytes, low word first, giving 20 or 24 bytes.
Bytes data_descriptor(std::uint32_t crc, std::uint64_t compressed_size, std::uint64_t uncompressed_size,
                      bool with_signature, bool zip64) {
    Bytes out;
    if (with_signature) out = {'P', 'K', 7, 8};
    put32(out, crc);
    for (std::uint64_t size : {compressed_size, uncompressed_size}) {
        put32(out, static_cast<std::uint32_t>(size));
        if (zip64) put32(out, static_cast<std::uint32_t>(size >> 32));
    }
    return out;
}

// Header ID 1 and data size 16, then the uncompressed size before the compressed size, 8 bytes
// each: 20 bytes in all. The parameters are in the opposite order to data_descriptor's.
Bytes zip64_field(std::uint64_t uncompressed_size, std::uint64_t compressed_size) {
    Bytes out;
    put16(out, 1);
    put16(out, 16);
    for (std::uint64_t size : {uncompressed_size, compressed_size}) {
        put32(out, static_cast<std::uint32_t>(size));
        put32(out, static_cast<std::uint32_t>(size >> 32));
    }
    return out;
}

Bytes raw_deflate(const Bytes& data) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream with no zlib header or trailer, which is the
    // form ZIP method 8 stores.
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound makes the buffer large enough for one Z_FINISH call to finish the stream. The
    // buffer is then cut to total_out.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::uint32_t crc32_of(const Bytes& data) {
    // A starting value of 0 gives the standard CRC-32 of the bytes.
    return static_cast<std::uint32_t>(
        crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// The header is 4 + 5*2 + 3*4 + 2*2 = 30 bytes. A CRC is computed only for method 0; other methods
// get 0 unless one is given. An explicit name_length may differ from the real name's size.
Bytes local_header(const Entry& entry) {
    Bytes out{'P', 'K', 3, 4};
    put16(out, 20);
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, entry.mod_time);
    put16(out, entry.mod_date);
    put32(out, entry.crc32.value_or(entry.method == 0 ? crc32_of(entry.data) : 0));
    put32(out, entry.compressed_size.value_or(static_cast<std::uint32_t>(entry.data.size())));
    put32(out, entry.uncompressed_size.value_or(static_cast<std::uint32_t>(entry.data.size())));
    put16(out, entry.name_length.value_or(static_cast<std::uint16_t>(entry.name.size())));
    put16(out, static_cast<std::uint32_t>(entry.extra.size()));
    return out;
}

ArchiveBuilder& ArchiveBuilder::raw(const Bytes& piece) {
    append(bytes, piece);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::entry(const Entry& entry) {
    // The offset is taken before appending, so it is where this entry's local header starts.
    written.emplace_back(entry, bytes.size());
    return unlisted(entry);
}

// Appends the same bytes as entry() but records nothing, so no central record will point to it.
ArchiveBuilder& ArchiveBuilder::unlisted(const Entry& entry) {
    append(bytes, local_header(entry));
    append(bytes, to_bytes(entry.name));
    append(bytes, entry.extra);
    append(bytes, entry.data);
    append(bytes, entry.after_data);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::stored(const std::string& name, const std::string& text) {
    return entry(Entry{.name = name, .data = to_bytes(text)});
}

ArchiveBuilder& ArchiveBuilder::central_directory() {
    const std::size_t directory_start = bytes.size();
    for (const auto& [entry, offset] : written) {
        // The local header's fields, in the central header's order.
        Bytes local = local_header(entry);
        Bytes header{'P', 'K', 1, 2};
        put16(header, entry.version_made_by);
        // Local bytes 4 to 29 are version needed through extra length. In the central header this
        // puts the CRC at 16, the sizes at 20 and 24, and the extra length at 30.
        header.insert(header.end(), local.begin() + 4, local.begin() + 30);  // needed .. extra length
        if (entry.central) {
            // Overrides are written little-endian at 16 + 4*i: CRC, then compressed size, then
            // uncompressed size.
            for (std::size_t i = 0; i < 3; ++i) {
                for (std::size_t b = 0; b < 4; ++b)
                    header[16 + 4 * i + b] = static_cast<std::uint8_t>((*entry.central)[i] >> (8 * b));
            }
        }
        const Bytes& extra = entry.central_extra.value_or(entry.extra);
        // The extra length copied from the local header is replaced, because the central extra
        // field may differ from it.
        header[30] = static_cast<std::uint8_t>(extra.size());       // extra length
        header[31] = static_cast<std::uint8_t>(extra.size() >> 8);
        put16(header, 0);                                           // comment length
        put16(header, 0);                                           // disk
        put16(header, 0);                                           // internal attributes
        put32(header, entry.external_attributes);
        put32(header, static_cast<std::uint32_t>(offset));
        append(header, to_bytes(entry.name));
        append(header, extra);
        append(bytes, header);
    }
    // Disk numbers 0, entries on this disk and in total, directory size, directory offset, and no
    // comment.
    Bytes end{'P', 'K', 5, 6};
    put16(end, 0);
    put16(end, 0);
    // Past 65,535 entries the counts keep their low 16 bits, as writers without zip64 leave them.
    put16(end, static_cast<std::uint32_t>(written.size()));
    put16(end, static_cast<std::uint32_t>(written.size()));
    put32(end, static_cast<std::uint32_t>(bytes.size() - directory_start));
    put32(end, static_cast<std::uint32_t>(directory_start));
    put16(end, 0);
    append(bytes, end);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::truncate(std::size_t size) {
    // Never grows the archive; a size at or past the end leaves it as it is.
    if (size < bytes.size()) bytes.resize(size);
    return *this;
}

void ArchiveBuilder::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Throws when the stream failed to open or to write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testing_support
