// Stored entries and methods the library does not know.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/test_hooks.h"
#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::Entry;
using testing_support::ExtractionTest;
using testing_support::to_bytes;

using StoredTest = ExtractionTest;

// Byte i is the low 8 bits of i*7 + i/251. For example, byte 300 is (2100 + 1) mod 256 = 53.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Each case gives the write sizes expected for a stored entry of that size: full writes of 16000
// bytes, then the remainder. For example, 40000 is 16000 + 16000 + 8000, and an empty entry makes
// no write. The "next" entry after it shows that copying stopped at the entry's end.
TEST_F(StoredTest, CopiedInStepsOf16000) {
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> writes;
    };
    const Case cases[] = {
        {0, {}}, {16000, {16000}}, {16001, {16000, 1}}, {40000, {16000, 16000, 8000}},
    };
    for (const Case& c : cases) {
        // Every case writes the same output path, so the hooks' record is cleared between cases.
        platform::test_hooks::reset();
        Bytes data = pattern(c.size);
        auto archive = write_archive(ArchiveBuilder().entry(Entry{.name = "f.bin", .data = data}).stored("next", "n").central_directory());
        auto result = extract(archive);
        EXPECT_TRUE(result.boxes.empty());
        EXPECT_EQ(read("out/f.bin"), data) << c.size;
        // The writes are looked up under the output directory joined to the entry's name with a
        // backslash.
        EXPECT_EQ(platform::test_hooks::write_sizes(path("out").string() + "\\f.bin"), c.writes) << c.size;
        EXPECT_EQ(read("out/next"), to_bytes("n")) << c.size;
    }
}

TEST_F(StoredTest, ArchiveEndingInsideTheDataGivesWhatWasThere) {
    Bytes data = pattern(20000);
    ArchiveBuilder archive;
    archive.entry(Entry{.name = "cut.bin", .data = data});
    // The archive keeps 30 + 7 + 17000 bytes: the 30-byte local header, the 7-byte name "cut.bin",
    // then the first 17000 data bytes. There is no central directory.
    archive.truncate(30 + 7 + 17000);
    extract(write_archive(archive));
    EXPECT_EQ(read("out/cut.bin"), Bytes(data.begin(), data.begin() + 17000));
}

// Sizes are unsigned: 2 GiB is copied as far as the archive goes, not
// taken for a negative count.
TEST_F(StoredTest, SizeBeyondTwoGigabytesIsCopiedAsFarAsTheDataGoes) {
    // 0x80000000 has bit 31 set, yet only the 3 bytes "abc" follow the header before the archive
    // ends.
    auto archive = write_archive(ArchiveBuilder().entry(Entry{
        .name = "big", .data = to_bytes("abc"), .compressed_size = 0x80000000u, .uncompressed_size = 0x80000000u}));
    auto result = extract(archive);
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "CRC error in file: big"},
                                              {"Error", "ZIP file damaged: no usable central directory (the archive "
                                                        "may be cut short)"}}));
    EXPECT_EQ(read("out/big"), to_bytes("abc"));
}

TEST_F(StoredTest, UnknownMethodsAreReportedAndSkipped) {
    struct Case {
        std::uint16_t method;
        const char* text;
    };
    // 65535 is expected to be printed as -1, the same 16 bits read as a signed number.
    const Case cases[] = {{7, "Unknown compression method: 7 (odd.bin)"},
                          {9, "Unknown compression method: 9 (odd.bin)"},
                          {65535, "Unknown compression method: -1 (odd.bin)"}};
    // Decided before any file is opened: a file of the entry's name stays as it was.
    std::filesystem::create_directories(path("out"));
    // A file the user already has under the entry's name must be left with its own contents.
    std::ofstream(path("out/odd.bin")) << "the user's own";
    for (const Case& c : cases) {
        auto archive = write_archive(
            ArchiveBuilder().entry(Entry{.name = "odd.bin", .data = pattern(100), .method = c.method}).stored("next", "n").central_directory());
        auto result = extract(archive);
        EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", c.text}}));
        EXPECT_EQ(read("out/odd.bin"), to_bytes("the user's own"));
        EXPECT_EQ(read("out/next"), to_bytes("n"));
        // No status line names the skipped entry.
        for (const auto& status : result.statuses) EXPECT_EQ(status.find("odd.bin"), std::string::npos) << status;
    }
}

}  // namespace
