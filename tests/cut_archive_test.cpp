// Cut and damaged archives are never called intact: a box says what is
// wrong, the command exits 1, a test finds errors; and what can still be
// read is extracted whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_host.h"
#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::crc32_of;
using testing_support::Entry;
using testing_support::to_bytes;

using CutArchiveTest = testing_support::ExtractionTest;
using CutArchiveCommandTest = testing_support::CliTest;

const std::string DEFLATED_TEXT = std::string(400, 'd') + " deflated";

// Boxes that call the archive damaged, whatever detail they give.
long damaged_boxes(const std::vector<Box>& boxes) {
    return std::count_if(boxes.begin(), boxes.end(),
                         [](const Box& box) { return box.text.rfind("ZIP file damaged:", 0) == 0; });
}

Entry deflated_entry(const std::string& name, const std::string& text) {
    return Entry{.name = name, .data = testing_support::raw_deflate(to_bytes(text)), .method = 8,
                 .crc32 = crc32_of(to_bytes(text)), .uncompressed_size = static_cast<std::uint32_t>(text.size())};
}

struct CutCase {
    std::string what;
    ArchiveBuilder archive;
    std::vector<std::pair<std::string, std::string>> intact;  // name, text of the entries before the cut
};

std::vector<CutCase> cut_cases() {
    ArchiveBuilder whole;
    whole.stored("a.txt", "first").entry(deflated_entry("dir/b.txt", DEFLATED_TEXT)).stored("c.txt", "third");
    const std::size_t third_header = whole.written[2].second;
    const std::size_t directory_start = whole.bytes.size();
    whole.central_directory();
    const std::vector<std::pair<std::string, std::string>> first_two = {{"a.txt", "first"}, {"dir/b.txt", DEFLATED_TEXT}};
    std::vector<std::pair<std::string, std::string>> all = first_two;
    all.emplace_back("c.txt", "third");
    return {
        {"in the middle of a local header", ArchiveBuilder(whole).truncate(third_header + 15), first_two},
        {"right after an entry's data", ArchiveBuilder(whole).truncate(third_header), first_two},
        {"inside the central directory", ArchiveBuilder(whole).truncate(directory_start + 20), all},
        {"10 bytes before the end", ArchiveBuilder(whole).truncate(whole.bytes.size() - 10), all},
    };
}

// The middle entry's deflate stream begins with a block of the reserved type.
ArchiveBuilder with_damaged_stream(bool with_directory) {
    Entry damaged = deflated_entry("dir/b.txt", DEFLATED_TEXT);
    damaged.data[0] |= 0x06;
    ArchiveBuilder archive;
    archive.entry(deflated_entry("a.txt", "first " + DEFLATED_TEXT))
        .entry(damaged)
        .entry(deflated_entry("c.txt", "third " + DEFLATED_TEXT))
        .stored("d.txt", "fourth");
    if (with_directory) archive.central_directory();
    return archive;
}

TEST_F(CutArchiveTest, ACutArchiveIsReportedAndWhatPrecedesTheCutExtracted) {
    for (const CutCase& c : cut_cases()) {
        SCOPED_TRACE(c.what);
        auto result = extract(write_archive(c.archive));
        EXPECT_EQ(result.boxes.size(), 1u) << testing::PrintToString(result.boxes);
        EXPECT_EQ(damaged_boxes(result.boxes), 1);
        for (const auto& [name, text] : c.intact) EXPECT_EQ(read("out/" + name), to_bytes(text)) << name;
        std::filesystem::remove_all(path("out"));
    }
}

// Without a directory, no end record survives to count against.
TEST_F(CutArchiveTest, WithoutADirectoryTheBoxSaysSo) {
    ArchiveBuilder archive;
    archive.stored("a.txt", "first").stored("b.txt", "second");
    auto result = extract(write_archive(archive));
    EXPECT_EQ(result.boxes,
              (std::vector<Box>{{"Error", "ZIP file damaged: no usable central directory (the archive may be cut short)"}}));
    EXPECT_EQ(read("out/b.txt"), to_bytes("second"));
}

// A stream that cannot be decoded fails its own entry only: the next one is
// where the directory, or in a cut archive the local sizes, place it.
TEST_F(CutArchiveTest, ADamagedStreamEndsOnlyItsOwnEntry) {
    for (bool with_directory : {true, false}) {
        SCOPED_TRACE(with_directory ? "with a central directory" : "cut before the directory");
        auto result = extract(write_archive(with_damaged_stream(with_directory)));
        // Where the walk reports a missing directory, before or after the entries, is its own affair.
        const auto& boxes = result.boxes;
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), Box{"Error", "FATAL Error with file: dir\\b.txt"}), 1);
        EXPECT_EQ(damaged_boxes(boxes), with_directory ? 0 : 1);
        EXPECT_EQ(boxes.size(), with_directory ? 1u : 2u) << testing::PrintToString(boxes);
        EXPECT_EQ(read("out/a.txt"), to_bytes("first " + DEFLATED_TEXT));
        EXPECT_EQ(read("out/c.txt"), to_bytes("third " + DEFLATED_TEXT));
        EXPECT_EQ(read("out/d.txt"), to_bytes("fourth"));
        std::filesystem::remove_all(path("out"));
    }
}

TEST_F(CutArchiveTest, AnUnknownMethodNamesItsEntry) {
    ArchiveBuilder archive;
    archive.entry(Entry{.name = "dir/nine.bin", .data = to_bytes("deflate64?"), .method = 9})
        .stored("after.txt", "after")
        .central_directory();
    auto result = extract(write_archive(archive));
    EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "Unknown compression method: 9 (dir\\nine.bin)"}}));
    EXPECT_EQ(read("out/after.txt"), to_bytes("after"));
}

// The box keeps its text and adds why the archive could not be opened.
TEST_F(CutArchiveTest, WhyAnArchiveCannotBeOpened) {
    std::ofstream(path("notes.zip")) << "just some text, no archive at all\n";
    EXPECT_EQ(extract(path("missing.zip")).boxes,
              (std::vector<Box>{{"Error", "Error opening ZIP file:  " + path("missing.zip").string() +
                                              " (No such file or directory)"}}));
    EXPECT_EQ(extract(path("notes.zip")).boxes,
              (std::vector<Box>{{"Error", "Error opening ZIP file: " + path("notes.zip").string() +
                                              " (not a ZIP archive)"}}));
}

TEST_F(CutArchiveCommandTest, CutAndDamagedArchivesExitOneAndFailTheirTest) {
    std::vector<std::pair<std::string, ArchiveBuilder>> archives;
    for (CutCase& c : cut_cases()) archives.emplace_back(c.what, c.archive);
    archives.emplace_back("a damaged stream", with_damaged_stream(true));
    for (const auto& [what, archive] : archives) {
        SCOPED_TRACE(what);
        write_archive(archive);
        EXPECT_EQ(run({"-y", "-d", "out", "a.zip"}).status, 1);
        const testing_support::CliRun tested = run({"-y", "-t", "a.zip"});
        EXPECT_EQ(tested.status, 1);
        EXPECT_EQ(tested.out.find("No errors found"), std::string::npos) << tested.out;
    }
}

}  // namespace
