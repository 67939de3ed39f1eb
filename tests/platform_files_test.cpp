// Files and directories through the platform layer: names as spelled, files
// named only when finished, the read-only attribute, the forward skip, and
// DOS dates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/test_hooks.h"
#include "support/test_host.h"
#include "tambrix.h"

namespace {

namespace fs = std::filesystem;

// Adds to ExtractionTest a few helpers: one writes files through std::filesystem, one reads
// through a platform handle, and one spells paths the way the platform calls take them. Its
// TearDown checks that each test closed every platform handle it opened.
class PlatformFilesTest : public testing_support::ExtractionTest {
protected:
    // The path as the library writes it: backslashes.
    std::string library_path(const std::string& relative) const {
        // The whole string of path(relative) is converted, so separators already inside it are
        // turned as well; "Data/README.TXT" ends as "Data\README.TXT".
        std::string text = path(relative).string();
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
        return text;
    }
    void write_file(const std::string& relative, const std::string& text) {
        // Parent directories are made first, so a nested name such as "top/Data/README.TXT" takes
        // one call. The temporary ofstream is flushed and closed at the end of the statement,
        // before any platform call looks at the file.
        fs::create_directories(path(relative).parent_path());
        std::ofstream(path(relative), std::ios::binary) << text;
    }
    // Makes one read of at most 256 bytes, which is enough for the short texts these tests write.
    // A count of zero or below gives an empty string instead of a string built with a negative
    // length.
    std::string read_all(platform::HFILE file) {
        char buffer[256];
        const std::int32_t count = platform::read_file(file, buffer, sizeof buffer);
        return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
    }
    // The open-handle count is checked before the base teardown runs, so a handle leaked by any
    // test in this fixture fails that test.
    void TearDown() override {
        EXPECT_EQ(platform::test_hooks::open_file_count(), 0);
        ExtractionTest::TearDown();
    }
};

// A path is used as spelled: a file in another case is another file.
TEST_F(PlatformFilesTest, PathsAreUsedAsSpelled) {
    // The file exists only in this mixed case, so every lookup spelled in another case must miss.
    write_file("Data/README.TXT", "hello");
    // A lower-case file path and an upper-case directory path are both tried. A handle that opens
    // anyway is closed here, so the TearDown count does not fail for a second reason.
    for (platform::HFILE wrong : {platform::open_file_for_reading(library_path("data/readme.txt").c_str()),
                                  platform::open_directory(library_path("DATA").c_str())}) {
        EXPECT_EQ(wrong, platform::HFILE_ERROR);
        if (wrong != platform::HFILE_ERROR) platform::close_file(wrong);
    }
    // enter_directory reports failure as nonzero, so "DATA" must not reach the directory named
    // "Data".
    EXPECT_NE(platform::enter_directory(library_path("DATA").c_str()), 0);
    // Only the exact spelling opens the file and reads back its five bytes.
    const platform::HFILE file = platform::open_file_for_reading(library_path("Data/README.TXT").c_str());
    ASSERT_NE(file, platform::HFILE_ERROR);
    EXPECT_EQ(read_all(file), "hello");
    platform::close_file(file);
}

TEST_F(PlatformFilesTest, NewNamesAreCreatedAsSpelled) {
    // create_directory returns 0 on success. The blank and the mixed case in the name must be
    // kept.
    ASSERT_EQ(platform::create_directory(library_path("New Dir").c_str()), 0);
    const platform::HFILE file = platform::create_file(library_path("New Dir/MiXed.Txt").c_str());
    ASSERT_NE(file, platform::HFILE_ERROR);
    platform::close_file(file);
    // The check goes through std::filesystem with the same spelling, so the entry on disk matches
    // the requested case exactly.
    EXPECT_TRUE(fs::is_regular_file(path("New Dir/MiXed.Txt")));
}

// Below a directory handle a name is matched as spelled: a name in another
// case is another file. A directory that stands already (made by someone
// else meanwhile) is opened by create_subdirectory; a file in its way is not.
TEST_F(PlatformFilesTest, NamesBelowADirectoryHandleAreMatchedAsSpelled) {
    write_file("top/Data/README.TXT", "hello");
    // "plain" is a regular file, used below as an obstacle for create_subdirectory.
    write_file("top/plain", "file");
    const platform::HFILE top = platform::open_directory(library_path("top").c_str());
    ASSERT_NE(top, platform::HFILE_ERROR);
    EXPECT_EQ(platform::open_subdirectory(top, "DATA"), platform::HFILE_ERROR);
    // "Data" already stands below top, so create_subdirectory opens it instead of failing.
    const platform::HFILE existing = platform::create_subdirectory(top, "Data");
    ASSERT_NE(existing, platform::HFILE_ERROR);
    // "data" differs from "Data" only in case, so this makes a second, separate directory.
    const platform::HFILE made = platform::create_subdirectory(top, "data");
    ASSERT_NE(made, platform::HFILE_ERROR);
    const platform::HFILE created = platform::create_file_in(made, "readme.txt", "x");
    ASSERT_NE(created, platform::HFILE_ERROR);
    EXPECT_EQ(platform::write_file(created, "new", 3), 3);
    // Nothing stood at readme.txt in the new directory, so replace mode names the file.
    EXPECT_EQ(platform::finish_file(created, platform::FinishMode::replace), platform::FinishResult::named);
    // A regular file at the name makes create_subdirectory fail, and the last error is the
    // system's not-a-directory error.
    EXPECT_EQ(platform::create_subdirectory(top, "plain"), platform::HFILE_ERROR);
    EXPECT_STREQ(platform::error_text(platform::last_error()), "Not a directory");
    platform::close_file(made);
    platform::close_file(existing);
    platform::close_file(top);

    // The old file still holds "hello" while its lower-case twin holds "new", so the two spellings
    // reached two different files.
    std::ifstream old(path("top/Data/README.TXT"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "hello");
    std::ifstream in(path("top/data/readme.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

// A file of create_file_in takes its name only at finish_file, as the mode
// says; until then, and whenever it is dropped, the directory holds nothing
// of it, and what stood at the name is as it was.
TEST_F(PlatformFilesTest, AFileTakesItsNameOnlyWhenFinished) {
    // something_stood says whether "old" is written at f.txt before the call. result is what
    // finish_file must report.
    struct Case {
        bool something_stood;
        platform::FinishMode mode;
        platform::FinishResult result;
        const char* afterwards;  // at the name; null: nothing
    };
    // Each of the three modes runs with and without an existing file. Only replace overwrites
    // "old". only_if_nothing_stands keeps it and reports existing_kept. discard leaves the
    // directory as it was, either empty or holding "old".
    const Case cases[] = {
        {false, platform::FinishMode::replace, platform::FinishResult::named, "new"},
        {true, platform::FinishMode::replace, platform::FinishResult::named, "new"},
        {false, platform::FinishMode::only_if_nothing_stands, platform::FinishResult::named, "new"},
        {true, platform::FinishMode::only_if_nothing_stands, platform::FinishResult::existing_kept, "old"},
        {false, platform::FinishMode::discard, platform::FinishResult::discarded, nullptr},
        {true, platform::FinishMode::discard, platform::FinishResult::discarded, "old"},
    };
    // The whole table runs twice, with named temporaries forced off and then on, and both ways
    // must give the same visible outcome. The hook keeps its last setting, true, for the checks
    // after the loop.
    for (bool named_temporary : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "stood " << c.something_stood << ", mode " << static_cast<int>(c.mode)
                                            << (named_temporary ? ", named temporary" : ", unnamed"));
            platform::test_hooks::force_named_temporaries(named_temporary);
            // Each case starts from an empty directory, so leftovers of an earlier case cannot be
            // counted.
            fs::remove_all(path("dir"));
            fs::create_directories(path("dir"));
            if (c.something_stood) write_file("dir/f.txt", "old");
            // Each case is its own call. Within a single call, a name that has already been
            // finished is refused again, as the next test shows.
            platform::begin_call();
            const platform::HFILE folder = platform::open_directory(library_path("dir").c_str());
            ASSERT_NE(folder, platform::HFILE_ERROR);
            const platform::HFILE file = platform::create_file_in(folder, "f.txt", "x");
            ASSERT_NE(file, platform::HFILE_ERROR);
            EXPECT_EQ(platform::write_file(file, "new", 3), 3);
            // Before finish_file, f.txt read by its name gives "old", or an empty string when the
            // ifstream cannot open it, so the unfinished data is never visible under the name.
            std::ifstream before(path("dir/f.txt"), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), c.something_stood ? "old" : "");
            EXPECT_EQ(platform::finish_file(file, c.mode), c.result);
            platform::close_file(folder);
            platform::end_call();

            std::vector<std::string> names;
            // The listing must be exactly {"f.txt"} or empty, so no temporary name may be left
            // behind in either mode.
            for (const auto& entry : fs::directory_iterator(path("dir"))) names.push_back(entry.path().filename());
            EXPECT_EQ(names, c.afterwards != nullptr ? std::vector<std::string>{"f.txt"} : std::vector<std::string>{});
            if (c.afterwards != nullptr) {
                std::ifstream in(path("dir/f.txt"), std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.afterwards);
            }
        }
    }

    // Closed before it was finished: dropped.
    const platform::HFILE folder = platform::open_directory(library_path("dir").c_str());
    // The handle is closed without finish_file. The directory still holds only the last case's
    // f.txt ("old", kept by discard), so the count stays 1.
    platform::close_file(platform::create_file_in(folder, "g.txt", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(path("dir")), fs::directory_iterator{}), 1);

    // A directory that came to the name meanwhile stays where it is.
    const platform::HFILE late = platform::create_file_in(folder, "d", "x");
    // The directory appears at "d" after create_file_in but before finishing, and it holds an
    // entry of its own, so it is not empty.
    fs::create_directories(path("dir/d/inside"));
    // Replace mode does not remove the directory; finish_file reports failed and leaves "d/inside"
    // in place.
    EXPECT_EQ(platform::finish_file(late, platform::FinishMode::replace), platform::FinishResult::failed);
    EXPECT_TRUE(fs::is_directory(path("dir/d/inside")));
    // The test removes "d" itself. A count of 1 afterwards shows that the failed file left no
    // temporary behind.
    fs::remove_all(path("dir/d"));
    EXPECT_EQ(std::distance(fs::directory_iterator(path("dir")), fs::directory_iterator{}), 1);

    // A named temporary stands in the directory until a signal handler's
    // call removes it.
    platform::test_hooks::force_named_temporaries(true);
    // With named temporaries on, the unfinished file is listed under some other name, so the count
    // is 2: f.txt plus the temporary.
    const platform::HFILE pending = platform::create_file_in(folder, "h.txt", "x");
    ASSERT_NE(pending, platform::HFILE_ERROR);
    EXPECT_EQ(std::distance(fs::directory_iterator(path("dir")), fs::directory_iterator{}), 2);
    // This is the call meant for a signal handler. It removes the temporary while its handle is
    // still open, and the count drops back to 1.
    tambrix_remove_temporary_files();
    EXPECT_EQ(std::distance(fs::directory_iterator(path("dir")), fs::directory_iterator{}), 1);
    // The handle is still closed for the TearDown count. h.txt never appears, because the file was
    // never finished.
    platform::close_file(pending);
    platform::close_file(folder);
    EXPECT_FALSE(fs::exists(path("dir/h.txt")));
}

// A name that holds a file the call named already is refused, whatever
// other name led to it; the next call may replace it.
TEST_F(PlatformFilesTest, AFileNamedInTheCallIsNotReplacedInIt) {
    // The directory is made once, so the f.txt named in the first pass is still there in the
    // second pass.
    fs::create_directories(path("dir"));
    for (bool same_call : {true, false}) {
        SCOPED_TRACE(same_call ? "same call" : "next call");
        platform::begin_call();
        const platform::HFILE folder = platform::open_directory(library_path("dir").c_str());
        ASSERT_NE(folder, platform::HFILE_ERROR);
        const platform::HFILE first = platform::create_file_in(folder, "f.txt", "x");
        // In the second pass this replaces the f.txt left by the first pass, which was named in an
        // earlier call, so it is allowed.
        EXPECT_EQ(platform::finish_file(first, platform::FinishMode::replace), platform::FinishResult::named);
        if (!same_call) {
            platform::end_call();
            platform::begin_call();
        }
        // A hard link gives the same file a second name. other.txt was never used in this call, so
        // refusing it shows the check follows the file, not the spelling.
        fs::create_hard_link(path("dir/f.txt"), path("dir/other.txt"));
        for (const char* name : {"f.txt", "other.txt"}) {
            const platform::HFILE second = platform::create_file_in(folder, name, "x");
            if (same_call) {
                // In the same call both names are refused, and the last error is
                // ERROR_WRITTEN_TWICE.
                EXPECT_EQ(second, platform::HFILE_ERROR);
                EXPECT_EQ(platform::last_error(), platform::ERROR_WRITTEN_TWICE);
            } else {
                EXPECT_NE(second, platform::HFILE_ERROR);
                // In the next call both names are accepted; discard leaves f.txt as it was.
                platform::finish_file(second, platform::FinishMode::discard);
            }
        }
        // Removing the link lets create_hard_link succeed again in the next pass instead of
        // meeting an existing name.
        fs::remove(path("dir/other.txt"));
        platform::close_file(folder);
        platform::end_call();
    }
}

// No write permission at all is the DOS read-only attribute: refused even
// for root, and the file is left as it was.
TEST_F(PlatformFilesTest, ReadOnlyFileCannotBeCreatedOver) {
    write_file("locked.txt", "keep");
    // Mode 0444 has no write bit for anyone, which counts as read-only, so create_file is refused
    // even when the test runs as root.
    fs::permissions(path("locked.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(platform::create_file(library_path("locked.txt").c_str()), platform::HFILE_ERROR);
    std::ifstream in(path("locked.txt"), std::ios::binary);
    // The content is still "keep", so the refusal happens before anything is truncated.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

    // Some write bit is enough.
    write_file("shared.txt", "old");
    // Mode 0420: the owner has no write bit, but the group does, so the file does not count as
    // read-only.
    fs::permissions(path("shared.txt"), fs::perms::owner_read | fs::perms::group_write);
    const platform::HFILE file = platform::create_file(library_path("shared.txt").c_str());
    EXPECT_NE(file, platform::HFILE_ERROR);
    platform::close_file(file);
}

TEST_F(PlatformFilesTest, DirectoriesAreNotFiles) {
    fs::create_directories(path("folder"));
    // A directory can be neither opened for reading nor created over as a file.
    EXPECT_EQ(platform::open_file_for_reading(library_path("folder").c_str()), platform::HFILE_ERROR);
    EXPECT_EQ(platform::create_file(library_path("folder").c_str()), platform::HFILE_ERROR);
    write_file("plain", "x");
    // enter_directory fails both on a regular file and on a path that does not exist.
    EXPECT_NE(platform::enter_directory(library_path("plain").c_str()), 0);
    EXPECT_NE(platform::enter_directory(library_path("nowhere").c_str()), 0);
    // Missing parents are not made: "nowhere" does not exist, so "nowhere/deeper" fails.
    EXPECT_NE(platform::create_directory(library_path("nowhere/deeper").c_str()), 0);
}

// Small reads are served from a window read ahead; whatever the mix of
// small and large reads, skips and moves back, each read brings the bytes at
// the file's position and leaves it just past them, up to the end.
TEST_F(PlatformFilesTest, ReadsBringTheBytesAtThePositionWhateverTheirMix) {
    // 200000 bytes come from a fixed-seed pseudo-random sequence, each byte taken from the top 8
    // bits of the state, so the run can be repeated and a read from a wrong offset shows as
    // mismatched bytes.
    std::string content(200000, '\0');
    std::uint32_t seed = 7;
    for (char& c : content) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    write_file("mixed.bin", content);
    struct Step {
        enum { READ, SKIP, SEEK } kind;
        std::uint32_t amount;
    };
    // The steps mix reads on either side of 8192 bytes, forward skips, seeks back to 10 and 3, and
    // reads at the end. After the seek to 199990, two reads of 30 get 10 bytes and then 0. The
    // last read starts at 158201 (150000+8193+7+1) and gets 41799 of its 100000 bytes.
    const Step steps[] = {
        {Step::READ, 30},    {Step::READ, 9},     {Step::READ, 650},      {Step::SKIP, 100},
        {Step::READ, 30},    {Step::READ, 16000}, {Step::READ, 5000},     {Step::SEEK, 10},
        {Step::READ, 4000},  {Step::READ, 8192},  {Step::SKIP, 40000},    {Step::READ, 1},
        {Step::SEEK, 3},     {Step::READ, 2},     {Step::READ, 70000},    {Step::READ, 300},
        {Step::SEEK, 199990}, {Step::READ, 30},   {Step::READ, 30},       {Step::SEEK, 150000},
        {Step::READ, 8193},  {Step::READ, 7},     {Step::SKIP, 1},        {Step::READ, 100000},
    };
    const platform::HFILE file = platform::open_file_for_reading(library_path("mixed.bin").c_str());
    ASSERT_NE(file, platform::HFILE_ERROR);
    std::uint64_t position = 0;
    // The buffer is as large as the largest READ, so read_file never writes past it.
    std::string got(100000, '\0');
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = steps[i];
        if (step.kind == Step::SKIP) {
            ASSERT_EQ(platform::skip_file_bytes(file, step.amount), 0);
            position += step.amount;
        } else if (step.kind == Step::SEEK) {
            ASSERT_EQ(platform::seek_file_to(file, step.amount), 0);
            position = step.amount;
        } else {
            // Position is clamped to the content size, so after a skip past the end the expected
            // count is 0 instead of an unsigned wrap.
            const std::uint64_t left = content.size() - std::min<std::uint64_t>(position, content.size());
            const std::uint64_t expected = std::min<std::uint64_t>(step.amount, left);
            ASSERT_EQ(platform::read_file(file, got.data(), step.amount), static_cast<std::int32_t>(expected));
            EXPECT_EQ(got.substr(0, expected), content.substr(position, expected));
            position += expected;
        }
        // After every step, skips and seeks included, the layer's position must match this model.
        EXPECT_EQ(platform::file_position(file), static_cast<std::int64_t>(position));
    }
    platform::close_file(file);
}

// An unsigned 32-bit move taken as a signed offset would go backwards.
TEST_F(PlatformFilesTest, LargeSkipMovesForward) {
    write_file("small.bin", "0123456789");
    const platform::HFILE file = platform::open_file_for_reading(library_path("small.bin").c_str());
    ASSERT_NE(file, platform::HFILE_ERROR);
    // After a skip of 4 the next byte read is '4', which leaves the position at 5.
    EXPECT_EQ(platform::skip_file_bytes(file, 4), 0);
    char byte = 0;
    EXPECT_EQ(platform::read_file(file, &byte, 1), 1);
    EXPECT_EQ(byte, '4');
    // 0xFFFFFFF0 taken as a signed 32-bit value is -16, which from position 5 would land at -11.
    // Moved forward, it lands far past the 10-byte end, so the next read gets 0 bytes.
    EXPECT_EQ(platform::skip_file_bytes(file, 0xFFFFFFF0u), 0);
    EXPECT_EQ(platform::read_file(file, &byte, 1), 0);
    // Skipping past the end does not change the file: its length stays 10.
    EXPECT_EQ(platform::file_length(file), 10);
    platform::close_file(file);
}

TEST_F(PlatformFilesTest, WriteSizesAreRecordedByTheLibraryPath) {
    // write_sizes is keyed by the library path, so the same string is used to create the file and
    // to look up its sizes.
    const std::string name = library_path("w.bin");
    const platform::HFILE file = platform::create_file(name.c_str());
    ASSERT_NE(file, platform::HFILE_ERROR);
    const std::string data(20000, 'z');
    EXPECT_EQ(platform::write_file(file, data.data(), 16000), 16000);
    // A zero-length write returns 0 and still counts as an entry in the record.
    EXPECT_EQ(platform::write_file(file, data.data(), 0), 0);
    EXPECT_EQ(platform::write_file(file, data.data(), 4000), 4000);
    platform::close_file(file);
    // The sizes are recorded in call order, the zero included, and 16000+4000 bytes reach the
    // disk.
    EXPECT_EQ(platform::test_hooks::write_sizes(name), (std::vector<std::uint32_t>{16000, 0, 4000}));
    EXPECT_EQ(fs::file_size(path("w.bin")), 20000u);
}

// The year counted from 1980 goes in bits 9–15, the month in bits 5–8, and the day in bits 0–4.
// For 2024-06-15: (44<<9)|(6<<5)|15 = 22528+192+15 = 22735.
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// The hour goes in bits 11–15 and the minute in bits 5–10. Seconds are halved into bits 0–4, so
// only even seconds can be stored: 58 is stored as 29.
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The stamp is read as local time; an impossible date is carried over into
// the next month or year, as mktime does, instead of being refused.
TEST_F(PlatformFilesTest, DosDatesBecomeLocalModificationTimes) {
    struct Case {
        std::uint16_t date;
        std::uint16_t time;
        int year, month, day, hour, minute, second;
    };
    // 30 February 1999 (not a leap year) becomes 2 March. Month 13 of 2001 becomes January 2002.
    // Day 0 of July is 30 June, and hour 25 carries into 1 July at 01:00. Year 2107 is 127, the
    // largest value 7 bits can hold.
    const Case cases[] = {
        {dos_date(2024, 6, 15), dos_time(13, 45, 58), 2024, 6, 15, 13, 45, 58},
        {dos_date(1980, 1, 1), dos_time(0, 0, 0), 1980, 1, 1, 0, 0, 0},
        {dos_date(2107, 12, 31), dos_time(23, 59, 58), 2107, 12, 31, 23, 59, 58},
        {dos_date(1999, 2, 30), dos_time(12, 0, 0), 1999, 3, 2, 12, 0, 0},     // 30 February
        {dos_date(2001, 13, 1), dos_time(12, 0, 0), 2002, 1, 1, 12, 0, 0},     // month 13
        {dos_date(2001, 7, 0), dos_time(25, 0, 0), 2001, 7, 1, 1, 0, 0},       // day 0, hour 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        const platform::HFILE file = platform::create_file(library_path("stamped").c_str());
        ASSERT_NE(file, platform::HFILE_ERROR);
        // Time comes before date in the arguments, and 0 means success.
        EXPECT_EQ(platform::set_file_date_time(file, c.time, c.date), 0);
        platform::close_file(file);

        // The modification time is read back with stat and broken down by localtime_r, in the same
        // local zone the stamp was read in.
        struct stat status {};
        ASSERT_EQ(stat(path("stamped").c_str(), &status), 0);
        std::tm local{};
        localtime_r(&status.st_mtime, &local);
        EXPECT_EQ(local.tm_year + 1900, c.year);
        EXPECT_EQ(local.tm_mon + 1, c.month);
        EXPECT_EQ(local.tm_mday, c.day);
        EXPECT_EQ(local.tm_hour, c.hour);
        EXPECT_EQ(local.tm_min, c.minute);
        EXPECT_EQ(local.tm_sec, c.second);
    }
    // An arbitrary handle value is refused with a nonzero result.
    EXPECT_NE(platform::set_file_date_time(1234, 0, dos_date(2000, 1, 1)), 0);
}

}  // namespace
