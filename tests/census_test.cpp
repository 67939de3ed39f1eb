// Counting the local headers, and the selection list read from the profile.
#include <gtest/gtest.h>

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

// Extraction fixture that adds a lookup for the archive census line among the statuses a call
// reports.
class CensusTest : public ExtractionTest {
protected:
    // Returns the first status that begins with "Found ", since rfind at position 0 only matches a
    // prefix. When none exists it returns "(none)", so a failed expectation prints a readable
    // value instead of failing on a missing element.
    std::string found_text(const testing_support::CallResult& result) {
        for (const auto& status : result.statuses) {
            if (status.rfind("Found ", 0) == 0) return status;
        }
        return "(none)";
    }
};

// Each row gives an archive shape and the count at which the local-header walk must stop. Whatever
// the count, the run must still reach "Done!".
TEST_F(CensusTest, WhereTheCountStops) {
    struct Case {
        const char* what;
        ArchiveBuilder archive;
        const char* found;
    };
    // Flag 8 defers the sizes to a data descriptor, and the local size is 0, so the walk cannot
    // step over the data to reach "b". Only this entry is counted.
    Entry deferred{.name = "dd.txt", .flags = 8, .compressed_size = 0};
    // A compressed size near the 32-bit limit points far past the end of the file, so the walk
    // stops after counting this one header.
    Entry huge{.name = "huge.txt", .data = to_bytes("x"), .compressed_size = 0xFFFFFF00u};
    const Case cases[] = {
        {"central directory", ArchiveBuilder().stored("a", "1").stored("b", "2").stored("c", "3").central_directory(),
         "Found 3 ZIPPED files."},
        {"nothing after the last entry", ArchiveBuilder().stored("a", "1").stored("b", "2"), "Found 2 ZIPPED files."},
        {"an empty entry at the very end", ArchiveBuilder().stored("a", "1").stored("", ""), "Found 2 ZIPPED files."},
        {"data descriptor", ArchiveBuilder().entry(deferred).raw(to_bytes("data")).stored("b", "2"),
         "Found 1 ZIPPED files."},
        {"data in front", ArchiveBuilder().raw(to_bytes("MZ")).stored("a", "1"), "Found 0 ZIPPED files."},
        {"empty file", ArchiveBuilder(), "Found 0 ZIPPED files."},
        {"huge size", ArchiveBuilder().entry(huge).stored("b", "2"), "Found 1 ZIPPED files."},
        {"cut inside a header", ArchiveBuilder().stored("a", "1").stored("b", "2").truncate(50), "Found 1 ZIPPED files."},
    };
    // The census counts local headers as it walks, so leading bytes give 0, a cut second header
    // gives 1, and an entry with an empty name still counts.
    for (const Case& c : cases) {
        auto result = extract(write_archive(c.archive));
        EXPECT_EQ(found_text(result), c.found) << c.what;
        // "Done!" is second to last because a closing empty status follows it. at() throws if
        // there are fewer than two statuses, rather than reading out of range.
        EXPECT_EQ(result.statuses.at(result.statuses.size() - 2), "Done!") << c.what;
    }
}

// The statuses begin with one "File: n" line per header, before the total.
TEST_F(CensusTest, RunningCountIsShownPerHeader) {
    auto result = extract(write_archive(ArchiveBuilder().stored("a", "1").stored("b", "2").stored("c", "3")));
    // begin() + 4 assumes at least four statuses. The slice is exactly the three running counts
    // and then the total.
    EXPECT_EQ(std::vector<std::string>(result.statuses.begin(), result.statuses.begin() + 4),
              (std::vector<std::string>{"File: 1", "File: 2", "File: 3", "Found 3 ZIPPED files."}));
}

// Each profile here yields no usable list: an empty file, a zero or negative count, or no [files]
// section. Extraction then takes every entry, and no box is shown.
TEST_F(CensusTest, ProfilesThatTakeEveryEntry) {
    auto archive = write_archive(ArchiveBuilder().stored("a.txt", "1").stored("b.txt", "2").central_directory());
    const char* profiles[] = {"", "[files]\ncount=0\n1=a.txt\n", "[files]\ncount=-3\n1=a.txt\n", "[other]\ncount=1\n"};
    for (const char* profile : profiles) {
        write_profile(profile);
        CallOptions options;
        // With extract_all off, the profile's list is consulted at all.
        options.extract_all = 0;
        options.destination = "out" + std::to_string(&profile - profiles);
        auto result = extract(archive, options);
        EXPECT_TRUE(result.boxes.empty()) << profile;
        EXPECT_TRUE(exists(options.destination + "/a.txt") && exists(options.destination + "/b.txt")) << profile;
    }
}

TEST_F(CensusTest, ListSelectsByNameAndAMissingKeyIsAnEmptyName) {
    // count 2 with only key 1: the second name is empty and selects the entry
    // with the empty name, which cannot be created.
    write_profile("[Files]\nCOUNT=2\n1=B.TXT\n");
    // The third entry has the empty name that the missing key 2 selects.
    auto archive = write_archive(ArchiveBuilder().stored("a.txt", "1").stored("b.txt", "2").stored("", "").central_directory());
    CallOptions options;
    options.extract_all = 0;
    auto result = extract(archive, options);
    EXPECT_FALSE(exists("out/a.txt"));
    EXPECT_EQ(read("out/b.txt"), to_bytes("2"));
    // The box ends right after the colon because the selected name is empty.
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: "}}));
}

// A 400-name list still honours its last key, so the list is not cut short at a smaller size.
TEST_F(CensusTest, ListOfMoreThan315Names) {
    std::string profile = "[files]\ncount=400\n";
    // Keys 1 to 400 name n1 to n400. Only n400 exists in the archive, and n401 is unlisted.
    for (int i = 1; i <= 400; ++i) profile += std::to_string(i) + "=n" + std::to_string(i) + "\n";
    write_profile(profile);
    auto archive = write_archive(ArchiveBuilder().stored("n400", "last").stored("n401", "not listed"));
    CallOptions options;
    options.extract_all = 0;
    extract(archive, options);
    EXPECT_EQ(read("out/n400"), to_bytes("last"));
    EXPECT_FALSE(exists("out/n401"));
}

// A list that cannot be allocated shows one "Memory error!" box, and extraction then treats every
// entry as selected.
TEST_F(CensusTest, ListThatCannotBeHadTakesEveryEntry) {
    write_profile("[files]\ncount=1\n1=a.txt\n");
    auto archive = write_archive(ArchiveBuilder().stored("a.txt", "1").stored("b.txt", "2").central_directory());
    platform::test_hooks::fail_allocation(4);  // after the work area and the two buffers
    CallOptions options;
    options.extract_all = 0;
    auto result = extract(archive, options);
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Memory error!"}}));
    EXPECT_TRUE(exists("out/a.txt") && exists("out/b.txt"));
}

// The default options extract everything, so b.txt is written although the profile lists only
// a.txt.
TEST_F(CensusTest, ExtractAllIgnoresTheList) {
    write_profile("[files]\ncount=1\n1=a.txt\n");
    extract(write_archive(ArchiveBuilder().stored("a.txt", "1").stored("b.txt", "2")));
    EXPECT_TRUE(exists("out/b.txt"));
}

}  // namespace
