// The walk over the entries: which entries become which files, directories,
// dates, names that are refused, and failures that end the walk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/test_hooks.h"
#include "support/test_host.h"
#include "tambrix.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::CallOptions;
using testing_support::Entry;
using testing_support::ExtractionTest;
using testing_support::to_bytes;

using WalkTest = ExtractionTest;
namespace fs = std::filesystem;

// Turns the text into bytes and passes it to the support library's raw_deflate, so the method 8
// entries below can be built from plain strings.
testing_support::Bytes raw_deflate(const std::string& text) {
    return testing_support::raw_deflate(to_bytes(text));
}

// Both directory entries carry no data. "docs" still appears because "docs/a.txt" needs it, while
// "empty" has no file under it and must not exist afterwards: a directory is made only on the way
// to a file.
TEST_F(WalkTest, DirectoryEntriesCreateNothingByThemselves) {
    auto archive = write_archive(ArchiveBuilder().stored("docs/", "").stored("empty/", "").stored("docs/a.txt", "a").central_directory());
    auto result = extract(archive);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("out/docs/a.txt"), to_bytes("a"));
    EXPECT_FALSE(exists("out/empty"));
}

// With the default options the full paths are rebuilt below "out", so the two "c.txt" entries in
// different directories stay apart.
TEST_F(WalkTest, RecreateAndFlatModes) {
    auto archive = write_archive(ArchiveBuilder().stored("a/b/c.txt", "deep").stored("top.txt", "top").stored("x/c.txt", "x").central_directory());
    extract(archive);
    EXPECT_EQ(read("out/a/b/c.txt"), to_bytes("deep"));
    EXPECT_EQ(read("out/x/c.txt"), to_bytes("x"));
    EXPECT_EQ(read("out/top.txt"), to_bytes("top"));

    // Flat, two entries come to one file: the first is kept.
    CallOptions flat;
    flat.destination = "flat";
    // A value of 0 drops every directory part: "a/b/c.txt" and "x/c.txt" both become "flat/c.txt",
    // and "a" is never created.
    flat.recreate_dirs = 0;
    auto result = extract(archive, flat);
    EXPECT_EQ(read("flat/c.txt"), to_bytes("deep"));
    EXPECT_EQ(read("flat/top.txt"), to_bytes("top"));
    EXPECT_FALSE(exists("flat/a"));
    // The refused entry is named with backslashes, and the reason gives the full destination path
    // joined with a backslash.
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: x\\c.txt (" + path("flat").string() +
                                                            "\\c.txt written twice)"}}));
}

TEST_F(WalkTest, ListNamesUseBackslashesAndIgnoreCase) {
    // A list of three names with "extract all" off. The first differs from "a/b.txt" only in ASCII
    // case and separator, and it still matches. 0xC9 and 0xE9 differ only in the 0x20 bit that
    // separates ASCII cases, so a fold that cleared that bit for every byte would also pick up the
    // 0xE9 entry.
    write_profile("[files]\ncount=3\n1=A\\B.TXT\n2=c/d.txt\n3=\xC9.txt\n");
    auto archive = write_archive(
        ArchiveBuilder().stored("a/b.txt", "1").stored("c/d.txt", "2").stored("\xE9.txt", "3").stored("\xC9.txt", "4"));
    CallOptions options;
    options.extract_all = 0;
    extract(archive, options);
    EXPECT_TRUE(exists("out/a/b.txt"));
    EXPECT_FALSE(exists("out/c/d.txt"));  // a list name with a slash never matches
    // Bytes above 0x7F must match exactly. The names are in the DOS code
    // page, so the files are named in UTF-8: 0xC9 is U+2554, 0xE9 U+0398.
    EXPECT_EQ(read("out/\u2554.txt"), to_bytes("4"));
    EXPECT_FALSE(exists("out/\u0398.txt"));
}

