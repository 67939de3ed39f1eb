// Listing an archive through the public interface: the entries as the walk
// finds them, nothing written.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_host.h"
#include "tambrix.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Bytes;
using testing_support::crc32_of;
using testing_support::Entry;
using testing_support::to_bytes;

using ListingTest = testing_support::ExtractionTest;

// One entry's reported fields, compared as a whole through the defaulted equality.
struct Listed {
    std::string name;
    std::string file_name;
    std::uint16_t method;
    std::uint32_t crc32;
    std::uint64_t compressed_size;
    std::uint64_t uncompressed_size;
    bool operator==(const Listed&) const = default;
};

// Returns what tambrix_list returns; the captureless lambda converts to a plain function pointer,
// and the vector travels as the context.
std::int64_t list(const std::filesystem::path& archive, std::vector<Listed>& out) {
    return tambrix_list(
        archive.c_str(),
        [](const tambrix_entry* entry, void* context) {
            static_cast<std::vector<Listed>*>(context)->push_back({entry->name, entry->file_name, entry->method,
                                                                   entry->crc32, entry->compressed_size,
                                                                   entry->uncompressed_size});
        },
        &out);
}

TEST_F(ListingTest, EntriesAsTheWalkFindsThem) {
    const Bytes text = to_bytes("listed, not extracted");
    const Bytes deflated = testing_support::raw_deflate(text);
    const auto crc = crc32_of(text);
    const auto size = static_cast<std::uint32_t>(text.size());
    const auto packed = static_cast<std::uint32_t>(deflated.size());
    ArchiveBuilder archive;
    archive.stored("dir/a.txt", "a");
    // With flag 0x0008 and zero local sizes, the real CRC and sizes stand only in the data
    // descriptor and the central directory.
    archive.entry(Entry{.name = "caf\x82.txt", .data = deflated, .method = 8, .flags = 0x0008, .crc32 = 0,
                        .compressed_size = 0, .uncompressed_size = 0,
                        .after_data = testing_support::data_descriptor(crc, packed, size, true, false),
                        .central = std::array<std::uint32_t, 3>{crc, packed, size}});
    archive.central_directory();
    // Shifts every offset by 700 bytes; the listing below must still find both entries.
    archive.bytes.insert(archive.bytes.begin(), 700, 'x');  // a program in front

    std::vector<Listed> listed;
    // Two entries come back, with name keeping the raw byte and file_name holding the converted
    // text.
    EXPECT_EQ(list(write_archive(archive), listed), 2);
    EXPECT_EQ(listed, (std::vector<Listed>{{"dir/a.txt", "dir/a.txt", 0, crc32_of(to_bytes("a")), 1, 1},
                                           {"caf\x82.txt", "café.txt", 8, crc, packed, size}}));
    EXPECT_FALSE(exists("out"));
}

TEST_F(ListingTest, CutArchivesAndFilesThatAreNoArchive) {
    ArchiveBuilder cut;
    cut.stored("first.txt", "1");
    // A streamed entry with no central directory: its sizes stay unknown, so the walk cannot get
    // past it and never.txt is not listed.
    cut.entry(Entry{.name = "streamed.txt", .data = testing_support::raw_deflate(to_bytes("s")), .method = 8,
                    .flags = 0x0008, .compressed_size = 0, .uncompressed_size = 0});
    cut.stored("never.txt", "n");
    std::vector<Listed> listed;
    EXPECT_EQ(list(write_archive(cut), listed), 2);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].compressed_size, TAMBRIX_SIZE_UNKNOWN);

    std::ofstream(path("text.zip")) << "no archive here";
    // A file that is no archive and a missing file both give -1.
    EXPECT_EQ(list(path("text.zip"), listed), -1);
    EXPECT_EQ(list(path("missing.zip"), listed), -1);
}

}  // namespace
