// The context API: result codes, selection, events and progress, with no
// box shown to the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/method_samples.h"
#include "tambrix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ArchiveBuilder;
using testing_support::Bytes;
using testing_support::Entry;

// Every box the library would show goes to count_box once SetUp installs it, so a test that ends
// with boxes_shown at zero proves its results reached the caller only as codes and events.
int boxes_shown = 0;
void count_box(const char*, const char*, void*) { ++boxes_shown; }

// Reads the whole file as bytes, with no newline translation; a file that cannot be opened reads
// as an empty string, which the comparisons then report as a mismatch.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry stores the raw deflate stream, but its CRC and uncompressed size describe the data
// before compression, so extraction passes only if inflating reproduces data exactly.
Entry deflated(const std::string& name, const Bytes& data) {
    Entry entry{.name = name, .data = testing_support::raw_deflate(data), .method = 8};
    entry.crc32 = testing_support::crc32_of(data);
    entry.uncompressed_size = static_cast<std::uint32_t>(data.size());
    return entry;
}

// Only name and data are given; tests change the other fields of the returned entry (crc32,
// method, flags) to make bad, unknown or encrypted entries.
Entry stored(const std::string& name, const std::string& text) {
    return Entry{.name = name, .data = testing_support::to_bytes(text)};
}

// One event as the tests compare it; the name is copied into a string because the event's pointer
// need not outlive the callback, and the defaulted == lets whole vectors of events be compared at
// once.
struct Seen {
    int kind;
    int result;
    std::string name;
    int system_error;
    bool operator==(const Seen&) const = default;
};

// The event hook: context is the test's std::vector<Seen>, and each call appends one record in the
// order the library reports entries.
void record_event(const tambrix_event* event, void* context) {
    static_cast<std::vector<Seen>*>(context)->push_back({event->kind, event->result, event->name, event->system_error});
}

// Each test works in its own directory named after the process id, so test processes running side
// by side do not share files.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removed before being made, so files left by an earlier run with the same process id
        // cannot leak into this test.
        directory = fs::temp_directory_path() / ("tambrix-api-" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
        out = directory / "out";
        boxes_shown = 0;
        tambrix_set_message_box_handler(count_box, nullptr);
        // Options start from the library's defaults; each test then sets only the hooks and flags
        // it checks.
        tambrix_options_init(&options);
    }
    void TearDown() override {
        // The handler is removed before the directory, so no box handler keeps pointing into this
        // fixture after the test.
        tambrix_set_message_box_handler(nullptr, nullptr);
        fs::remove_all(directory);
    }

    fs::path write(const ArchiveBuilder& archive, const std::string& name = "a.zip") const {
        archive.write(directory / name);
        return directory / name;
    }

    // Opens and extracts path into out: both results.
    std::pair<int, int> open_and_extract(const fs::path& path) {
        // A failed open must leave the handle null; its code is then returned as both results, so
        // every case in ResultCodes compares one pair whether or not the open succeeded.
        tambrix_archive* archive = nullptr;
        const int opened = tambrix_open(path.c_str(), &archive);
        if (opened != TAMBRIX_OK) {
            EXPECT_EQ(archive, nullptr);
            return {opened, opened};
        }
        // The extract result is kept before closing, so the close cannot change what the test
        // sees.
        const int extracted = tambrix_extract(archive, out.c_str(), &options);
        tambrix_close(archive);
        return {opened, extracted};
    }

    fs::path directory;
    fs::path out;
    tambrix_options options{};
};

