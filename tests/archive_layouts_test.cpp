// Archives as today's writers lay them out: sizes after the data, zip64
// headers, bytes in front; and what the walk reports when an entry or the
// archive is not what it says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <random>

#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::crc32_of;
using testing_support::data_descriptor;
using testing_support::Entry;
using testing_support::to_bytes;

using ArchiveLayoutTest = testing_support::ExtractionTest;

constexpr std::uint16_t SIZES_AFTER_DATA = 0x0008;
const std::string CUT_ARCHIVE = "ZIP file damaged: no usable central directory (the archive may be cut short)";

Bytes sample(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<std::uint8_t>("abcdefgh \n"[random() % 10]);
    return out;
}

// An entry whose header leaves CRC and sizes 0, with its descriptor after
// the data and its real values in the central directory.
Entry deferred(const std::string& name, const Bytes& original, std::uint16_t method, bool signature, bool zip64) {
    Bytes data = method == 8 ? testing_support::raw_deflate(original) : original;
    auto crc = crc32_of(original);
    auto size = static_cast<std::uint32_t>(original.size());
    auto compressed = static_cast<std::uint32_t>(data.size());
    return Entry{.name = name, .data = data, .method = method, .flags = SIZES_AFTER_DATA, .crc32 = 0,
                 .compressed_size = 0, .uncompressed_size = 0,
                 .after_data = data_descriptor(crc, compressed, size, signature, zip64),
                 .central = std::array<std::uint32_t, 3>{crc, compressed, size}};
}

TEST_F(ArchiveLayoutTest, SizesAfterTheDataInEveryDescriptorForm) {
    const Bytes first = sample(40000, 1);
    const Bytes second = sample(300, 2);
    struct Case {
        const char* name;
        std::uint16_t method;
        bool signature;
        bool zip64;
        bool central_directory;
    };
    const Case cases[] = {
        {"stored, signed descriptor", 0, true, false, true},
        {"stored, bare descriptor", 0, false, false, true},
        {"stored, zip64 descriptor", 0, true, true, true},
        {"deflated, signed descriptor", 8, true, false, true},
        {"deflated, bare zip64 descriptor", 8, false, true, true},
        // A cut archive: only the deflate stream says where the data ends.
        {"deflated, no central directory", 8, true, false, false},
        {"deflated, no central directory, bare descriptor", 8, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveBuilder archive;
        archive.entry(deferred("one.txt", first, c.method, c.signature, c.zip64));
        archive.entry(deferred("two.txt", second, c.method, c.signature, c.zip64));
        archive.stored("three.txt", "plain");
        if (c.central_directory) archive.central_directory();
        auto result = extract(write_archive(archive));
        // Without a directory no one can tell whether entries are missing.
        const std::vector<Box> expected_boxes =
            c.central_directory ? std::vector<Box>{} : std::vector<Box>{{"Error", CUT_ARCHIVE}};
        EXPECT_EQ(result.boxes, expected_boxes);
        EXPECT_EQ(read("out/one.txt"), first);
        EXPECT_EQ(read("out/two.txt"), second);
        EXPECT_EQ(read("out/three.txt"), to_bytes("plain"));
        std::filesystem::remove_all(path("out"));
    }
}

// An empty entry behind a zip64 header (Python's force_zip64 to a pipe): its
// descriptor's 64-bit sizes read as 32-bit ones match too, the compressed
// size's high half standing for an uncompressed size of 0.
TEST_F(ArchiveLayoutTest, EmptyEntryWithZip64DescriptorIsSteppedOverWhole) {
    Bytes zip64_field = {0x01, 0x00, 16, 0};
    zip64_field.resize(4 + 16, 0);  // both sizes 0: the descriptor brings them
    for (std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
        for (bool signature : {true, false}) {
            SCOPED_TRACE(std::string(method == 8 ? "deflated" : "stored") + (signature ? ", signed" : ", bare"));
            const Bytes data = method == 8 ? testing_support::raw_deflate({}) : Bytes{};
            const auto compressed = static_cast<std::uint32_t>(data.size());
            ArchiveBuilder archive;
            archive.entry(Entry{.name = "empty.txt", .data = data, .method = method, .flags = SIZES_AFTER_DATA,
                                .crc32 = 0, .compressed_size = 0xFFFFFFFF, .uncompressed_size = 0xFFFFFFFF,
                                .extra = zip64_field, .after_data = data_descriptor(0, compressed, 0, signature, true),
                                .central = std::array<std::uint32_t, 3>{0, compressed, 0}});
            archive.stored("next.txt", "n").central_directory();
            auto result = extract(write_archive(archive));
            EXPECT_TRUE(result.boxes.empty()) << (result.boxes.empty() ? "" : result.boxes[0].text);
            EXPECT_EQ(read("out/empty.txt"), Bytes{});
            EXPECT_EQ(read("out/next.txt"), to_bytes("n"));
            std::filesystem::remove_all(path("out"));
        }
    }
}

// A stored entry whose size only the missing directory knew cannot be found
// in the data: it is reported, nothing is written for it, and the walk ends.
TEST_F(ArchiveLayoutTest, StoredEntryWithoutAnySizeEndsTheWalk) {
    ArchiveBuilder archive;
    archive.stored("before.txt", "b");
    archive.entry(deferred("lost.txt", sample(100, 3), 0, true, false));
    archive.stored("after.txt", "a");
    auto result = extract(write_archive(archive));
    EXPECT_EQ(result.boxes,
              (std::vector<Box>{{"Error", "Cannot find the size of file: lost.txt"}, {"Error", CUT_ARCHIVE}}));
    EXPECT_EQ(read("out/before.txt"), to_bytes("b"));
    EXPECT_FALSE(exists("out/lost.txt"));
    EXPECT_EQ(result.statuses[result.statuses.size() - 2], "Done!");
}

// Sizes of 0xFFFFFFFF in a local header stand in its zip64 field.
TEST_F(ArchiveLayoutTest, Zip64LocalHeadersGiveTheirSizesInTheExtraField) {
    const Bytes data = sample(20000, 4);
    Bytes extra = {0x01, 0x00, 16, 0};
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < 8; ++i) extra.push_back(static_cast<std::uint8_t>(i < 4 ? data.size() >> (8 * i) : 0));
    }
    extra.insert(extra.end(), {0x55, 0x54, 1, 0, 0});  // a field of another kind after it
    ArchiveBuilder archive;
    archive.entry(Entry{.name = "big.txt", .data = data, .crc32 = crc32_of(data), .compressed_size = 0xFFFFFFFF,
                        .uncompressed_size = 0xFFFFFFFF, .extra = extra});
    archive.stored("next.txt", "n").central_directory();
    auto result = extract(write_archive(archive));
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("out/big.txt"), data);
    EXPECT_EQ(read("out/next.txt"), to_bytes("n"));
}