TEST_F(WalkTest, ExistingFilesAreReplacedReadOnlyOnesFail) {
    std::filesystem::create_directories(path("out"));
    // The old content is longer than "new", so reading back exactly "new" shows the file was cut
    // to the new length and not just overwritten at its start.
    std::ofstream(path("out/old.txt")) << "a much longer old content";
    std::ofstream(path("out/locked.txt")) << "keep";
    // Owner read only: opening for writing fails, the old content must survive, and the walk still
    // reaches "z".
    std::filesystem::permissions(path("out/locked.txt"), std::filesystem::perms::owner_read);
    auto archive = write_archive(ArchiveBuilder().stored("old.txt", "new").stored("locked.txt", "lost").stored("z", "z").central_directory());
    auto result = extract(archive);
    EXPECT_EQ(read("out/old.txt"), to_bytes("new"));
    EXPECT_EQ(read("out/locked.txt"), to_bytes("keep"));
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: locked.txt (Permission denied)"}}));
    EXPECT_EQ(read("out/z"), to_bytes("z"));
}

// Below the destination a name is matched exactly as spelled: a file or
// directory in another case is another one, and stays as it was.
TEST_F(WalkTest, NamesBelowTheDestinationAreMatchedAsSpelled) {
    fs::create_directories(path("out/data"));
    fs::create_directories(path("out/Data"));
    std::ofstream(path("out/Readme.TXT")) << "old";
    auto archive = write_archive(ArchiveBuilder()
                                     .stored("data/1", "1")
                                     .stored("Data/2", "2")
                                     .stored("DATA/3", "3")
                                     .stored("README.txt", "4")
                                     .stored("A.txt", "5")
                                     .stored("a.txt", "6").central_directory());
    auto result = extract(archive);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("out/Readme.TXT"), to_bytes("old"));
    EXPECT_EQ(read("out/README.txt"), to_bytes("4"));
    EXPECT_EQ(read("out/A.txt"), to_bytes("5"));
    EXPECT_EQ(read("out/a.txt"), to_bytes("6"));
    // Collects every path below "out", relative and sorted, so any directory or file merged by
    // case folding, or created twice, would show up as a difference. In byte order capitals sort
    // first, hence "A.txt" before "DATA".
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(path("out")))
        names.push_back(fs::relative(entry.path(), path("out")).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "DATA", "DATA/3", "Data", "Data/2", "README.txt",
                                               "Readme.TXT", "a.txt", "data", "data/1"}));
}

TEST_F(WalkTest, AFileInTheWayOfADirectory) {
    std::filesystem::create_directories(path("out"));
    // A plain file named "a" stands where both entries need a directory.
    std::ofstream(path("out/a")) << "file";
    auto archive = write_archive(ArchiveBuilder().stored("a/1.txt", "1").stored("a/2.txt", "2").stored("b.txt", "b").central_directory());
    auto result = extract(archive);
    // Each entry under "a" gets its own box: the failure is met again for the second entry and
    // reported a second time, while "b.txt" is still written.
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: a\\1.txt (Not a directory)"},
                                              {"Error", "Error creating file: a\\2.txt (Not a directory)"}}));
    EXPECT_EQ(read("out/b.txt"), to_bytes("b"));
}