// The numeric version must match the macro, and the version string must be the three parts joined
// with dots.
TEST_F(ApiTest, VersionAndTexts) {
    EXPECT_EQ(tambrix_version_number(), static_cast<unsigned>(TAMBRIX_VERSION_NUMBER));
    EXPECT_EQ(std::to_string(TAMBRIX_VERSION_MAJOR) + "." + std::to_string(TAMBRIX_VERSION_MINOR) + "." +
                  std::to_string(TAMBRIX_VERSION_PATCH),
              TAMBRIX_VERSION);
    std::set<std::string> texts;
    const int codes[] = {TAMBRIX_OK, TAMBRIX_CANNOT_OPEN, TAMBRIX_NOT_ZIP, TAMBRIX_DAMAGED,
                         TAMBRIX_NOT_SUPPORTED, TAMBRIX_WRONG_PASSWORD, TAMBRIX_CANNOT_WRITE, TAMBRIX_NO_MEMORY,
                         TAMBRIX_CANCELLED, TAMBRIX_BUSY, TAMBRIX_INVALID_ARGUMENT};
    // Each code must be OK or negative and have its own text: the set's size equals the number of
    // codes only if no two texts are the same.
    for (int code : codes) {
        EXPECT_TRUE(code == TAMBRIX_OK || code < 0) << code;
        texts.insert(tambrix_strerror(code));
    }
    EXPECT_EQ(texts.size(), std::size(codes));
    // A code the library does not define must get a text that none of the known codes use.
    EXPECT_FALSE(texts.contains(tambrix_strerror(-1000)));
}

