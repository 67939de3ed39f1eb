// The command at a real terminal, in a tmux session of its own: the status
// line redrawn in place with the entry's place in the archive, boxes drawn
// and waiting for Enter, and --trace as it is off a terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ArchiveBuilder;
using testing_support::Entry;
using testing_support::to_bytes;

std::string output_of(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

bool has_line(const std::string& screen, const std::string& line) {
    for (const std::string& shown : lines_of(screen))
        if (shown.substr(0, shown.find_last_not_of(' ') + 1) == line) return true;
    return false;
}

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        std::string pattern = (fs::temp_directory_path() / "tambrix-term-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // A directory, a stored file, a deflated file whose CRC-32 is wrong, and one more.
        const auto text = to_bytes(std::string(2000, 'c'));
        ArchiveBuilder()
            .stored("docs/", "")
            .stored("docs/a.txt", "alpha")
            .entry(Entry{.name = "docs/bad.txt", .data = testing_support::raw_deflate(text), .method = 8,
                         .crc32 = 0x12345678, .uncompressed_size = 2000})
            .entry(Entry{.name = "z/c.txt", .data = testing_support::raw_deflate(text), .method = 8,
                         .crc32 = testing_support::crc32_of(text), .uncompressed_size = 2000})
            .central_directory()
            .write(root / "a.zip");
    }
    void TearDown() override {
        if (root.empty()) return;
        if (started) tmux("kill-server");
        fs::remove_all(root);
    }

    // tmux on a server of this test's own, in a UTF-8 locale.
    std::string tmux(const std::string& arguments) const {
        return output_of("LC_ALL=C.UTF-8 tmux -S " + (root / "tmux.sock").string() + " -f /dev/null " + arguments +
                         " 2>&1");
    }
    // Runs the shell commands (no single quotes in them) in a 100x30
    // terminal, in root; the pane stays open after them.
    void start(const std::string& commands) {
        started = true;
        tmux("new-session -d -x 100 -y 30 'cd " + root.string() + " && " + commands + "; sleep 600'");
    }
    std::string screen() const { return tmux("capture-pane -p"); }
    // The screen once it shows text, or what it shows after ten seconds.
    std::string screen_with(const std::string& text) const {
        std::string shown;
        for (int i = 0; i < 200; ++i) {
            shown = screen();
            if (shown.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shown;
    }

    std::string tambrix() const { return std::string("LC_ALL=C.UTF-8 ") + TAMBRIX_CLI_PATH; }

    fs::path root;
    bool started = false;
};

TEST_F(TerminalTest, CountedStatusLineAndABoxThatWaitsForEnter) {
    start(tambrix() + " -d out a.zip; echo exit=$?");

    const std::string at_box = screen_with("Enter ──┘");
    EXPECT_TRUE(has_line(at_box, "UnZipping->a.zip")) << at_box;
    // One status line, redrawn: the stored file's line gave way to the next.
    EXPECT_TRUE(has_line(at_box, "[3/4] Inflating: out/docs/bad.txt")) << at_box;
    EXPECT_EQ(at_box.find("Restoring"), std::string::npos) << at_box;
    EXPECT_TRUE(has_line(at_box, "┌─ Error ─────────────────────────┐")) << at_box;
    EXPECT_TRUE(has_line(at_box, "│ CRC error in file: docs\\bad.txt │")) << at_box;
    EXPECT_TRUE(has_line(at_box, "└──────────────────────── Enter ──┘")) << at_box;
    EXPECT_EQ(at_box.find("exit="), std::string::npos) << "the box did not wait\n" << at_box;

    tmux("send-keys Enter");
    const std::string at_end = screen_with("exit=");
    EXPECT_TRUE(has_line(at_end, "Done!")) << at_end;
    EXPECT_TRUE(has_line(at_end, "UnZip Done.")) << at_end;
    EXPECT_TRUE(has_line(at_end, "exit=1")) << at_end;
    EXPECT_EQ(at_end.find("[4/4]"), std::string::npos) << at_end;
    EXPECT_TRUE(fs::exists(root / "out/z/c.txt"));
}

// --trace writes its lines as it does off a terminal and keeps the old
// one-line box; -y draws the box and goes on.
// An archive piped in is read once, by the extraction: the counted status
// line does without its count rather than read the pipe first.
TEST_F(TerminalTest, AnArchiveFromAPipeIsExtracted) {
    start("cat a.zip | " + tambrix() + " -y -d out /dev/stdin; echo piped=$?");
    const std::string at_end = screen_with("piped=");
    EXPECT_TRUE(has_line(at_end, "piped=1")) << at_end;  // the entry with the wrong CRC
    EXPECT_TRUE(fs::exists(root / "out/z/c.txt")) << at_end;
    EXPECT_TRUE(fs::exists(root / "out/docs/a.txt")) << at_end;
}

TEST_F(TerminalTest, TraceIsUnchangedAndYesDoesNotWait) {
    start(tambrix() + " --trace -d out a.zip > trace.txt; echo trace=$?; " + tambrix() +
          " -y -q -d out2 a.zip; echo yes=$?");

    const std::string waiting = screen_with("(press Enter)");
    EXPECT_TRUE(has_line(waiting, "Error: CRC error in file: docs\\bad.txt")) << waiting;
    EXPECT_TRUE(has_line(waiting, "(press Enter)")) << waiting;
    tmux("send-keys Enter");

    const std::string at_end = screen_with("yes=");
    EXPECT_TRUE(has_line(at_end, "trace=1")) << at_end;
    EXPECT_TRUE(has_line(at_end, "└─────────────────────────────────┘")) << at_end;
    EXPECT_TRUE(has_line(at_end, "yes=1")) << at_end;
    std::ifstream trace_file(root / "trace.txt", std::ios::binary);
    std::ostringstream trace;
    trace << trace_file.rdbuf();
    EXPECT_EQ(trace.str(),
              "TITLE\tUnZipping->a.zip\n"
              "STATUS\tFile: 1\nSTATUS\tFile: 2\nSTATUS\tFile: 3\nSTATUS\tFile: 4\n"
              "STATUS\tFound 4 ZIPPED files.\n"
              "STATUS\tRestoring: out\\docs\\a.txt\n"
              "STATUS\tInflating: out\\docs\\bad.txt\n"
              "BOX\tError\tCRC error in file: docs\\bad.txt\n"
              "STATUS\tInflating: out\\z\\c.txt\n"
              "STATUS\tDone!\n"
              "TITLE\tUnZip Done.\n"
              "STATUS\t\n");
}

}  // namespace