TEST_F(WalkTest, DatesAreStampedOnlyWhenAskedWithOne) {
    // 2001-02-03 04:05:58, the two-second field at 29.
    const std::uint16_t dos_date = static_cast<std::uint16_t>(((2001 - 1980) << 9) | (2 << 5) | 3);
    // The year counts from 1980 in bits 9 to 15 (21), the month sits in bits 5 to 8 (2) and the
    // day in bits 0 to 4 (3). The time packs hours from bit 11 (4), minutes from bit 5 (5) and
    // seconds halved in bits 0 to 4: 29 × 2 = 58.
    const std::uint16_t dos_time = static_cast<std::uint16_t>((4 << 11) | (5 << 5) | 29);
    auto archive =
        write_archive(ArchiveBuilder().entry(Entry{.name = "d.txt", .data = to_bytes("d"), .mod_time = dos_time, .mod_date = dos_date}).central_directory());
    std::tm local{};
    local.tm_year = 101, local.tm_mon = 1, local.tm_mday = 3, local.tm_hour = 4, local.tm_min = 5, local.tm_sec = 58;
    // With tm_isdst at -1, mktime decides daylight saving itself, so the expected value is the
    // same local time the extractor should produce.
    local.tm_isdst = -1;
    const std::time_t expected = std::mktime(&local);

    // Each flag gets its own destination, so stat sees the file from that run only. Only 1 stamps
    // the archive date; 2 and 0 leave the time of writing, which cannot be in 2001.
    for (std::uint16_t flag : std::initializer_list<std::uint16_t>{1, 2, 0}) {
        CallOptions options;
        options.set_file_dates = flag;
        options.destination = "out" + std::to_string(flag);
        extract(archive, options);
        struct stat info{};
        ASSERT_EQ(::stat(path(options.destination + "/d.txt").c_str(), &info), 0);
        if (flag == 1) {
            EXPECT_EQ(info.st_mtime, expected);
        } else {
            EXPECT_NE(info.st_mtime, expected) << "set_file_dates " << flag;
        }
    }
}

TEST_F(WalkTest, EmptyNameCannotBeCreated) {
    // The box ends right after the colon and has no reason in parentheses; the entry after it is
    // still extracted.
    auto result = extract(write_archive(ArchiveBuilder().stored("", "lost").stored("next", "n").central_directory()));
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: "}}));
    EXPECT_EQ(read("out/next"), to_bytes("n"));
}

TEST_F(WalkTest, NamesLeadingOutsideTheDestinationAreRefused) {
    // The destination is "deep/out", so a single ".." would land in "deep". "a/.." and ".." point
    // at the destination or its parent rather than at a file, and "c:" forms are refused like
    // rooted names.
    const char* names[] = {"../evil.txt", "a/../../evil.txt", "/evil.txt", "\\evil.txt", "c:evil.txt", "C:/evil.txt", "..", "a/.."};
    for (bool flat : {false, true}) {
        ArchiveBuilder archive;
        for (const char* name : names) archive.stored(name, "evil");
        archive.stored("fine.txt", "fine").central_directory();
        CallOptions options;
        options.destination = "deep/out";
        options.recreate_dirs = flat ? 0 : 1;
        std::filesystem::create_directories(path("deep"));
        auto result = extract(write_archive(archive), options);
        // Exactly one box per bad name, in archive order, in both rebuilt and flat mode.
        // "fine.txt" shows the walk went on after them.
        ASSERT_EQ(result.boxes.size(), std::size(names));
        for (std::size_t i = 0; i < std::size(names); ++i) {
            std::string shown = names[i];
            std::replace(shown.begin(), shown.end(), '/', '\\');
            EXPECT_EQ(result.boxes[i], (Box{"Error", "Error creating file: " + shown}));
        }
        EXPECT_EQ(read("deep/out/fine.txt"), to_bytes("fine"));
        // Checks each place an escaping name could reach: the parent of the destination, the test
        // root, the destination itself and the filesystem root.
        EXPECT_FALSE(exists("deep/evil.txt") || exists("evil.txt") || exists("deep/out/evil.txt"));
        EXPECT_FALSE(std::filesystem::exists("/evil.txt"));
    }
}