// Every kind of archive gives its result code, and no box reaches the host.
TEST_F(ApiTest, ResultCodes) {
    const Bytes data = testing_support::mixed_sample(40000, 7);
    struct Case {
        std::string what;
        std::function<fs::path()> make;
        int opened;
        int extracted;
    };
    // Each case lists the open result and the extract result: a damaged archive still opens, and
    // its damage only shows when it is extracted.
    const std::vector<Case> cases = {
        {"good", [&] { return write(ArchiveBuilder().entry(deflated("a.txt", data)).stored("b.txt", "bee").central_directory()); },
         TAMBRIX_OK, TAMBRIX_OK},
        {"CRC error",
         [&] {
             Entry bad = stored("a.txt", "text");
             // The stored CRC is forced to 1, which the test relies on differing from the CRC of
             // "text", so the entry fails its check.
             bad.crc32 = 1;
             return write(ArchiveBuilder().entry(bad).central_directory());
         },
         TAMBRIX_OK, TAMBRIX_DAMAGED},
        {"cut",
         [&] {
             // The builder cuts the file short of its full length; the open still succeeds, and
             // the extraction must report damage rather than write a whole file.
             return write(ArchiveBuilder().entry(deflated("a.txt", data)).central_directory().truncate(2000));
         },
         TAMBRIX_OK, TAMBRIX_DAMAGED},
        {"missing", [&] { return directory / "no such.zip"; }, TAMBRIX_CANNOT_OPEN, TAMBRIX_CANNOT_OPEN},
        {"not a ZIP archive",
         [&] { return write(ArchiveBuilder().raw(testing_support::to_bytes("just some text, no archive"))); },
         TAMBRIX_NOT_ZIP, TAMBRIX_NOT_ZIP},
        {"unknown method",
         [&] {
             Entry odd = stored("a.bin", "data");
             odd.method = 99;
             // b.txt comes before the unknown method and still extracts; the call returns the
             // graver NOT_SUPPORTED rather than OK.
             return write(ArchiveBuilder().stored("b.txt", "bee").entry(odd).central_directory());
         },
         TAMBRIX_OK, TAMBRIX_NOT_SUPPORTED},
        {"encrypted",
         [&] {
             Entry locked = stored("a.bin", "data");
             // Flag bit 0 marks the entry encrypted, which the library reports as NOT_SUPPORTED
             // instead of attempting to decode it.
             locked.flags = 1;
             return write(ArchiveBuilder().entry(locked).central_directory());
         },
         TAMBRIX_OK, TAMBRIX_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // out is emptied between cases, so files from a good case cannot make a later case look as
        // if it had extracted.
        fs::remove_all(out);
        EXPECT_EQ(open_and_extract(c.make()), std::make_pair(c.opened, c.extracted));
    }
    EXPECT_EQ(boxes_shown, 0);
    tambrix_archive* archive = nullptr;
    // Null arguments are refused with INVALID_ARGUMENT before any file is touched; a null options
    // pointer with a valid archive is accepted elsewhere and means the defaults.
    EXPECT_EQ(tambrix_open(nullptr, &archive), TAMBRIX_INVALID_ARGUMENT);
    EXPECT_EQ(tambrix_extract(nullptr, out.c_str(), nullptr), TAMBRIX_INVALID_ARGUMENT);
}

// One event per entry that is not a directory, named with '/' and carrying
// its own result; the call returns the gravest.
TEST_F(ApiTest, EventsNameEachEntryWithItsResult) {
    Entry bad = stored("dir/b.txt", "text");
    bad.crc32 = 1;
    Entry odd = stored("c.bin", "data");
    odd.method = 99;
    // A directory entry, a good file, a file failing its CRC in a subdirectory, and an unknown
    // method: "d/" gives no event, and the call returns DAMAGED because damaged is graver than
    // not_supported.
    const fs::path path = write(
        ArchiveBuilder().stored("d/", "").stored("a.txt", "alpha").entry(bad).entry(odd).central_directory());
    std::vector<Seen> events;
    options.event = record_event;
    options.event_context = &events;
    EXPECT_EQ(open_and_extract(path).second, TAMBRIX_DAMAGED);
    // system_error is 0 for these failures because no system call failed; only a write failure
    // carries an errno.
    const std::vector<Seen> expected = {{TAMBRIX_EVENT_DONE, TAMBRIX_OK, "a.txt", 0},
                                        {TAMBRIX_EVENT_FAILED, TAMBRIX_DAMAGED, "dir/b.txt", 0},
                                        {TAMBRIX_EVENT_FAILED, TAMBRIX_NOT_SUPPORTED, "c.bin", 0}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(read_text(out / "a.txt"), "alpha");
    EXPECT_EQ(boxes_shown, 0);
}

// A file that cannot be made fails with the system's errno.
TEST_F(ApiTest, CannotWriteCarriesTheSystemError) {
    fs::create_directories(out);
    // A regular file named x stands where the directory x must be made, so creating x/y.txt fails
    // in the operating system.
    std::ofstream(out / "x") << "a file where a directory should be";
    std::vector<Seen> events;
    options.event = record_event;
    options.event_context = &events;
    EXPECT_EQ(open_and_extract(write(ArchiveBuilder().stored("x/y.txt", "why").central_directory())).second,
              TAMBRIX_CANNOT_WRITE);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TAMBRIX_EVENT_FAILED);
    EXPECT_EQ(events[0].result, TAMBRIX_CANNOT_WRITE);
    // The exact errno differs between systems, so the test only requires a positive one.
    EXPECT_GT(events[0].system_error, 0);
}

struct Selection {
    std::vector<std::string> offered;
    std::vector<std::uint64_t> sizes;
};
// The select hook records every entry offered, with its uncompressed size, and accepts only names
// ending in ".txt"; a nonzero return means extract.
int select_text_files(const tambrix_entry* entry, void* context) {
    auto* selection = static_cast<Selection*>(context);
    selection->offered.push_back(entry->name);
    selection->sizes.push_back(entry->uncompressed_size);
    return std::string(entry->name).ends_with(".txt");
}

// select is offered every entry but directories, once, with its name and
// sizes; what it declines is skipped, and a file of its name is left alone.
TEST_F(ApiTest, SelectPicksEntries) {
    const Bytes data = testing_support::mixed_sample(30000, 3);
    ArchiveBuilder archive;
    archive.stored("docs/", "").entry(deflated("docs/a.txt", data)).stored("b.bin", "bee").stored("c.txt", "sea");
    for (bool with_index : {true, false}) {
        SCOPED_TRACE(with_index ? "with an index" : "without one");
        fs::remove_all(out);
        // Each pass works on a copy, so adding the central directory in the first pass does not
        // carry over to the pass without one.
        ArchiveBuilder copy = archive;
        if (with_index) copy.central_directory();
        Selection selection;
        options.select = select_text_files;
        options.select_context = &selection;
        std::vector<Seen> events;
        options.event = record_event;
        options.event_context = &events;
        // With and without an index the same entries are offered and the same files made; the test
        // expects DAMAGED only in the pass without a central directory.
        EXPECT_EQ(open_and_extract(write(copy)).second, with_index ? TAMBRIX_OK : TAMBRIX_DAMAGED);
        EXPECT_EQ(selection.offered, (std::vector<std::string>{"docs/a.txt", "b.bin", "c.txt"}));
        // Sizes are the uncompressed ones: data.size() for the deflated entry, and 3 for "bee" and
        // "sea"; b.bin is offered even though it is then declined.
        EXPECT_EQ(selection.sizes, (std::vector<std::uint64_t>{data.size(), 3, 3}));
        EXPECT_EQ(read_text(out / "docs" / "a.txt"), std::string(data.begin(), data.end()));
        EXPECT_EQ(read_text(out / "c.txt"), "sea");
        EXPECT_FALSE(fs::exists(out / "b.bin"));
        ASSERT_EQ(events.size(), 3u);
        // The declined entry still yields an event, SKIPPED with result OK: not selecting an entry
        // is not a failure.
        EXPECT_EQ(events[1], (Seen{TAMBRIX_EVENT_SKIPPED, TAMBRIX_OK, "b.bin", 0}));
    }
}

// increasing stays true only while every report raises written above the one before.
struct Progress {
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool increasing = true;
};
void record_progress(std::uint64_t written, std::uint64_t total, void* context) {
    auto* progress = static_cast<Progress*>(context);
    // The comparison is strict, so a report that repeats the last count also clears increasing.
    progress->increasing = progress->increasing && written > progress->written;
    progress->written = written;
    progress->total = total;
}

// Progress counts the bytes of the selected entries up to their total, for
// every method.
TEST_F(ApiTest, ProgressReachesTotal) {
    const Bytes data = testing_support::mixed_sample(50000, 5);
    ArchiveBuilder archive;
    std::uint64_t total = 0;
    // One .txt entry per method, all decoding to the same data, so the expected total is
    // data.size() times the number of methods; skipped.bin is declined by select and must not
    // count.
    for (const auto& sample : testing_support::every_method(data)) {
        archive.entry(testing_support::sample_entry(sample, sample.name + ".txt", data));
        total += data.size();
    }
    archive.stored("skipped.bin", "not counted").central_directory();
    Selection selection;
    options.select = select_text_files;
    options.select_context = &selection;
    Progress progress;
    options.progress = record_progress;
    options.progress_context = &progress;
    EXPECT_EQ(open_and_extract(write(archive)).second, TAMBRIX_OK);
    EXPECT_TRUE(progress.increasing);
    EXPECT_EQ(progress.total, total);
    EXPECT_EQ(progress.written, total);
}

// test_only writes nothing, keep_existing keeps what stands; both hold for
// their call only.
TEST_F(ApiTest, TestOnlyAndKeepExisting) {
    const fs::path path = write(ArchiveBuilder().stored("a.txt", "new").central_directory());
    // test_only decodes and checks the entry and returns OK, but leaves no file behind.
    options.test_only = 1;
    EXPECT_EQ(open_and_extract(path).second, TAMBRIX_OK);
    EXPECT_FALSE(fs::exists(out / "a.txt"));

    // The options are reset between calls; the third call shows that neither test_only nor
    // keep_existing carried over from an earlier call.
    tambrix_options_init(&options);
    fs::create_directories(out);
    std::ofstream(out / "a.txt") << "old";
    options.keep_existing = 1;
    std::vector<Seen> events;
    options.event = record_event;
    options.event_context = &events;
    EXPECT_EQ(open_and_extract(path).second, TAMBRIX_OK);
    EXPECT_EQ(read_text(out / "a.txt"), "old");
    // The kept file is reported as SKIPPED with result OK, not as a failure.
    EXPECT_EQ(events, (std::vector<Seen>{{TAMBRIX_EVENT_SKIPPED, TAMBRIX_OK, "a.txt", 0}}));

    tambrix_options_init(&options);
    EXPECT_EQ(open_and_extract(path).second, TAMBRIX_OK);
    EXPECT_EQ(read_text(out / "a.txt"), "new");
    EXPECT_EQ(boxes_shown, 0);
}

struct Nested {
    tambrix_archive* archive;
    std::string destination;
    std::vector<int> results;
};
// Called at each entry's event: it tries a second extract and an open from inside the running call
// and records both results.
void call_again(const tambrix_event*, void* context) {
    auto* nested = static_cast<Nested*>(context);
    nested->results.push_back(tambrix_extract(nested->archive, nested->destination.c_str(), nullptr));
    tambrix_archive* another = nullptr;
    nested->results.push_back(tambrix_open(nested->destination.c_str(), &another));
}

// A call from inside a running call on the same thread is refused, and the
// running one goes on unharmed.
TEST_F(ApiTest, NestedCallIsBusy) {
    const Bytes data = testing_support::mixed_sample(20000, 9);
    const fs::path path = write(ArchiveBuilder().entry(deflated("a.txt", data)).entry(deflated("b.txt", data)).central_directory());
    tambrix_archive* archive = nullptr;
    ASSERT_EQ(tambrix_open(path.c_str(), &archive), TAMBRIX_OK);
    Nested nested{archive, (directory / "nested").string(), {}};
    options.event = call_again;
    options.event_context = &nested;
    EXPECT_EQ(tambrix_extract(archive, out.c_str(), &options), TAMBRIX_OK);
    tambrix_close(archive);
    // Two entries give two events, each adding two results, so four BUSY results are expected and
    // the nested destination is never made.
    EXPECT_EQ(nested.results, (std::vector<int>{TAMBRIX_BUSY, TAMBRIX_BUSY, TAMBRIX_BUSY, TAMBRIX_BUSY}));
    EXPECT_FALSE(fs::exists(directory / "nested"));
    // The outer call still finishes the second entry after both refused calls.
    EXPECT_EQ(read_text(out / "b.txt"), std::string(data.begin(), data.end()));
}

struct Listed {
    std::string name;
    std::uint64_t compressed_size;
    std::uint64_t uncompressed_size;
    std::uint32_t crc32;
    std::uint16_t method;
    std::int64_t mtime_seconds;
    std::uint32_t mode;
    int is_directory;
    int is_link;
    int is_encrypted;
    int can_extract;
    bool operator==(const Listed&) const = default;
};

// Lets gtest print readable mismatches; mode is shown in octal and the stream is put back to
// decimal for the fields after it.
std::ostream& operator<<(std::ostream& out, const Listed& e) {
    return out << e.name << " sizes " << e.compressed_size << "/" << e.uncompressed_size << " crc " << e.crc32
               << " method " << e.method << " mtime " << e.mtime_seconds << " mode 0" << std::oct << e.mode
               << std::dec << " dir " << e.is_directory << " link " << e.is_link << " encrypted " << e.is_encrypted
               << " can_extract " << e.can_extract;
}

// Every entry tambrix_next_entry hands out until it returns 0 (which it
// then keeps returning); a negative result as the one entry's name.
std::vector<Listed> list_entries(tambrix_archive* archive) {
    std::vector<Listed> listed;
    tambrix_entry_info info;
    int result;
    // tambrix_next_entry returns 1 for each entry, 0 at the end and a negative code on failure.
    while ((result = tambrix_next_entry(archive, &info)) == 1) {
        EXPECT_EQ(info.mtime_nanoseconds, 0);
        listed.push_back({info.name, info.compressed_size, info.uncompressed_size, info.crc32, info.method,
                          info.mtime_seconds, info.mode, info.is_directory, info.is_link, info.is_encrypted,
                          info.can_extract});
    }
    // A failure is turned into a one-element list named after the code, so a comparison with the
    // expected list shows which code came back.
    if (result != 0) {
        Listed failure{};
        failure.name = "result " + std::to_string(result);
        return {failure};
    }
    // Once the end is reached, asking again must keep returning 0 rather than starting over.
    EXPECT_EQ(tambrix_next_entry(archive, &info), 0);
    return listed;
}

// The process's time zone, for one test.
class TimeZone {
public:
    // Sets TZ and calls tzset, so the library's local-time conversions use the zone; the previous
    // value is saved for the destructor.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the saved TZ, or removes it if none was set, and calls tzset again so later tests
    // see the process's own zone.
    ~TimeZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is deleted so that only one object restores TZ.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

constexpr std::uint16_t MADE_ON_UNIX = 0x031E;
constexpr std::uint16_t JUNE_15_2021 = 0x52CF;     // 2021-06-15
constexpr std::uint16_t AT_13_45_30 = 0x6DAF;      // 13:45:30
constexpr std::int64_t JUNE_15_2021_UTC = 1623764730;  // 2021-06-15 13:45:30 UTC
constexpr std::uint16_t FEBRUARY_29_2024 = 0x585D;
constexpr std::int64_t FEBRUARY_29_2024_UTC = 1709164800;

// An archive of every kind of entry the information tells apart.
ArchiveBuilder entries_of_every_kind(const Bytes& data) {
    // A Unix entry keeps its mode in the upper 16 bits of external_attributes; the index then
    // reports mode 0100755.
    Entry tool = stored("bin/tool", "#!/bin/sh\n");
    tool.version_made_by = MADE_ON_UNIX;
    tool.external_attributes = 0100755u << 16;
    tool.mod_date = JUNE_15_2021;
    tool.mod_time = AT_13_45_30;
    Entry link = stored("bin/run", "tool");
    link.version_made_by = MADE_ON_UNIX;
    // The mode marks a symbolic link; is_link is expected only when the index is read, since the
    // local header carries no attributes.
    link.external_attributes = 0120777u << 16;
    link.mod_date = FEBRUARY_29_2024;
    Entry dos_directory = stored("Docs", "");
    // The attribute 0x10 with no trailing slash: the index reports a directory, while the local
    // headers alone do not.
    dos_directory.external_attributes = 0x10;
    Entry not_unix = stored("readme", "read me");
    not_unix.external_attributes = 0100644u << 16;  // made on DOS: no mode
    Entry locked = stored("secret.bin", "data");
    // Expected to be listed as encrypted and not extractable; odd.bin, with its unknown method, is
    // likewise not extractable.
    locked.flags = 1;
    Entry odd = stored("odd.bin", "data");
    odd.method = 99;
    Entry no_day = deflated("caf\x82\\menu.txt", data);  // code page 437, a DOS separator
    // The impossible date makes the expected mtime_seconds 0, and the expected name shows the code
    // page 437 byte read as é and the backslash turned into '/'.
    no_day.mod_date = (1 << 9) | (2 << 5) | 31;           // 31 February 1981
    ArchiveBuilder archive;
    archive.entry(tool).entry(link).stored("src/", "").entry(dos_directory).entry(not_unix);
    archive.entry(locked).entry(odd).entry(no_day);
    return archive;
}

// Each entry's information, from the index and from the local headers alone,
// in two time zones: the DOS time is local time.
TEST_F(ApiTest, NextEntryDescribesEachEntry) {
    const Bytes data = testing_support::mixed_sample(30000, 4);
    const Bytes deflated_data = testing_support::raw_deflate(data);
    const std::uint32_t crc = testing_support::crc32_of(data);
    const std::uint32_t crc_of_data = testing_support::crc32_of(testing_support::to_bytes("data"));
    // The DOS time is local, so in EST5 the same 13:45:30 is 18:45:30 UTC, which is
    // JUNE_15_2021_UTC plus 5 * 3600 seconds.
    for (const auto& [zone, offset] : {std::pair{"UTC0", 0}, std::pair{"EST5", 5 * 3600}}) {
        const TimeZone in_zone(zone);
        for (bool with_index : {true, false}) {
            SCOPED_TRACE(std::string(zone) + (with_index ? ", with an index" : ", without one"));
            ArchiveBuilder archive = entries_of_every_kind(data);
            if (with_index) archive.central_directory();
            // Without an index there is no mode, and only a name says "directory".
            const std::uint32_t tool_mode = with_index ? 0100755u : 0, link_mode = with_index ? 0120777u : 0;
            const std::vector<Listed> expected = {
                {"bin/tool", 10, 10, testing_support::crc32_of(testing_support::to_bytes("#!/bin/sh\n")), 0,
                 JUNE_15_2021_UTC + offset, tool_mode, 0, 0, 0, 1},
                {"bin/run", 4, 4, testing_support::crc32_of(testing_support::to_bytes("tool")), 0,
                 FEBRUARY_29_2024_UTC + offset, link_mode, 0, with_index ? 1 : 0, 0, 1},
                {"src/", 0, 0, 0, 0, 315532800 + offset, 0, 1, 0, 0, 1},
                {"Docs", 0, 0, 0, 0, 315532800 + offset, 0, with_index ? 1 : 0, 0, 0, 1},
                {"readme", 7, 7, testing_support::crc32_of(testing_support::to_bytes("read me")), 0,
                 315532800 + offset, 0, 0, 0, 0, 1},
                {"secret.bin", 4, 4, crc_of_data, 0, 315532800 + offset, 0, 0, 0, 1, 0},
                {"odd.bin", 4, 4, 0, 99, 315532800 + offset, 0, 0, 0, 0, 0},
                {"caf\u00e9/menu.txt", deflated_data.size(), data.size(), crc, 8, 0, 0, 0, 0, 0, 1},
            };
            tambrix_archive* opened = nullptr;
            ASSERT_EQ(tambrix_open(write(archive).c_str(), &opened), TAMBRIX_OK);
            EXPECT_EQ(list_entries(opened), expected);
            tambrix_close(opened);
        }
    }
}

// Without an index, an entry whose size only decoding could tell ends the
// entries, with its sizes unknown.
TEST_F(ApiTest, NextEntryStopsAtAnEntryOfUnknownSize) {
    const Bytes data = testing_support::mixed_sample(5000, 2);
    Entry streamed = deflated("streamed.txt", data);
    // Flag bit 3 leaves CRC and sizes at zero in the local header; the real values follow the data
    // in a data descriptor.
    streamed.flags = 8;
    streamed.crc32 = 0;
    streamed.compressed_size = 0;
    streamed.uncompressed_size = 0;
    streamed.after_data = testing_support::data_descriptor(testing_support::crc32_of(data),
                                                           testing_support::raw_deflate(data).size(), data.size(),
                                                           true, false);
    tambrix_archive* archive = nullptr;
    // Without a central directory nothing states streamed.txt's sizes before it is decoded, so the
    // listing stops after it and b.txt is never reported.
    const fs::path path = write(ArchiveBuilder().stored("a.txt", "alpha").entry(streamed).stored("b.txt", "bee"));
    ASSERT_EQ(tambrix_open(path.c_str(), &archive), TAMBRIX_OK);
    const std::vector<Listed> listed = list_entries(archive);
    tambrix_close(archive);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].name, "streamed.txt");
    // Both sizes are TAMBRIX_SIZE_UNKNOWN, yet the entry is still extractable, since decoding
    // finds where it ends.
    EXPECT_EQ(listed[1].compressed_size, TAMBRIX_SIZE_UNKNOWN);
    EXPECT_EQ(listed[1].uncompressed_size, TAMBRIX_SIZE_UNKNOWN);
    EXPECT_EQ(listed[1].can_extract, 1);
}

