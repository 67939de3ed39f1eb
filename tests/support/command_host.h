// The tambrix command run as a separate process in a temporary directory of
// its own, with what it prints and its exit status captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"

namespace testing_support {

struct CliRun {
    int status = -1;  // exit status, -1 when the command did not exit normally
    std::string out;
    std::string err;

    std::vector<std::string> out_lines() const {
        std::vector<std::string> lines;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }
};

std::string read_text(const std::filesystem::path& path);

// A temporary directory: root/work is the command's working directory (it
// holds the archives), root/tmp its TMPDIR; what it prints is captured in root.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs tambrix with the arguments in the directory (default: work), standard
    // input from /dev/null, and only the given environment variables (plus
    // TMPDIR and the sanitizers' settings, so that a sanitizer build stays one).
    // With input, standard input is a pipe that carries it (at most 64 KiB,
    // so that writing it never waits for the command).
    CliRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
               const std::filesystem::path& directory = {}, const std::string* input = nullptr) const;

    void write_archive(const ArchiveBuilder& archive, const std::string& name = "a.zip") const {
        archive.write(work / name);
    }

    std::filesystem::path root;
    std::filesystem::path work;
};

}  // namespace testing_support
