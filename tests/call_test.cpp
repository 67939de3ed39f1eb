// The extraction call as a host sees it: arguments, the texts and boxes of a
// call, memory failures, and the host's message queue.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/test_hooks.h"
#include "support/test_host.h"
#include "tambrix.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::CallOptions;
using testing_support::ExtractionTest;
using testing_support::to_bytes;

// Every test here goes through the base fixture's extract; two_files adds an archive of two stored
// entries with a central directory.
class CallTest : public ExtractionTest {
protected:
    std::filesystem::path two_files() {
        return write_archive(ArchiveBuilder().stored("a.txt", "alpha").stored("b.txt", "beta").central_directory());
    }
};

// Each entry gets a "File: n" status while it is counted, before the count is shown; only then
// does restoring begin. Output paths join the destination and the name with a backslash.
TEST_F(CallTest, NormalCallShowsItsTextsInOrder) {
    auto archive = two_files();
    auto result = extract(archive);
    std::string out = path("out").string();
    std::vector<std::string> expected = {
        "TITLE UnZipping->" + archive.string(),
        "STATUS File: 1",
        "STATUS File: 2",
        "STATUS Found 2 ZIPPED files.",
        "STATUS Restoring: " + out + "\\a.txt",
        "STATUS Restoring: " + out + "\\b.txt",
        "STATUS Done!",
        "TITLE UnZip Done.",
        "STATUS ",
    };
    EXPECT_EQ(result.shown, expected);
    EXPECT_EQ(read("out/a.txt"), to_bytes("alpha"));
    EXPECT_EQ(read("out/b.txt"), to_bytes("beta"));
}

// A test run: every entry decoded and checked, the same texts and boxes as an
// extraction, and not one file or directory made, in either layout.
TEST_F(CallTest, DiscardedOutputShowsWhatAnExtractionShowsAndMakesNothing) {
    // 3000 repeated bytes make the deflated entry much smaller than its text, so the decoding of
    // real compressed data is exercised.
    const auto text = to_bytes(std::string(3000, 'z') + "tail");
    // The entries cover a directory, a nested deflated file, a stored file with a wrong CRC, an
    // unknown method and a good last file.
    auto archive = write_archive(
        ArchiveBuilder()
            .stored("dir/", "")
            .entry({.name = "dir/sub/deflated.txt", .data = testing_support::raw_deflate(text), .method = 8,
                    .crc32 = testing_support::crc32_of(text), .uncompressed_size = static_cast<std::uint32_t>(text.size())})
            .entry({.name = "bad.txt", .data = to_bytes("damaged"), .crc32 = 0x12345678})
            .entry({.name = "seven.bin", .data = to_bytes("xyz"), .method = 7})
            .stored("last.txt", "last")
            .central_directory());
    // The destructor turns discarding off again even when the call inside throws, so later calls
    // in the loop really extract.
    struct DiscardGuard {
        DiscardGuard() { tambrix_discard_output(1); }
        ~DiscardGuard() { tambrix_discard_output(0); }
    };
    // Both layouts run, and out is removed first so the existence check covers only this pass.
    for (const std::uint16_t recreate_dirs : {std::uint16_t{1}, std::uint16_t{0}}) {
        SCOPED_TRACE(recreate_dirs);
        std::filesystem::remove_all(path("out"));
        const CallOptions options{.set_file_dates = 1, .recreate_dirs = recreate_dirs};
        testing_support::CallResult tested;
        {
            DiscardGuard discarding;
            tested = extract(archive, options);
        }
        EXPECT_FALSE(exists("out"));
        const auto extracted = extract(archive, options);
        // The test run must show exactly the texts of the real extraction that follows.
        EXPECT_EQ(tested.shown, extracted.shown);
        EXPECT_EQ(tested.boxes, (std::vector<Box>{{"Error", "CRC error in file: bad.txt"},
                                                  {"Error", "Unknown compression method: 7 (seven.bin)"}}));
        // With recreate_dirs 0 the nested entry lands directly in out, without its folders.
        EXPECT_EQ(read(recreate_dirs != 0 ? "out/dir/sub/deflated.txt" : "out/deflated.txt"), text);
    }
}

// A missing archive still ends with a count of 0, an empty final status and the closing title, but
// no "Done!".
TEST_F(CallTest, ArchiveThatCannotBeOpened) {
    auto result = extract(path("missing.zip"));
    std::string quoted = path("missing.zip").string();
    // The catalogue text ends in a space and the format adds another; the
    // system's reason follows.
    EXPECT_EQ(result.boxes,
              (std::vector<Box>{{"Error", "Error opening ZIP file:  " + quoted + " (No such file or directory)"}}));
    EXPECT_EQ(result.statuses, (std::vector<std::string>{"Found 0 ZIPPED files.", ""}));
    EXPECT_EQ(result.titles.back(), "UnZip Done.");
}