TEST_F(WalkTest, LongNamesAndPaths) {
    // A path far beyond 191 characters works; a name that cannot fit is
    // refused and the walk still finds the next entry behind it.
    std::string long_name;
    // Twelve components of 200 letters plus separators and "file.txt" give 12 × 201 + 8 = 2420
    // characters.
    for (int i = 0; i < 12; ++i) long_name += std::string(200, static_cast<char>('a' + i)) + "/";
    long_name += "file.txt";
    std::string too_long(5000, 'n');
    auto archive = write_archive(ArchiveBuilder().stored(long_name, "long").stored(too_long, "x").stored("after", "after").central_directory());
    auto result = extract(archive);
    EXPECT_EQ(read("out/" + long_name), to_bytes("long"));
    ASSERT_EQ(result.boxes.size(), 1u);
    // rfind from position 0 only tests the prefix: the rest of the text, with the cut name and
    // reason, is left open.
    EXPECT_EQ(result.boxes[0].text.rfind("Error creating file: nnnn", 0), 0u);
    EXPECT_EQ(read("out/after"), to_bytes("after"));
}

// Entries 1900 directories deep, two sharing their directories and one
// beside them: each name is walked once from the destination.
TEST_F(WalkTest, DeepPaths) {
    std::string deep;
    // 1899 times "d/", plus the leading "d/" or "e/", gives the 1900 levels. The first two entries
    // share every directory, and the third builds a parallel tree.
    for (int i = 0; i < 1899; ++i) deep += "d/";
    auto archive = write_archive(ArchiveBuilder()
                                     .stored("d/" + deep + "one", "one")
                                     .stored("d/" + deep + "two", "two")
                                     .stored("e/" + deep + "three", "three").central_directory());
    auto result = extract(archive);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("out/d/" + deep + "one"), to_bytes("one"));
    EXPECT_EQ(read("out/d/" + deep + "two"), to_bytes("two"));
    EXPECT_EQ(read("out/e/" + deep + "three"), to_bytes("three"));
}

TEST_F(WalkTest, BytesLeftUnreadNeverReachTheNextEntry) {
    // The first stream ends well before its entry's data does: the decoder
    // leaves trailing bytes unread in the input buffer, and a whole chunk
    // unread in the archive.
    testing_support::Bytes first = raw_deflate("first entry");
    // 20000 filler bytes follow the finished deflate stream. If any of them were fed to the second
    // entry's decoder, "two.txt" would not read back as "second entry".
    first.insert(first.end(), 20000, 0xAB);
    auto archive = write_archive(ArchiveBuilder()
                                     .entry(Entry{.name = "one.txt", .data = first, .method = 8,
                                                  .crc32 = testing_support::crc32_of(to_bytes("first entry")),
                                                  .uncompressed_size = 11})
                                     .entry(Entry{.name = "two.txt", .data = raw_deflate("second entry"), .method = 8,
                                                  .crc32 = testing_support::crc32_of(to_bytes("second entry")),
                                                  .uncompressed_size = 12}).central_directory());
    auto result = extract(archive);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("out/one.txt"), to_bytes("first entry"));
    EXPECT_EQ(read("out/two.txt"), to_bytes("second entry"));
}

TEST_F(WalkTest, AWriteThatFailsLosesOnlyItsEntry) {
    auto archive = write_archive(ArchiveBuilder().stored("full.bin", "data").stored("next.txt", "n").central_directory());
    // Files may not grow past 2 bytes while the call runs: the write fails
    // as on a full disk.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of killing
    // the process.
    auto* saved_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = extract(archive);
    // The limit and the handler are restored straight after the call, before any check, so the
    // test's own reads and later tests are not limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "FATAL Error with file: full.bin (File too large)"}}));
    // The two bytes written before the limit stay under the entry's name. The box says FATAL, yet
    // the walk still writes "next.txt".
    EXPECT_EQ(read("out/full.bin"), to_bytes("da"));  // nothing stood there: the part written takes the name
    EXPECT_EQ(read("out/next.txt"), to_bytes("n"));
}