// A program in front: the central directory's offsets may count it or not.
TEST_F(ArchiveLayoutTest, BytesInFrontAreSteppedOver) {
    const Bytes program = sample(1500, 5);
    for (bool offsets_count_it : {false, true}) {
        SCOPED_TRACE(offsets_count_it ? "offsets count the program" : "offsets from the archive's start");
        ArchiveBuilder archive;
        if (offsets_count_it) archive.raw(program);
        archive.stored("a.txt", "first").stored("b.txt", "second").central_directory();
        if (!offsets_count_it) archive.bytes.insert(archive.bytes.begin(), program.begin(), program.end());
        auto result = extract(write_archive(archive));
        EXPECT_TRUE(result.boxes.empty());
        EXPECT_EQ(read("out/a.txt"), to_bytes("first"));
        EXPECT_EQ(read("out/b.txt"), to_bytes("second"));
        EXPECT_NE(std::find(result.statuses.begin(), result.statuses.end(), "Found 2 ZIPPED files."),
                  result.statuses.end());
        std::filesystem::remove_all(path("out"));
    }
}

TEST_F(ArchiveLayoutTest, AFileThatIsNoArchiveCannotBeOpened) {
    std::ofstream(path("notes.zip")) << "just some text, no archive at all\n";
    auto result = extract(path("notes.zip"));
    EXPECT_EQ(result.boxes, (std::vector<Box>{
                                {"Error", "Error opening ZIP file: " + path("notes.zip").string() + " (not a ZIP archive)"}}));

    // An archive of no entries is still an archive.
    auto empty = extract(write_archive(ArchiveBuilder().central_directory(), "empty.zip"));
    EXPECT_TRUE(empty.boxes.empty());
}