// The title shows the archive path lower-cased, and the single trailing backslash of the
// destination is dropped before the name is joined.
TEST_F(CallTest, PathsAreLowerCasedAndOneTrailingBackslashGoes) {
    auto archive = write_archive(ArchiveBuilder().stored("a.txt", "alpha"), "Upper.ZIP");
    std::string upper = (directory / "Upper.ZIP").string();
    CallOptions options;
    options.destination = (directory / "OUT").string() + "\\";
    auto result = extract(upper, options);
    EXPECT_EQ(result.titles.front(), "UnZipping->" + (directory / "upper.zip").string());
    // Only the texts show them lower-cased: the files are where the caller said.
    EXPECT_EQ(read("OUT/a.txt"), to_bytes("alpha"));
    EXPECT_FALSE(exists("out"));

    // Of two trailing backslashes one stays.
    options.destination = (directory / "two").string() + "\\\\";
    result = extract(archive, options);
    EXPECT_EQ(result.statuses.at(2), "Restoring: " + (directory / "two").string() + "\\\\a.txt");
}

// The archive and the destination are opened and made as the caller spelled
// them, never matched in another case.
TEST_F(CallTest, PathsAreOpenedAsSpelled) {
    // Written as foo.zip but opened as Foo.zip, so the open fails. The box still shows the path
    // lower-cased, followed by the system's reason.
    write_archive(ArchiveBuilder().stored("a.txt", "lower").central_directory(), "foo.zip");
    auto result = extract(path("Foo.zip"));
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error opening ZIP file:  " + path("foo.zip").string() +
                                                           " (No such file or directory)"}}));
    EXPECT_FALSE(exists("out/a.txt"));
    auto archive = write_archive(ArchiveBuilder().stored("a.txt", "upper").central_directory(), "Foo.zip");
    extract(archive);
    EXPECT_EQ(read("out/a.txt"), to_bytes("upper"));

    std::filesystem::create_directories(path("home/alice"));
    CallOptions options;
    options.destination = "Home/Alice/Out";
    result = extract(archive, options);
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: a.txt (No such file or directory)"}}));
    EXPECT_TRUE(std::filesystem::is_empty(path("home/alice")));

    // NewOut is created as spelled, so newout must not exist, even though the status text shows
    // the lower-cased path.
    options.destination = "NewOut";
    result = extract(archive, options);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(result.statuses.at(2), "Restoring: " + path("newout").string() + "\\a.txt");
    EXPECT_EQ(read("NewOut/a.txt"), to_bytes("upper"));
    EXPECT_FALSE(exists("newout"));
}