// The entries are read once: rewinding hands out the same ones, with the
// same texts, also after an extraction; a file that is no longer an archive
// is only noticed by a first reading.
TEST_F(ApiTest, NextEntryRewindsAndOutlivesExtraction) {
    const fs::path path = write(ArchiveBuilder().stored("a.txt", "alpha").stored("d/b.txt", "bee").central_directory());
    tambrix_archive* archive = nullptr;
    ASSERT_EQ(tambrix_open(path.c_str(), &archive), TAMBRIX_OK);
    tambrix_entry_info first;
    ASSERT_EQ(tambrix_next_entry(archive, &first), 1);
    // An extraction in the middle of a listing does not reset it: the next call returns the second
    // entry.
    EXPECT_EQ(tambrix_extract(archive, out.c_str(), nullptr), TAMBRIX_OK);
    EXPECT_EQ(read_text(out / "d" / "b.txt"), "bee");
    tambrix_entry_info second;
    ASSERT_EQ(tambrix_next_entry(archive, &second), 1);
    EXPECT_STREQ(second.name, "d/b.txt");
    tambrix_rewind_entries(archive);
    tambrix_entry_info again;
    ASSERT_EQ(tambrix_next_entry(archive, &again), 1);
    // EXPECT_EQ here compares the pointers, so after rewinding the same name text is handed out
    // again, not a new copy.
    EXPECT_EQ(again.name, first.name);
    EXPECT_STREQ(first.name, "a.txt");

    tambrix_archive* replaced = nullptr;
    // Opening succeeds while the file is still an archive; the entries are read at the first
    // tambrix_next_entry, which then finds the overwritten file and reports NOT_ZIP.
    ASSERT_EQ(tambrix_open(path.c_str(), &replaced), TAMBRIX_OK);
    std::ofstream(path, std::ios::trunc) << "no longer an archive";
    tambrix_entry_info info;
    EXPECT_EQ(tambrix_next_entry(replaced, &info), TAMBRIX_NOT_ZIP);
    tambrix_close(replaced);
    tambrix_rewind_entries(archive);
    // The first handle read its entries before the overwrite and still lists both after rewinding.
    EXPECT_EQ(list_entries(archive).size(), 2u);
    tambrix_close(archive);
    EXPECT_EQ(tambrix_next_entry(nullptr, &info), TAMBRIX_INVALID_ARGUMENT);
}

