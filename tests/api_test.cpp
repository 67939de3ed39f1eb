// The context API: result codes, selection, events and progress, with no
// box shown to the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

int boxes_shown = 0;
void count_box(const char*, const char*, void*) { ++boxes_shown; }

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Entry deflated(const std::string& name, const Bytes& data) {
    Entry entry{.name = name, .data = testing_support::raw_deflate(data), .method = 8};
    entry.crc32 = testing_support::crc32_of(data);
    entry.uncompressed_size = static_cast<std::uint32_t>(data.size());
    return entry;
}

Entry stored(const std::string& name, const std::string& text) {
    return Entry{.name = name, .data = testing_support::to_bytes(text)};
}

struct Seen {
    int kind;
    int result;
    std::string name;
    int system_error;
    bool operator==(const Seen&) const = default;
};

void record_event(const tambrix_event* event, void* context) {
    static_cast<std::vector<Seen>*>(context)->push_back({event->kind, event->result, event->name, event->system_error});
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = fs::temp_directory_path() / ("tambrix-api-" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
        out = directory / "out";
        boxes_shown = 0;
        tambrix_set_message_box_handler(count_box, nullptr);
        tambrix_options_init(&options);
    }
    void TearDown() override {
        tambrix_set_message_box_handler(nullptr, nullptr);
        fs::remove_all(directory);
    }

    fs::path write(const ArchiveBuilder& archive, const std::string& name = "a.zip") const {
        archive.write(directory / name);
        return directory / name;
    }

    // Opens and extracts path into out: both results.
    std::pair<int, int> open_and_extract(const fs::path& path) {
        tambrix_archive* archive = nullptr;
        const int opened = tambrix_open(path.c_str(), &archive);
        if (opened != TAMBRIX_OK) {
            EXPECT_EQ(archive, nullptr);
            return {opened, opened};
        }
        const int extracted = tambrix_extract(archive, out.c_str(), &options);
        tambrix_close(archive);
        return {opened, extracted};
    }

    fs::path directory;
    fs::path out;
    tambrix_options options{};
};

TEST_F(ApiTest, VersionAndTexts) {
    EXPECT_EQ(tambrix_version_number(), static_cast<unsigned>(TAMBRIX_VERSION_NUMBER));
    EXPECT_EQ(std::to_string(TAMBRIX_VERSION_MAJOR) + "." + std::to_string(TAMBRIX_VERSION_MINOR) + "." +
                  std::to_string(TAMBRIX_VERSION_PATCH),
              TAMBRIX_VERSION);
    std::set<std::string> texts;
    const int codes[] = {TAMBRIX_OK, TAMBRIX_CANNOT_OPEN, TAMBRIX_NOT_ZIP, TAMBRIX_DAMAGED,
                         TAMBRIX_NOT_SUPPORTED, TAMBRIX_WRONG_PASSWORD, TAMBRIX_CANNOT_WRITE, TAMBRIX_NO_MEMORY,
                         TAMBRIX_CANCELLED, TAMBRIX_BUSY, TAMBRIX_INVALID_ARGUMENT};
    for (int code : codes) {
        EXPECT_TRUE(code == TAMBRIX_OK || code < 0) << code;
        texts.insert(tambrix_strerror(code));
    }
    EXPECT_EQ(texts.size(), std::size(codes));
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
    const std::vector<Case> cases = {
        {"good", [&] { return write(ArchiveBuilder().entry(deflated("a.txt", data)).stored("b.txt", "bee").central_directory()); },
         TAMBRIX_OK, TAMBRIX_OK},
        {"CRC error",
         [&] {
             Entry bad = stored("a.txt", "text");
             bad.crc32 = 1;
             return write(ArchiveBuilder().entry(bad).central_directory());
         },
         TAMBRIX_OK, TAMBRIX_DAMAGED},
        {"cut",
         [&] {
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
             return write(ArchiveBuilder().stored("b.txt", "bee").entry(odd).central_directory());
         },
         TAMBRIX_OK, TAMBRIX_NOT_SUPPORTED},
        {"encrypted",
         [&] {
             Entry locked = stored("a.bin", "data");
             locked.flags = 1;
             return write(ArchiveBuilder().entry(locked).central_directory());
         },
         TAMBRIX_OK, TAMBRIX_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        EXPECT_EQ(open_and_extract(c.make()), std::make_pair(c.opened, c.extracted));
    }
    EXPECT_EQ(boxes_shown, 0);
    tambrix_archive* archive = nullptr;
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
    const fs::path path = write(
        ArchiveBuilder().stored("d/", "").stored("a.txt", "alpha").entry(bad).entry(odd).central_directory());
    std::vector<Seen> events;
    options.event = record_event;
    options.event_context = &events;
    EXPECT_EQ(open_and_extract(path).second, TAMBRIX_DAMAGED);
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
    std::ofstream(out / "x") << "a file where a directory should be";
    std::vector<Seen> events;
    options.event = record_event;
    options.event_context = &events;
    EXPECT_EQ(open_and_extract(write(ArchiveBuilder().stored("x/y.txt", "why").central_directory())).second,
              TAMBRIX_CANNOT_WRITE);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TAMBRIX_EVENT_FAILED);
    EXPECT_EQ(events[0].result, TAMBRIX_CANNOT_WRITE);
    EXPECT_GT(events[0].system_error, 0);
}

struct Selection {
    std::vector<std::string> offered;
    std::vector<std::uint64_t> sizes;
};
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
        ArchiveBuilder copy = archive;
        if (with_index) copy.central_directory();
        Selection selection;
        options.select = select_text_files;
        options.select_context = &selection;
        std::vector<Seen> events;
        options.event = record_event;
        options.event_context = &events;
        EXPECT_EQ(open_and_extract(write(copy)).second, with_index ? TAMBRIX_OK : TAMBRIX_DAMAGED);
        EXPECT_EQ(selection.offered, (std::vector<std::string>{"docs/a.txt", "b.bin", "c.txt"}));
        EXPECT_EQ(selection.sizes, (std::vector<std::uint64_t>{data.size(), 3, 3}));
        EXPECT_EQ(read_text(out / "docs" / "a.txt"), std::string(data.begin(), data.end()));
        EXPECT_EQ(read_text(out / "c.txt"), "sea");
        EXPECT_FALSE(fs::exists(out / "b.bin"));
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1], (Seen{TAMBRIX_EVENT_SKIPPED, TAMBRIX_OK, "b.bin", 0}));
    }
}

struct Progress {
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool increasing = true;
};
void record_progress(std::uint64_t written, std::uint64_t total, void* context) {
    auto* progress = static_cast<Progress*>(context);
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
    options.test_only = 1;
    EXPECT_EQ(open_and_extract(path).second, TAMBRIX_OK);
    EXPECT_FALSE(fs::exists(out / "a.txt"));

    tambrix_options_init(&options);
    fs::create_directories(out);
    std::ofstream(out / "a.txt") << "old";
    options.keep_existing = 1;
    std::vector<Seen> events;
    options.event = record_event;
    options.event_context = &events;
    EXPECT_EQ(open_and_extract(path).second, TAMBRIX_OK);
    EXPECT_EQ(read_text(out / "a.txt"), "old");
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
    EXPECT_EQ(nested.results, (std::vector<int>{TAMBRIX_BUSY, TAMBRIX_BUSY, TAMBRIX_BUSY, TAMBRIX_BUSY}));
    EXPECT_FALSE(fs::exists(directory / "nested"));
    EXPECT_EQ(read_text(out / "b.txt"), std::string(data.begin(), data.end()));
}

}  // namespace