// A named pipe can be opened only once for its bytes: they are kept in a
// temporary file for the census and the walk alike.
TEST_F(CallTest, ArchiveFromANamedPipe) {
    auto archive = two_files();
    std::ifstream file(archive, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const std::string fifo = path("pipe.zip").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Set after the call returns, so the writer stops reopening the pipe and can be joined.
    std::atomic<bool> call_ended{false};
    std::thread writer([&] {
        // A write-only open blocks until the call opens the pipe for reading.
        const int descriptor = open(fifo.c_str(), O_WRONLY);
        if (descriptor >= 0) {
            EXPECT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(descriptor);
        }
        // A second opening for reading finds the pipe empty instead of waiting for ever.
        while (!call_ended) {
            // A nonblocking write open succeeds only while a reader has the pipe open; opening and
            // closing it at once ends that reader's wait with an empty pipe.
            const int again = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (again >= 0) close(again);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto result = extract(fifo);
    call_ended = true;
    writer.join();
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("out/a.txt"), to_bytes("alpha"));
    EXPECT_EQ(read("out/b.txt"), to_bytes("beta"));
}

// fresh can be made because its parent, the test directory, exists. nowhere/deeper cannot, so each
// entry fails and two boxes result.
TEST_F(CallTest, DestinationIsMadeOnlyWhenItsParentExists) {
    auto archive = two_files();
    CallOptions options;
    options.destination = "fresh";
    extract(archive, options);
    EXPECT_EQ(read("fresh/a.txt"), to_bytes("alpha"));

    options.destination = "nowhere/deeper";
    auto result = extract(archive, options);
    EXPECT_FALSE(exists("nowhere"));
    ASSERT_EQ(result.boxes.size(), 2u);
    EXPECT_EQ(result.boxes[0], (Box{"Error", "Error creating file: a.txt (No such file or directory)"}));
}

// Language 0, negative values and 6 all fall back to the English texts.
TEST_F(CallTest, ClosingTitleInEveryLanguage) {
    struct Case {
        std::int16_t language;
        const char* title;
        const char* done;
    };
    const Case cases[] = {
        {1, "UnZip Done.", "Done!"},
        {2, "D\xE9" "compactage achev\xE9.", "Fait !"},
        {3, "Entpacken erledigt.", "Fertig!"},
        {4, "Descompress\xE7o conclu\xED" "da.", "Conclu\xED" "do!"},
        {5, "Descompresi\xF3n conclu\xED" "da.", "\xA1 Conclu\xED" "do !"},
        {0, "UnZip Done.", "Done!"},
        {-3, "UnZip Done.", "Done!"},
        {6, "UnZip Done.", "Done!"},  // beyond the table: English
    };
    auto archive = two_files();
    for (const Case& c : cases) {
        CallOptions options;
        options.language = c.language;
        auto result = extract(archive, options);
        EXPECT_EQ(result.titles.back(), c.title) << "language " << c.language;
        EXPECT_EQ(result.statuses.at(result.statuses.size() - 2), c.done) << "language " << c.language;
    }
}

// Status 0 is the first census line; status 2 is the count line, which keeps its two spaces.
TEST_F(CallTest, SpanishCountKeepsItsTwoSpaces) {
    CallOptions options;
    options.language = 5;
    auto result = extract(two_files(), options);
    EXPECT_EQ(result.statuses.at(2), "Encontrados  2 archivos comprimidos.");
    EXPECT_EQ(result.statuses.at(0), "Archivo: 1");
}

// fail_allocation(n) makes the n-th allocation fail. Each failure gives one box and only the empty
// final status, but the closing title still appears and no file is written.
TEST_F(CallTest, OutOfMemoryShowsOneBoxAndNoDone) {
    auto archive = two_files();
    for (int failing = 1; failing <= 3; ++failing) {  // work area, input buffer, output buffer
        platform::test_hooks::fail_allocation(failing);
        auto result = extract(archive);
        EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Out of memory."}})) << "allocation " << failing;
        EXPECT_EQ(result.statuses, std::vector<std::string>{""}) << "allocation " << failing;
        EXPECT_EQ(result.titles.back(), "UnZip Done.");
        EXPECT_FALSE(exists("out/a.txt"));
    }
}

struct Dispatched {
    int count = 0;
};

// Counts every dispatched message through the context pointer, whatever the message is.
void count_dispatch(tambrix_window, std::uint16_t, std::uint16_t, std::int32_t, void* context) {
    ++static_cast<Dispatched*>(context)->count;
}

// One message is posted before the quit and one after, so draining must get past the quit to run
// both.
TEST_F(CallTest, QueuedMessagesRunAndAQuitStaysPending) {
    tambrix_window window = tambrix_create_window();
    Dispatched dispatched;
    tambrix_set_window_procedure(window, count_dispatch, &dispatched);
    tambrix_post_message(window, 0x0400, 1, 2);
    tambrix_post_quit_message(7);
    tambrix_post_message(window, 0x0400, 3, 4);

    extract(two_files());
    // Both messages ran (the quit request, posted again at the back of the
    // queue, only ended each draining) and the quit is still pending for the
    // host's own loop.
    EXPECT_EQ(dispatched.count, 2);
    tambrix_window target = 0;
    std::uint16_t message = 0, wparam = 0;
    std::int32_t lparam = 0;
    EXPECT_EQ(tambrix_take_message(&target, &message, &wparam, &lparam), 0);
    EXPECT_EQ(wparam, 7);
    tambrix_destroy_window(window);
}

// While a sent message is in progress no pumping happens, so the posted message is neither
// dispatched nor removed.
TEST_F(CallTest, NoPumpingInsideASentMessage) {
    tambrix_window window = tambrix_create_window();
    Dispatched dispatched;
    tambrix_set_window_procedure(window, count_dispatch, &dispatched);
    tambrix_post_message(window, 0x0400, 0, 0);
    platform::test_hooks::set_in_send_message(true);
    extract(two_files());
    platform::test_hooks::set_in_send_message(false);
    EXPECT_EQ(dispatched.count, 0);
    EXPECT_EQ(platform::test_hooks::queued_message_count(), 1);
    tambrix_destroy_window(window);
}

}  // namespace
