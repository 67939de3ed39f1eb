// Calls on several threads at once, and calls from inside a running call.
// The first runs under the thread sanitizer in CI (scripts/test --thread).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/method_samples.h"
#include "tambrix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ArchiveBuilder;
using testing_support::Bytes;

// Counts every message box shown during a test; atomic because the handler may run on both
// extraction threads at once.
std::atomic<int> boxes_shown{0};
void count_box(const char*, const char*, void*) { ++boxes_shown; }

// A file that cannot be opened reads as empty bytes, which then fails the comparison with the
// expected data.
Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id, so two test processes running at once get separate directories;
        // removing it first clears what an earlier process with the same id left behind.
        directory = fs::temp_directory_path() / ("tambrix-threads-" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
        boxes_shown = 0;
        // Installed for each test and removed in TearDown, so boxes from tests outside this
        // fixture never reach this counter.
        tambrix_set_message_box_handler(count_box, nullptr);
    }
    void TearDown() override {
        tambrix_set_message_box_handler(nullptr, nullptr);
        fs::remove_all(directory);
    }

    // An archive of one entry of every method, all holding data.
    fs::path archive_of(const std::string& name, const Bytes& data) const {
        ArchiveBuilder archive;
        // Each entry is named after its sample's method, so each method becomes one file in the
        // output directory.
        for (const auto& sample : testing_support::every_method(data))
            archive.entry(testing_support::sample_entry(sample, sample.name + ".bin", data));
        archive.central_directory();
        const fs::path path = directory / name;
        archive.write(path);
        return path;
    }

    fs::path directory;
};

// Two threads extract two archives of every method again and again: each
// file is its entry's data, and no box is shown.
TEST_F(ThreadTest, TwoCallsOnTwoThreadsShareNothing) {
    const Bytes first = testing_support::mixed_sample(60000, 1);
    const Bytes second = testing_support::mixed_sample(45000, 2);
    const fs::path archives[] = {archive_of("one.zip", first), archive_of("two.zip", second)};
    const Bytes* data[] = {&first, &second};
    constexpr int ROUNDS = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is copied because the loop changes it; the rest is captured by reference, which holds
        // because every thread is joined before the test body ends.
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                const fs::path out = directory / ("out" + std::to_string(t));
                // Each thread writes only to its own directory; later rounds rewrite the same
                // files, so the checks below see the last round's output.
                UNZIP(archives[t].c_str(), out.c_str(), 1, 0, 1, 1, 0, 0, 1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(boxes_shown.load(), 0);
    for (int t = 0; t < 2; ++t) {
        const fs::path out = directory / ("out" + std::to_string(t));
        int files = 0;
        for (const fs::directory_entry& file : fs::directory_iterator(out)) {
            EXPECT_TRUE(read_file(file.path()) == *data[t]) << file.path();
            ++files;
        }
        // More than five files shows that several methods, not just one, produced output on each
        // thread.
        EXPECT_GT(files, 5);
    }
}

// Counts only DONE events; each thread passes its own counter, so the two threads never write the
// same int.
void count_done(const tambrix_event* event, void* context) {
    if (event->kind == TAMBRIX_EVENT_DONE) ++*static_cast<int*>(context);
}

// The same through the context API: each thread its own tambrix_archive.
TEST_F(ThreadTest, TwoArchivesOnTwoThreadsThroughTheContextApi) {
    const Bytes first = testing_support::mixed_sample(60000, 3);
    const Bytes second = testing_support::mixed_sample(45000, 4);
    const fs::path archives[] = {archive_of("one.zip", first), archive_of("two.zip", second)};
    const Bytes* data[] = {&first, &second};
    constexpr int ROUNDS = 4;
    int results[2][ROUNDS] = {};
    int done[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            tambrix_archive* archive = nullptr;
            // A failed open leaves this thread's results and done count at zero, and the checks
            // below then compare those zeros.
            if (tambrix_open(archives[t].c_str(), &archive) != TAMBRIX_OK) return;
            tambrix_options options;
            tambrix_options_init(&options);
            options.event = count_done;
            options.event_context = &done[t];
            const fs::path out = directory / ("out" + std::to_string(t));
            for (int round = 0; round < ROUNDS; ++round) results[t][round] = tambrix_extract(archive, out.c_str(), &options);
            tambrix_close(archive);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(boxes_shown.load(), 0);
    // Both archives are built from the same method list, so the count taken from the first serves
    // for both.
    const auto methods = testing_support::every_method(first).size();
    for (int t = 0; t < 2; ++t) {
        for (int result : results[t]) EXPECT_EQ(result, TAMBRIX_OK);
        // The check expects one DONE event per entry in each round.
        EXPECT_EQ(done[t], static_cast<int>(methods) * ROUNDS);
        for (const fs::directory_entry& file : fs::directory_iterator(directory / ("out" + std::to_string(t))))
            EXPECT_TRUE(read_file(file.path()) == *data[t]) << file.path();
    }
}

// Shared between the test and the status window's handler: the archive and destination for the
// nested calls, what the nested listing returned, and how many times the handler tried.
struct Nested {
    const char* archive;
    const char* destination;
    std::int64_t listed = 0;
    int calls = 0;
};

void call_again(tambrix_window, const char* text, void* context) {
    auto* nested = static_cast<Nested*>(context);
    // A prefix test: only status texts that begin with Inflating count, so each of the two
    // deflated entries triggers one nested attempt.
    if (std::string(text).rfind("Inflating", 0) != 0) return;
    ++nested->calls;
    // Called while the outer UNZIP is still running on this thread; the test expects -1 here and
    // no nested destination afterwards.
    nested->listed = tambrix_list(nested->archive, nullptr, nullptr);
    UNZIP(nested->archive, nested->destination, 1, 0, 1, 1, 0, 0, 1);
}

// A handler of a running call that calls in again on its thread is refused,
// and the running call goes on undisturbed.
TEST_F(ThreadTest, ACallFromInsideARunningCallIsRefused) {
    const Bytes data = testing_support::mixed_sample(30000, 3);
    ArchiveBuilder archive;
    archive.entry({.name = "a.txt", .data = testing_support::raw_deflate(data), .method = 8,
                   .crc32 = testing_support::crc32_of(data), .uncompressed_size = static_cast<std::uint32_t>(data.size())});
    archive.entry({.name = "b.txt", .data = testing_support::raw_deflate(data), .method = 8,
                   .crc32 = testing_support::crc32_of(data), .uncompressed_size = static_cast<std::uint32_t>(data.size())});
    archive.central_directory();
    const fs::path path = directory / "a.zip";
    archive.write(path);
    const fs::path nested_out = directory / "nested";

    // The c_str pointers stay valid because path and nested_out outlive every use of nested.
    Nested nested{path.c_str(), nested_out.c_str()};
    const tambrix_window status = tambrix_create_window();
    tambrix_on_window_text(status, call_again, &nested);
    const fs::path out = directory / "out";
    // The status window is passed in, so each status text of this call reaches call_again.
    UNZIP(path.c_str(), out.c_str(), 1, 0, 1, 1, 0, status, 1);
    tambrix_destroy_window(status);

    EXPECT_EQ(nested.calls, 2);
    EXPECT_EQ(nested.listed, -1);
    EXPECT_FALSE(fs::exists(nested_out));
    EXPECT_EQ(boxes_shown.load(), 0);
    EXPECT_TRUE(read_file(out / "a.txt") == data);
    EXPECT_TRUE(read_file(out / "b.txt") == data);
    // Once the call is over, the same calls work.
    EXPECT_EQ(tambrix_list(path.c_str(), nullptr, nullptr), 2);
}

}  // namespace
