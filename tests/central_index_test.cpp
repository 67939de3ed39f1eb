// The central directory as the archive's index: it says which entries exist,
// where their local headers lie and what they hold; whatever else stands
// between the entries is passed over, and a local header is checked against
// its directory record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "tambrix.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::CallResult;
using testing_support::crc32_of;
using testing_support::Entry;
using testing_support::to_bytes;

using CentralIndexTest = testing_support::ExtractionTest;

bool shows(const CallResult& result, const std::string& status) {
    return std::find(result.statuses.begin(), result.statuses.end(), status) != result.statuses.end();
}

// A header a writer puts in for alignment: no name, zeros for data, and no
// record in the directory.
Entry padding_header() {
    return Entry{.name = "", .data = Bytes(13, 0)};
}

TEST_F(CentralIndexTest, BytesBetweenListedEntriesArePassedOver) {
    struct Case {
        const char* what;
        Bytes between;
    };
    Bytes false_header = local_header(Entry{.name = "ghost.txt", .data = to_bytes("ghost")});
    false_header.resize(20);  // a header signature and the start of one, then nothing that fits
    const Case cases[] = {
        {"junk", to_bytes("some bytes no entry owns")},
        {"a gap of zeros", Bytes(700, 0)},
        {"a broken local header", false_header},
        {"an unlisted padding header", [] {
             ArchiveBuilder padding;
             padding.unlisted(padding_header());
             return padding.bytes;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveBuilder archive;
        archive.stored("a.txt", "first").raw(c.between).stored("dir/b.txt", "second").central_directory();
        auto result = extract(write_archive(archive));
        EXPECT_EQ(result.boxes, std::vector<Box>{});
        EXPECT_EQ(read("out/a.txt"), to_bytes("first"));
        EXPECT_EQ(read("out/dir/b.txt"), to_bytes("second"));
        EXPECT_TRUE(shows(result, "Found 2 ZIPPED files.")) << testing::PrintToString(result.statuses);
        std::filesystem::remove_all(path("out"));
    }
}

// Flag bit 3 promises a data descriptor; where the directory's offsets leave
// no room for one, there is none, and the next entry begins right after the data.
TEST_F(CentralIndexTest, SizesAfterDataWithoutADescriptor) {
    const Bytes text = to_bytes("stored, flagged, no descriptor");
    const auto size = static_cast<std::uint32_t>(text.size());
    struct Case {
        const char* what;
        Entry entry;
    };
    const Case cases[] = {
        {"sizes in the local header", Entry{.name = "s.txt", .data = text, .flags = 0x0008}},
        {"sizes only in the directory",
         Entry{.name = "s.txt", .data = text, .flags = 0x0008, .crc32 = 0, .compressed_size = 0,
               .uncompressed_size = 0, .central = std::array<std::uint32_t, 3>{crc32_of(text), size, size}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveBuilder archive;
        archive.entry(c.entry).stored("next.txt", "next").central_directory();
        auto result = extract(write_archive(archive));
        EXPECT_EQ(result.boxes, std::vector<Box>{});
        EXPECT_EQ(read("out/s.txt"), text);
        EXPECT_EQ(read("out/next.txt"), to_bytes("next"));
        std::filesystem::remove_all(path("out"));
    }
}

// A streaming zip64 writer: the local zip64 field holds 0 for both sizes,
// the directory record's zip64 field the real ones.
TEST_F(CentralIndexTest, Zip64SizesOnlyInTheDirectoryRecord) {
    const Bytes text = testing_support::to_bytes(std::string(3000, 'z') + "the end");
    const Bytes deflated = testing_support::raw_deflate(text);
    const std::uint32_t crc = crc32_of(text);
    ArchiveBuilder archive;
    archive.entry(Entry{.name = "big.txt", .data = deflated, .method = 8, .flags = 0x0008, .crc32 = 0,
                        .compressed_size = 0xFFFFFFFF, .uncompressed_size = 0xFFFFFFFF,
                        .extra = testing_support::zip64_field(0, 0),
                        .central_extra = testing_support::zip64_field(text.size(), deflated.size()),
                        .after_data = testing_support::data_descriptor(crc, deflated.size(), text.size(), true, true),
                        .central = std::array<std::uint32_t, 3>{crc, 0xFFFFFFFF, 0xFFFFFFFF}});
    archive.stored("next.txt", "next").central_directory();
    auto result = extract(write_archive(archive));
    EXPECT_EQ(result.boxes, std::vector<Box>{});
    EXPECT_EQ(read("out/big.txt"), text);
    EXPECT_EQ(read("out/next.txt"), to_bytes("next"));
}

// Windows archivers mark a directory by its DOS attribute alone, without a
// trailing slash: it makes no file.
TEST_F(CentralIndexTest, TheDosDirectoryAttributeMarksADirectory) {
    const Entry foo{.name = "foo", .external_attributes = 0x10};
    auto alone = extract(write_archive(ArchiveBuilder().entry(foo).stored("bar.txt", "bar").central_directory()));
    EXPECT_EQ(alone.boxes, std::vector<Box>{});
    EXPECT_FALSE(exists("out/foo"));
    EXPECT_EQ(read("out/bar.txt"), to_bytes("bar"));

    // An entry inside it finds a directory, not a file, in its way.
    auto holding = extract(write_archive(ArchiveBuilder().entry(foo).stored("foo/in.txt", "in").central_directory()));
    EXPECT_EQ(holding.boxes, std::vector<Box>{});
    EXPECT_EQ(read("out/foo/in.txt"), to_bytes("in"));
}

TEST_F(CentralIndexTest, ARecordWhoseLocalHeaderIsMissing) {
    ArchiveBuilder archive;
    archive.stored("a.txt", "a");
    const std::size_t junk_offset = archive.bytes.size();
    archive.raw(to_bytes("no header stands here")).stored("c.txt", "c");
    // The directory lists an entry between the two whose offset points at the junk.
    archive.written.insert(archive.written.begin() + 1,
                           {Entry{.name = "dir/b.txt", .data = to_bytes("b")}, junk_offset});
    archive.central_directory();
    auto result = extract(write_archive(archive));
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "ZIP file damaged: no local header for dir\\b.txt"}}));
    EXPECT_EQ(read("out/a.txt"), to_bytes("a"));
    EXPECT_EQ(read("out/c.txt"), to_bytes("c"));
    EXPECT_FALSE(exists("out/dir/b.txt"));
}