// Whatever stands at an output path, the file written is a new one in the
// destination: a link there (to a file, or to nothing), a second name of a
// file outside, or a pipe is replaced, and what it led to stays as it was.
TEST_F(WalkTest, NoFileIsWrittenThroughALink) {
    fs::create_directories(path("out"));
    fs::create_directories(path("elsewhere"));
    std::ofstream(path("elsewhere/target.txt")) << "outside";
    std::ofstream(path("elsewhere/hard.txt")) << "outside";
    fs::create_symlink(path("elsewhere/target.txt"), path("out/link.txt"));
    fs::create_symlink(path("elsewhere/made.txt"), path("out/dangling.txt"));
    fs::create_hard_link(path("elsewhere/hard.txt"), path("out/hard.txt"));
    // Four kinds of thing stand at output paths: a symlink to a file, a symlink to a missing file,
    // a second hard link to a file outside, and a FIFO.
    ASSERT_EQ(mkfifo(path("out/pipe").c_str(), 0666), 0);
    auto archive = write_archive(ArchiveBuilder()
                                     .stored("link.txt", "1")
                                     .stored("dangling.txt", "3")
                                     .stored("hard.txt", "4")
                                     .stored("pipe", "5").central_directory());
    auto result = extract(archive);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("elsewhere/target.txt"), to_bytes("outside"));
    EXPECT_EQ(read("elsewhere/hard.txt"), to_bytes("outside"));
    // symlink_status does not follow links, so this shows the dangling link was never written
    // through to create its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("elsewhere/made.txt"))));
    const std::pair<const char*, const char*> written[] = {
        {"link.txt", "1"}, {"dangling.txt", "3"}, {"hard.txt", "4"}, {"pipe", "5"}};
    for (const auto& [name, text] : written) {
        SCOPED_TRACE(name);
        // Reading a pipe would wait for ever.
        if (!fs::is_regular_file(fs::symlink_status(path(std::string("out/") + name)))) {
            ADD_FAILURE() << "not a new file";
            continue;
        }
        EXPECT_EQ(read(std::string("out/") + name), to_bytes(text));
    }
    // The hard link was made with a count of 2. A count of 1 shows "out/hard.txt" is now a new
    // file rather than the one shared with "elsewhere".
    EXPECT_EQ(fs::hard_link_count(path("out/hard.txt")), 1u);
}

// A link below the destination is never entered; the destination itself
// may be one: the caller chose it.
TEST_F(WalkTest, NoDirectoryBelowTheDestinationIsEnteredThroughALink) {
    fs::create_directories(path("out/sub"));
    fs::create_directories(path("elsewhere"));
    // Both links lead outside. One stands right below the destination and one is nested, and
    // "more/d.txt" would need a directory created inside the link.
    fs::create_directory_symlink(path("elsewhere"), path("out/Link"));
    fs::create_directory_symlink(path("elsewhere"), path("out/sub/deeper"));
    auto archive = write_archive(ArchiveBuilder()
                                     .stored("Link/a.txt", "a")
                                     .stored("sub/deeper/c.txt", "c")
                                     .stored("sub/deeper/more/d.txt", "d")
                                     .stored("sub/e.txt", "e").central_directory());
    auto result = extract(archive);
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: Link\\a.txt (Not a directory)"},
                                              {"Error", "Error creating file: sub\\deeper\\c.txt (Not a directory)"},
                                              {"Error", "Error creating file: sub\\deeper\\more\\d.txt (Not a directory)"}}));
    // No entry reached the link target: not even the "more" directory was made there.
    EXPECT_TRUE(fs::is_empty(path("elsewhere")));
    EXPECT_EQ(read("out/sub/e.txt"), to_bytes("e"));

    fs::create_directories(path("real"));
    // The destination itself is now a link. It is followed, and the whole tree, including
    // "sub/deeper" as a real directory, is created inside "real".
    fs::create_directory_symlink(path("real"), path("chosen"));
    CallOptions options;
    options.destination = "chosen";
    result = extract(archive, options);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("real/sub/deeper/more/d.txt"), to_bytes("d"));
}

}  // namespace
