// An entry beyond 4 GiB, through a zip64 local header. It writes a 4 GiB
// file and takes a minute, so it runs only when asked for:
//     TAMBRIX_LARGE_TESTS=1 build/tambrix_tests --gtest_filter='LargeEntry*'
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "support/test_host.h"

namespace {

using testing_support::Bytes;

// Writes value little-endian, lowest byte first, in the given number of bytes, so put(out,
// 0x12345678, 2) writes 78 56.
void put(std::ofstream& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
}

using LargeEntryTest = testing_support::ExtractionTest;

TEST_F(LargeEntryTest, DeflatedEntryBeyondFourGigabytes) {
    if (std::getenv("TAMBRIX_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set TAMBRIX_LARGE_TESTS=1 to run";
    // 2^32 + 196625 bytes, so the size cannot fit a 32-bit field and only the zip64 field can
    // carry it.
    constexpr std::uint64_t SIZE = (std::uint64_t{1} << 32) + 3 * 65536 + 17;

    // 16 KB of noise, repeated: deflate finds it again within its window.
    Bytes pattern(16384);
    // A fixed seed gives the same pattern, and so the same CRC and archive, on every run.
    std::mt19937 random(7);
    for (auto& byte : pattern) byte = static_cast<std::uint8_t>(random());

    const std::string name = "big.bin";
    std::ofstream out(path("big.zip"), std::ios::binary);
    out.write("PK\3\4", 4);
    put(out, 45, 2);                  // version needed: zip64
    put(out, 0, 2);                   // flags
    put(out, 8, 2);                   // deflated
    put(out, 0, 4);                   // time, date
    // Kept so the CRC and compressed size, known only after compressing, can be patched in
    // afterwards.
    const auto crc_position = out.tellp();
    put(out, 0, 4);                   // CRC-32, filled in below
    // 0xFFFFFFFF in both 32-bit sizes makes a reader take them from the zip64 extra field instead.
    put(out, 0xFFFFFFFF, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, name.size(), 2);
    // Extra field length: 2 bytes of ID, 2 of size and 16 of data.
    put(out, 20, 2);
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    put(out, 1, 2);                   // zip64 field: both sizes
    put(out, 16, 2);
    put(out, SIZE, 8);
    const auto compressed_position = out.tellp();
    put(out, 0, 8);

    z_stream stream{};
    // Negative window bits give raw deflate with no zlib header or trailer, as a zip entry holds
    // it.
    deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes chunk(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t compressed = 0;
    for (std::uint64_t done = 0; done < SIZE;) {
        // Each piece runs to the end of the pattern or of the entry, whichever comes first; at
        // done = 16000 it is 384 bytes.
        auto piece = static_cast<uInt>(std::min<std::uint64_t>(pattern.size() - done % pattern.size(), SIZE - done));
        crc = crc32(crc, pattern.data() + done % pattern.size(), piece);
        stream.next_in = pattern.data() + done % pattern.size();
        stream.avail_in = piece;
        done += piece;
        int flush = done == SIZE ? Z_FINISH : Z_NO_FLUSH;
        // Drains output until deflate leaves room in the buffer, which shows it has nothing more
        // to give for this input.
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            std::size_t made = chunk.size() - stream.avail_out;
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(made));
            compressed += made;
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in != 0));
    }
    deflateEnd(&stream);
    // Seeks back to overwrite the placeholder fields, then closes so the file is complete before
    // extraction reads it.
    out.seekp(crc_position);
    put(out, crc, 4);
    out.seekp(compressed_position);
    put(out, compressed, 8);
    out.close();

    auto result = extract(path("big.zip"));
    EXPECT_TRUE(result.boxes.empty()) << result.boxes.front().text;
    EXPECT_EQ(std::filesystem::file_size(path("out/big.bin")), SIZE);
}

}  // namespace