struct Listing {
    tambrix_archive* archive;
    std::vector<int> results;
};
// Called at each entry's event to ask for the entries of the archive being extracted; each answer
// is recorded.
void list_during_extraction(const tambrix_event*, void* context) {
    auto* listing = static_cast<Listing*>(context);
    tambrix_entry_info info;
    listing->results.push_back(tambrix_next_entry(listing->archive, &info));
}

// Asked from inside a running extraction, even of the same archive, the
// entries are refused; afterwards they are all there.
TEST_F(ApiTest, NextEntryInsideExtractionIsBusy) {
    const fs::path path = write(ArchiveBuilder().stored("a.txt", "alpha").stored("b.txt", "bee").central_directory());
    tambrix_archive* archive = nullptr;
    ASSERT_EQ(tambrix_open(path.c_str(), &archive), TAMBRIX_OK);
    Listing listing{archive, {}};
    options.event = list_during_extraction;
    options.event_context = &listing;
    EXPECT_EQ(tambrix_extract(archive, out.c_str(), &options), TAMBRIX_OK);
    // Two entries give two events, each refused with BUSY, and the refused calls take no entries
    // away: the listing afterwards still finds both.
    EXPECT_EQ(listing.results, (std::vector<int>{TAMBRIX_BUSY, TAMBRIX_BUSY}));
    EXPECT_EQ(read_text(out / "b.txt"), "bee");
    EXPECT_EQ(list_entries(archive).size(), 2u);
    tambrix_close(archive);
}

}  // namespace
