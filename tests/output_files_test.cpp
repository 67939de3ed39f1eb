// Output files replaced only by whole ones: a failed entry never replaces a
// file that stood at its name, on a full disk neither, and an interrupted
// command leaves the earlier file and no temporary behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::Entry;
using testing_support::ExtractionTest;
using testing_support::to_bytes;
namespace fs = std::filesystem;

using OutputFilesTest = ExtractionTest;

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Entries that fail their check, each over an earlier file and where
// nothing stood: the earlier file stays byte for byte and the box says so;
// with nothing there, the damaged output takes the name with today's box.
TEST_F(OutputFilesTest, AFailedEntryNeverReplacesAnEarlierFile) {
    struct Case {
        const char* what;
        Entry entry;
        const char* box;
        const char* damaged_output;
    };
    const Case cases[] = {
        {"CRC", Entry{.name = "f.txt", .data = to_bytes("new"), .crc32 = 1}, "CRC error in file: f.txt", "new"},
        {"cut", Entry{.name = "f.txt", .data = to_bytes("new"), .uncompressed_size = 100}, "CRC error in file: f.txt",
         "new"},
        // A deflate block of the reserved type 3.
        {"decoder failure", Entry{.name = "f.txt", .data = {0x07, 0x00, 0x00}, .method = 8, .uncompressed_size = 3},
         "FATAL Error with file: f.txt", ""},
    };
    for (const Case& c : cases) {
        for (bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (earlier ? " over an earlier file" : " where nothing stood"));
            fs::remove_all(path("out"));
            fs::create_directories(path("out"));
            if (earlier) std::ofstream(path("out/f.txt"), std::ios::binary) << "earlier";
            auto result = extract(write_archive(ArchiveBuilder().entry(c.entry).central_directory()));
            const std::string box = std::string(c.box) + (earlier ? " (the existing file was kept)" : "");
            EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", box}}));
            EXPECT_EQ(read("out/f.txt"), to_bytes(earlier ? "earlier" : c.damaged_output));
            EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"f.txt"});
        }
    }

    auto result = extract(write_archive(ArchiveBuilder().stored("f.txt", "good").central_directory()));
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(read("out/f.txt"), to_bytes("good"));
}

// The system's reasons follow the usual text of a box.
TEST_F(OutputFilesTest, BoxesSayWhyTheSystemRefused) {
    const std::string long_name(300, 'n');
    std::ofstream(path("plain")) << "a file";
    auto result = extract(write_archive(ArchiveBuilder().stored(long_name, "x").stored("plain/x.txt", "x").central_directory()),
                          testing_support::CallOptions{.destination = "."});
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Error creating file: " + long_name + " (File name too long)"},
                                              {"Error", "Error creating file: plain\\x.txt (Not a directory)"}}));
}

// A full disk: the earlier file stays, and the box gives the reason.
TEST_F(OutputFilesTest, AFullDiskKeepsTheEarlierFile) {
    fs::create_directories(path("small"));
    if (::mount("tambrix-test", path("small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small tmpfs can be mounted here (needs root): " << std::strerror(errno);
    std::ofstream(path("small/big.bin"), std::ios::binary) << "earlier";
    auto result = extract(write_archive(ArchiveBuilder().stored("big.bin", std::string(200000, 'b')).central_directory()),
                          testing_support::CallOptions{.destination = "small"});
    const std::vector<std::string> names = names_in(path("small"));
    const Bytes kept = read("small/big.bin");
    ::umount2(path("small").c_str(), MNT_DETACH);
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "FATAL Error with file: big.bin (No space left on device; "
                                                        "the existing file was kept)"}}));
    EXPECT_EQ(kept, to_bytes("earlier"));
    EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
}

// The command, interrupted while it writes a large entry, ends with 128 +
// the signal, and leaves the earlier file and nothing else.
TEST_F(OutputFilesTest, AnInterruptedCommandLeavesTheEarlierFile) {
    const Bytes zeros(96u << 20, 0);
    auto archive = write_archive(ArchiveBuilder().entry(Entry{.name = "big.bin",
                                                              .data = testing_support::raw_deflate(zeros),
                                                              .method = 8,
                                                              .crc32 = testing_support::crc32_of(zeros),
                                                              .uncompressed_size = static_cast<std::uint32_t>(zeros.size())})
                                     .central_directory());
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        std::ofstream(path("out/big.bin"), std::ios::binary) << "earlier";

        // Standard output is a terminal, so each line of --trace comes as it is written.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        const std::string terminal_name = ::ptsname(terminal);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, terminal_name.c_str(), O_WRONLY | O_NOCTTY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string arguments[] = {TAMBRIX_CLI_PATH, "--trace", "-d", path("out").string(), archive.string()};
        char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                        arguments[4].data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        std::string shown;
        char buffer[256];
        while (shown.find("STATUS\tInflating:") == std::string::npos) {
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        ::kill(child, signal_number);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(terminal);

        EXPECT_NE(shown.find("STATUS\tInflating:"), std::string::npos) << shown;
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
        EXPECT_EQ(read("out/big.bin"), to_bytes("earlier"));
        EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"big.bin"});
    }
}

}  // namespace