// The directory says which entries exist and where each begins: a damaged
// local header loses only its own entry, and an entry it does not list is
// passed over without a word.
TEST_F(ArchiveLayoutTest, TheDirectorySaysWhichEntriesExist) {
    ArchiveBuilder listed;
    listed.stored("a.txt", "a").stored("b.txt", "b").stored("c.txt", "c").central_directory();
    ArchiveBuilder damaged_header = listed;
    damaged_header.bytes[damaged_header.written[1].second] = 'X';
    auto damaged = extract(write_archive(damaged_header, "damaged.zip"));
    EXPECT_EQ(damaged.boxes, (std::vector<Box>{{"Error", "ZIP file damaged: no local header for b.txt"}}));
    EXPECT_EQ(read("out/a.txt"), to_bytes("a"));
    EXPECT_FALSE(exists("out/b.txt"));
    EXPECT_EQ(read("out/c.txt"), to_bytes("c"));
    std::filesystem::remove_all(path("out"));

    ArchiveBuilder extra;
    extra.stored("a.txt", "a");
    extra.raw(Bytes(listed.bytes.begin() + static_cast<std::ptrdiff_t>(listed.written[1].second),
                    listed.bytes.begin() + static_cast<std::ptrdiff_t>(listed.written[2].second)));
    extra.central_directory();
    auto unlisted = extract(write_archive(extra, "extra.zip"));
    EXPECT_TRUE(unlisted.boxes.empty());
    EXPECT_EQ(read("out/a.txt"), to_bytes("a"));
    EXPECT_FALSE(exists("out/b.txt"));
}

// Without a usable directory the walk follows the local headers, and the end
// record's count, where one survives, against the entries it reached.
TEST_F(ArchiveLayoutTest, EntriesTheEndRecordCountsDifferentlyAreReported) {
    ArchiveBuilder listed;
    listed.stored("a.txt", "a").stored("b.txt", "b").stored("c.txt", "c").central_directory();
    ArchiveBuilder damaged_directory = listed;
    damaged_directory.bytes[listed.written[2].second + 30 + 5 + 1] = 'X';  // the first directory record
    damaged_directory.bytes[damaged_directory.written[1].second] = 'X';
    auto damaged = extract(write_archive(damaged_directory, "damaged.zip"));
    EXPECT_EQ(damaged.boxes, (std::vector<Box>{{"Error", "ZIP file damaged: 1 of 3 entries found"}}));
}

// What was written is checked against the entry: the file stays as
// written, the walk goes on.
TEST_F(ArchiveLayoutTest, AnEntryThatIsNotWhatItsCrcSaysIsReported) {
    ArchiveBuilder archive;
    archive.entry(Entry{.name = "a.txt", .data = to_bytes("changed"), .crc32 = crc32_of(to_bytes("original"))});
    archive.stored("b.txt", "b").central_directory();
    auto result = extract(write_archive(archive));
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "CRC error in file: a.txt"}}));
    EXPECT_EQ(read("out/a.txt"), to_bytes("changed"));
    EXPECT_EQ(read("out/b.txt"), to_bytes("b"));
}

// Encrypted entries and names that name no file are refused before any
// file is opened: a file of that name stays as it was.
TEST_F(ArchiveLayoutTest, EntriesThatCannotBeExtractedLeaveExistingFilesAlone) {
    std::filesystem::create_directories(path("out"));
    std::ofstream(path("out/secret.txt")) << "mine";
    ArchiveBuilder archive;
    archive.entry(Entry{.name = "secret.txt", .data = sample(40, 6), .method = 8, .flags = 0x0001});
    archive.entry(Entry{.name = std::string("nul\0.txt", 8), .data = to_bytes("x")});
    archive.entry(Entry{.name = "folder/", .data = to_bytes("data in a directory")});
    archive.stored("last.txt", "l").central_directory();
    auto result = extract(write_archive(archive));
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Encrypted file skipped: secret.txt"},
                                              {"Error", "Error creating file: nul"},
                                              {"Error", "Error creating file: folder\\"}}));
    EXPECT_EQ(read("out/secret.txt"), to_bytes("mine"));
    EXPECT_FALSE(exists("out/nul"));
    EXPECT_FALSE(exists("out/folder"));
    EXPECT_EQ(read("out/last.txt"), to_bytes("l"));
}

// A DOS date of no real day leaves the file with the time it was written.
TEST_F(ArchiveLayoutTest, DatesOfNoRealDayAreNotSet) {
    const std::uint16_t no_day_dates[] = {0x0000, 0x0021 & ~0x1F /* day 0 */, (13 << 5) | 1 /* month 13 */};
    for (std::uint16_t date : no_day_dates) {
        SCOPED_TRACE("date " + std::to_string(date));
        auto archive = write_archive(
            ArchiveBuilder().entry(Entry{.name = "d.txt", .data = to_bytes("d"), .mod_time = 0, .mod_date = date}));
        testing_support::CallOptions options;
        options.set_file_dates = 1;
        std::time_t before = std::time(nullptr);
        extract(archive, options);
        struct stat status {};
        ASSERT_EQ(::stat(path("out/d.txt").c_str(), &status), 0);
        EXPECT_GE(status.st_mtime, before - 5);
    }
}

}  // namespace