// The directory names the entry (the box shows its name); the local header must agree.
TEST_F(CentralIndexTest, ALocalHeaderThatDisagreesWithItsRecord) {
    const Entry local{.name = "dir/b.txt", .data = to_bytes("local"), .crc32 = crc32_of(to_bytes("local"))};
    struct Case {
        const char* what;
        Entry listed;
        const char* shown;
    };
    Entry other_name = local;
    other_name.name = "dir/x.txt";
    Entry other_method = local;
    other_method.method = 8;
    const Case cases[] = {
        {"name", other_name, "dir\\x.txt"},
        {"method", other_method, "dir\\b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveBuilder archive;
        archive.stored("a.txt", "a").entry(local).stored("c.txt", "c");
        archive.written[1].first = c.listed;
        archive.central_directory();
        auto result = extract(write_archive(archive));
        EXPECT_EQ(result.boxes,
                  (std::vector<Box>{{"Error", std::string("ZIP file damaged: the local header of ") + c.shown +
                                                  " does not match the central directory"}}));
        EXPECT_EQ(read("out/a.txt"), to_bytes("a"));
        EXPECT_EQ(read("out/c.txt"), to_bytes("c"));
        EXPECT_FALSE(exists("out/dir/b.txt") || exists("out/dir/x.txt"));
        std::filesystem::remove_all(path("out"));
    }
}

// Writers without zip64 keep the count's low 16 bits: the directory itself
// holds every record.
TEST_F(CentralIndexTest, AnEndRecordCountThatWrapped) {
    constexpr int entries = 100000;
    ArchiveBuilder archive;
    for (int i = 0; i < entries; ++i) archive.stored(std::to_string(i), "x");
    archive.central_directory();
    const std::size_t count_field = archive.bytes.size() - 12;
    ASSERT_EQ(archive.bytes[count_field] | archive.bytes[count_field + 1] << 8, entries % 65536);
    tambrix_discard_output(1);
    auto result = extract(write_archive(archive));
    tambrix_discard_output(0);
    EXPECT_EQ(result.boxes, std::vector<Box>{});
    EXPECT_TRUE(shows(result, "Found 100000 ZIPPED files."));
    EXPECT_TRUE(shows(result, "Restoring: " + path("out").string() + "\\99999"));
}

// The listing: the directory's entries, in the order of their local headers,
// whatever order the directory keeps them in.
TEST_F(CentralIndexTest, TheListingIsTheDirectoryInLocalOrder) {
    ArchiveBuilder archive;
    archive.stored("first.txt", "1").unlisted(padding_header()).stored("second.txt", "22").stored("third.txt", "333");
    std::reverse(archive.written.begin(), archive.written.end());
    archive.central_directory();
    std::vector<std::string> names;
    const std::int64_t count = tambrix_list(
        write_archive(archive).c_str(),
        [](const tambrix_entry* entry, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(entry->name);
        },
        &names);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"first.txt", "second.txt", "third.txt"}));
}

}  // namespace
