// The tambrix command, run as a separate process in a temporary directory:
// its options and their errors, exit statuses, the trace lines, selection by
// name, and the language chosen from the options or the environment.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_host.h"
#include "tambrix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ArchiveBuilder;
using testing_support::CliRun;
using testing_support::CliTest;
using testing_support::Entry;
using testing_support::read_text;
using testing_support::to_bytes;

// Collects every path under directory, files and subdirectories alike, relative to it. The paths
// are sorted so comparisons do not depend on the iteration order; for example, one nested file
// yields "dir" and "dir/b.txt".
std::vector<std::string> listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        names.push_back(fs::relative(entry.path(), directory).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two stored entries at different depths, with a central directory, for tests of where paths land.
ArchiveBuilder nested_archive() {
    ArchiveBuilder archive;
    archive.stored("x/y/z.txt", "deep").stored("x/w.txt", "shallow").central_directory();
    return archive;
}

TEST_F(CliTest, TraceOfTwoStoredFilesShowsEveryTextInOrder) {
    write_archive(ArchiveBuilder().stored("one.txt", "hello").stored("two.txt", "world!").central_directory());

    // --trace prefixes each line with its kind (TITLE, STATUS or BOX) and a tab.
    const CliRun result = run({"--trace", "-d", "out", "a.zip"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The order is the title, a running count per header, the total, one Restoring line per entry,
    // "Done!", the closing title, and a final empty status. The shown paths use backslashes, yet
    // the files land in real subpaths.
    const std::vector<std::string> expected = {
        "TITLE\tUnZipping->a.zip",
        "STATUS\tFile: 1",
        "STATUS\tFile: 2",
        "STATUS\tFound 2 ZIPPED files.",
        "STATUS\tRestoring: out\\one.txt",
        "STATUS\tRestoring: out\\two.txt",
        "STATUS\tDone!",
        "TITLE\tUnZip Done.",
        "STATUS\t",
    };
    EXPECT_EQ(result.out_lines(), expected);
    EXPECT_EQ(read_text(work / "out/one.txt"), "hello");
    EXPECT_EQ(read_text(work / "out/two.txt"), "world!");
}

// The library's texts are Windows-1252; a name stored in UTF-8 passes as it
// is; a control character cannot break the line.
TEST_F(CliTest, TraceShowsEveryTextAsOneLineOfUtf8) {
    // The first name has bytes outside ASCII and no UTF-8 flag. The second name is already UTF-8,
    // and the third holds a tab.
    write_archive(ArchiveBuilder()
                      .stored("caf\xE9\x80\x81\x9F.txt", "1252")
                      .stored("na\xC3\xAFve.txt", "utf-8")
                      .stored("tab\there.txt", "tab")
                      .central_directory());

    // -L fr translates the library's counts and titles, while "Restoring:" stays as shown below.
    const CliRun result = run({"--trace", "-L", "fr", "-d", "out", "a.zip"});

    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> expected = {
        "TITLE\tUnZipping->a.zip",
        "STATUS\tFichier: 1",
        "STATUS\tFichier: 2",
        "STATUS\tFichier: 3",
        "STATUS\t3 fichiers compactés trouvés.",
        // A name without the UTF-8 flag is in the DOS code page: its file is named in UTF-8.
        "STATUS\tRestoring: out\\cafΘÇüƒ.txt",
        "STATUS\tRestoring: out\\naïve.txt",
        "STATUS\tRestoring: out\\tab\u2409here.txt",
        "STATUS\tFait !",
        "TITLE\tDécompactage achevé.",
        "STATUS\t",
    };
    EXPECT_EQ(result.out_lines(), expected);
    EXPECT_EQ(read_text(work / "out/cafΘÇüƒ.txt"), "1252");
    // On disk the name keeps its real tab; only the trace line replaces it with a visible symbol.
    EXPECT_EQ(read_text(work / "out/tab\there.txt"), "tab");
}

// Any message box makes the exit status 1, even when later entries are extracted normally.
TEST_F(CliTest, ExitStatusIsOneWhenAMessageBoxWasShown) {
    write_archive(ArchiveBuilder()
                      .entry(Entry{.name = "seven.bin", .data = to_bytes("xyz"), .method = 7})
                      .stored("after.txt", "after")
                      .central_directory());

    const CliRun unknown_method = run({"--trace", "-d", "out", "a.zip"});
    EXPECT_EQ(unknown_method.status, 1);
    // The unknown-method box names the method number and the entry, and extraction goes on to
    // after.txt.
    EXPECT_NE(unknown_method.out.find("BOX\tError\tUnknown compression method: 7 (seven.bin)\n"), std::string::npos)
        << unknown_method.out;
    EXPECT_EQ(read_text(work / "out/after.txt"), "after");

    const CliRun missing = run({"--trace", "missing.zip"});
    EXPECT_EQ(missing.status, 1);
    // With --trace a box goes to standard output, so standard error stays empty. The expected
    // text, including its doubled space, is matched as written.
    EXPECT_NE(missing.out.find("BOX\tError\tError opening ZIP file:  missing.zip (No such file or directory)\n"), std::string::npos)
        << missing.out;
    EXPECT_EQ(missing.err, "");
}

// Without --trace the texts are plain lines, the closing empty status left
// out; message boxes go to standard error. -q keeps only the boxes.
TEST_F(CliTest, PlainAndQuietDisplays) {
    write_archive(ArchiveBuilder().stored("one.txt", "hello").central_directory());

    const CliRun plain = run({"-d", "out", "a.zip"});
    EXPECT_EQ(plain.status, 0);
    const std::vector<std::string> expected = {
        "UnZipping->a.zip", "File: 1", "Found 1 ZIPPED files.", "Restoring: out\\one.txt", "Done!", "UnZip Done.",
    };
    EXPECT_EQ(plain.out_lines(), expected);
    EXPECT_EQ(plain.err, "");

    // -q silences every status and title line, yet the files are still written.
    const CliRun quiet = run({"-q", "-d", "quiet", "a.zip"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(read_text(work / "quiet/one.txt"), "hello");

    const CliRun quiet_box = run({"--quiet", "missing.zip"});
    EXPECT_EQ(quiet_box.status, 1);
    EXPECT_EQ(quiet_box.out, "");
    // Without --trace a quiet box goes to standard error as "Title: text".
    EXPECT_EQ(quiet_box.err, "Error: Error opening ZIP file:  missing.zip (No such file or directory)\n");

    const CliRun traced_quiet = run({"--trace", "-q", "missing.zip"});
    EXPECT_EQ(traced_quiet.status, 1);
    // --trace keeps the box on standard output in its tab form, even with -q.
    EXPECT_EQ(traced_quiet.out, "BOX\tError\tError opening ZIP file:  missing.zip (No such file or directory)\n");
}

// Every usage error exits with status 2 and prints nothing on standard output. Standard error
// gives the reason and points to --help, no file is made in the work directory, and no temporary
// file is left.
TEST_F(CliTest, UsageErrorsExtractNothing) {
    write_archive(ArchiveBuilder().stored("one.txt", "hello").central_directory());
    fs::create_directories(work / "prof");
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    // Short options may be bundled: "-jx" and "-xj" are rejected for the unknown letter, and "-jL"
    // at the end lacks L's value. A long option may be cut to a prefix only while it stays
    // unambiguous, so "--l" fails.
    const Case cases[] = {
        {{}, "no archive"},
        {{"--bogus", "a.zip"}, "unknown option '--bogus'"},
        {{"-x", "a.zip"}, "unknown option '-x'"},
        {{"a.zip", "-d"}, "'-d' needs a value"},
        {{"a.zip", "--lang"}, "'--lang' needs a value"},
        {{"-d", "", "a.zip"}, "must not be empty"},
        {{"-L", "xx", "a.zip"}, "unknown language 'xx'"},
        {{"--lang=6", "a.zip"}, "unknown language '6'"},
        {{"--trace=yes", "a.zip"}, "option '--trace' takes no value"},
        {{"--yes=1", "a.zip"}, "option '--yes' takes no value"},
        {{"-jx", "a.zip"}, "unknown option '-x'"},
        {{"--trace", "-xj", "a.zip"}, "unknown option '-x'"},
        {{"a.zip", "-jL"}, "option '-L' needs a value"},
        {{"--profile-dir", "prof", "a.zip", "one.txt"}, "exclude each other"},
        {{"--profile-dir", "absent", "a.zip"}, "not a directory"},
        {{"a.zip", "one.txt", "two\nlines"}, "line break"},
        {{"a.zip", "cr\r"}, "line break"},
        {{"-l", "-t", "a.zip"}, "exclude each other"},
        {{"--l", "a.zip"}, "ambiguous option '--l'"},
        {{"-l", "--profile-dir", "prof", "a.zip"}, "not --profile-dir"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Each argument is bracketed so empty and space-bearing arguments stay visible in a
        // failure trace.
        for (const std::string& argument : c.arguments) shown += "[" + argument + "] ";
        SCOPED_TRACE(shown);
        const CliRun result = run(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
        EXPECT_EQ(listing(work), (std::vector<std::string>{"a.zip", "prof"}));
        EXPECT_TRUE(fs::is_empty(root / "tmp"));
    }
}

// One line per entry in archive order, whatever its method or state, a
// total, and nothing written.
TEST_F(CliTest, ListShowsEveryEntryAndWritesNothing) {
    // The DOS date packs the year since 1980 into bits 9 to 15, the month into 5 to 8 and the day
    // into 0 to 4. The time packs the hour into bits 11 to 15 and the minute into 5 to 10.
    const std::uint16_t dos_date = ((2001 - 1980) << 9) | (2 << 5) | 3;
    const std::uint16_t dos_time = (10 << 11) | (20 << 5);
    const auto text = to_bytes(std::string(1000, 'a'));
    // The entries cover a directory, deflate, method 4, the encryption flag 1 and an unknown
    // method 7, so one of each kind of line is listed.
    write_archive(ArchiveBuilder()
                      .stored("docs/", "")
                      .entry(Entry{.name = "docs/Read Me.txt", .data = testing_support::raw_deflate(text), .method = 8,
                                   .mod_time = dos_time, .mod_date = dos_date, .crc32 = testing_support::crc32_of(text),
                                   .uncompressed_size = 1000})
                      .entry(Entry{.name = "r3.bin", .data = to_bytes("x"), .method = 4, .uncompressed_size = 7})
                      .entry(Entry{.name = "secret.txt", .data = to_bytes("????"), .flags = 1})
                      .entry(Entry{.name = "seven.bin", .data = to_bytes("xyz"), .method = 7})
                      .central_directory());

    const CliRun all = run({"-l", "a.zip"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    // Size is the uncompressed size: 0 + 1000 + 7 + 4 + 3 = 1014 in the total. A zero DOS date and
    // time prints as the format's earliest moment, and an encrypted entry gets a trailing mark.
    const std::vector<std::string> expected = {
        "        Size  Method      Date       Time   Name",
        "------------  ----------  ----------------  ----",
        "           0  Stored      1980-01-01 00:00  docs/",
        "        1000  Deflated    2001-02-03 10:20  docs/Read Me.txt",
        "           7  Reduced:3   1980-01-01 00:00  r3.bin",
        "           4  Stored      1980-01-01 00:00  secret.txt  (encrypted)",
        "           3  Method 7    1980-01-01 00:00  seven.bin",
        "------------                                ----",
        "        1014                                5 entries",
    };
    EXPECT_EQ(all.out_lines(), expected);
    // Listing writes nothing, so the work directory still holds only the archive.
    EXPECT_EQ(listing(work), std::vector<std::string>{"a.zip"});

    // NAMEs select as they do for extraction; one that selects nothing is an error.
    const CliRun some = run({"--list", "a.zip", "DOCS\\read me.TXT", "absent.txt"});
    EXPECT_EQ(some.status, 1);
    // The five lines are two header lines, the one matched entry and two footer lines. The footer
    // uses the singular "entry".
    ASSERT_EQ(some.out_lines().size(), 5u) << some.out;
    EXPECT_EQ(some.out_lines()[2], expected[3]);
    EXPECT_EQ(some.out_lines()[4], "        1000                                1 entry");
    EXPECT_EQ(some.err, "tambrix: no entry matches absent.txt\n");

    // A file that is no ZIP archive fails the listing with status 1 and a message on standard
    // error.
    std::ofstream(work / "plain.txt") << "no archive here";
    const CliRun no_archive = run({"-l", "plain.txt"});
    EXPECT_EQ(no_archive.status, 1);
    EXPECT_NE(no_archive.err.find("plain.txt cannot be opened or is no ZIP archive"), std::string::npos);
}

// A test shows what an extraction shows, makes nothing, and succeeds only
// when every entry is intact.
TEST_F(CliTest, TestChecksEveryEntryAndWritesNothing) {
    const auto text = to_bytes(std::string(500, 'q'));
    const Entry deflated{.name = "d/deflated.txt", .data = testing_support::raw_deflate(text), .method = 8,
                         .crc32 = testing_support::crc32_of(text), .uncompressed_size = 500};
    write_archive(ArchiveBuilder().entry(deflated).stored("ok.txt", "fine").central_directory(), "good.zip");
    Entry damaged = deflated;
    // Only the stored CRC differs, so the deflated data inflates fine but fails its check.
    damaged.crc32 = 0xDEADBEEF;
    write_archive(ArchiveBuilder().entry(damaged).stored("ok.txt", "fine").central_directory(), "bad.zip");

    const CliRun good = run({"-t", "good.zip"});
    EXPECT_EQ(good.status, 0) << good.err;
    ASSERT_FALSE(good.out_lines().empty());
    EXPECT_EQ(good.out_lines().back(), "No errors found in good.zip.");

    // The test run must come before the extraction below, because the listing right after it
    // proves that no "out" directory was made.
    const CliRun bad = run({"--test", "--trace", "-d", "out", "bad.zip"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(listing(work), (std::vector<std::string>{"bad.zip", "good.zip"}));
    const CliRun extracted = run({"--trace", "-d", "out", "bad.zip"});
    // A test shows exactly what an extraction of the same archive shows, including the CRC box.
    EXPECT_EQ(bad.out, extracted.out);
    EXPECT_NE(bad.out.find("BOX\tError\tCRC error in file: d\\deflated.txt\n"), std::string::npos) << bad.out;
}

TEST_F(CliTest, HelpAndVersion) {
    const CliRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tambrix ") + TAMBRIX_VERSION + "\n");

    for (const char* option : {"-h", "--help"}) {
        const CliRun help = run({option});
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_EQ(help.out.rfind("Usage: tambrix [OPTIONS] ARCHIVE [NAME ...]\n", 0), 0u) << option;
        EXPECT_EQ(help.err, "") << option;
        // One screen, with examples.
        const std::vector<std::string> lines = help.out_lines();
        // The help must fit one screen: fewer than 24 lines, each at most 79 characters.
        EXPECT_LT(lines.size(), 24u) << option;
        for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
        EXPECT_NE(help.out.find("Examples:\n"), std::string::npos) << option;
    }
}

// NAMEs go through a private selection list: '/' separates directories, the
// letter case does not matter, white space at a name's ends is kept, and the
// list is gone afterwards.
TEST_F(CliTest, NamesSelectEntries) {
    // The names need care: one entry has a leading space, one has the same name without it, and
    // one begins with a dash.
    write_archive(ArchiveBuilder()
                      .stored("a.txt", "a")
                      .stored("dir/b.txt", "b")
                      .stored("dir/c.txt", "c")
                      .stored(" lead.txt", "lead")
                      .stored("lead.txt", "no lead")
                      .stored("-not-an-option", "dash")
                      .central_directory());

    // "--" ends the options, so "-not-an-option" is a NAME. " lead.txt" keeps its space and so
    // does not select "lead.txt".
    const CliRun result = run({"-d", "out", "a.zip", "DIR/B.TXT", "--", " lead.txt", "-not-an-option"});

    EXPECT_EQ(result.status, 0) << result.err;
    // "dir" appears because it was made for dir/b.txt; "lead.txt", "a.txt" and "dir/c.txt" are
    // absent.
    EXPECT_EQ(listing(work / "out"), (std::vector<std::string>{" lead.txt", "-not-an-option", "dir", "dir/b.txt"}));
    EXPECT_EQ(read_text(work / "out/dir/b.txt"), "b");
    // The private selection list is gone, since the temporary directory is empty.
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

// A NAME that selects nothing is an error alike for extraction, -t and -l;
// the entries the other NAMEs select are handled all the same. A directory
// entry is no file to extract: its name selects nothing.
TEST_F(CliTest, NameThatSelectsNothingIsAnError) {
    write_archive(ArchiveBuilder()
                      .stored("docs/", "")
                      .stored("docs/Read.txt", "read")
                      .stored("b.txt", "b")
                      .central_directory());
    // The three NAMEs are one real match written with a backslash and another letter case, one
    // missing name, and a directory entry.
    const std::vector<std::string> names = {"DOCS\\read.TXT", "absent.txt", "docs/"};
    struct Case {
        std::vector<std::string> options;
        std::string handled;  // what the output shows of the selected entry
        bool written;
    };
    // Without -d, -t shows "." as the destination. -l shows the selected name at the end of its
    // line.
    const Case cases[] = {
        {{"-d", "out"}, "Restoring: out\\docs\\Read.txt\n", true},
        {{"-t"}, "Restoring: .\\docs\\Read.txt\n", false},
        {{"-l"}, "  docs/Read.txt\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        std::vector<std::string> arguments = c.options;
        arguments.push_back("a.zip");
        arguments.insert(arguments.end(), names.begin(), names.end());
        const CliRun result = run(arguments);
        EXPECT_EQ(result.status, 1);
        // Each unmatched NAME gets its own line, in the order the NAMEs were given.
        EXPECT_EQ(result.err, "tambrix: no entry matches absent.txt\ntambrix: no entry matches docs/\n");
        EXPECT_NE(result.out.find(c.handled), std::string::npos) << result.out;
        // b.txt is not named, so no mode handles or shows it.
        EXPECT_EQ(result.out.find("b.txt"), std::string::npos) << result.out;
        // The closing success summary is withheld once any NAME fails.
        EXPECT_EQ(result.out.find("No errors found"), std::string::npos) << result.out;
        EXPECT_EQ(fs::exists(work / "out/docs/Read.txt"), c.written);
        fs::remove_all(work / "out");
    }
}

// Where the entries cannot be read ahead, UNZIP alone judges: an archive that
// cannot be opened gets its box, and one whose listing stops at an entry only
// decoding can find the end of yields the entries after it once that entry
// is decoded.
TEST_F(CliTest, NamesAreNotJudgedWhereTheEntriesCannotBeListed) {
    // When the archive cannot be opened, only its box appears; no "no entry matches" line follows.
    const CliRun missing = run({"missing.zip", "absent.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: Error opening ZIP file:  missing.zip (No such file or directory)\n");

    const auto text = to_bytes(std::string(300, 'o'));
    const std::uint32_t crc = testing_support::crc32_of(text);
    const auto packed = testing_support::raw_deflate(text);
    // There is no central directory, and the first entry defers its sizes to a descriptor. The
    // entries cannot be listed in advance, so the NAMEs cannot be checked first.
    write_archive(ArchiveBuilder()
                      .entry(Entry{.name = "open.txt", .data = packed, .method = 8, .flags = 8, .crc32 = 0,
                                   .compressed_size = 0, .uncompressed_size = 0,
                                   .after_data = testing_support::data_descriptor(crc, packed.size(), 300, true, false)})
                      .stored("after.txt", "after"));
    const CliRun cut = run({"-d", "out", "a.zip", "open.txt", "after.txt"});
    EXPECT_EQ(cut.status, 1) << cut.out << cut.err;
    // Standard error holds only the damage box, with no "no entry matches" lines, and both named
    // files are still written.
    EXPECT_EQ(cut.err, "Error: ZIP file damaged: no usable central directory (the archive may be cut short)\n");
    EXPECT_EQ(read_text(work / "out/open.txt"), std::string(300, 'o'));
    EXPECT_EQ(read_text(work / "out/after.txt"), "after");
}

TEST_F(CliTest, ProfileDirSelectsEntries) {
    write_archive(ArchiveBuilder().stored("a.txt", "a").stored("dir/c.txt", "c").central_directory());
    fs::create_directories(root / "prof");
    // The profile file in the given directory names the entry with a backslash separator.
    std::ofstream(root / "prof/vexa.ini") << "[files]\ncount=1\n1=dir\\c.txt\n";

    const CliRun result = run({"--profile-dir", (root / "prof").string(), "-d", "out", "a.zip"});

    EXPECT_EQ(result.status, 0) << result.err;
    // Only dir/c.txt is selected, and "dir" appears because it was made to hold it.
    EXPECT_EQ(listing(work / "out"), (std::vector<std::string>{"dir", "dir/c.txt"}));
}

TEST_F(CliTest, FlatPutsEveryFileInTheDestination) {
    write_archive(nested_archive());

    const CliRun result = run({"-j", "-d", "out", "a.zip"});

    EXPECT_EQ(result.status, 0) << result.err;
    // -j drops the entry directories: both files sit directly in "out", and no subdirectory is
    // made.
    EXPECT_EQ(listing(work / "out"), (std::vector<std::string>{"w.txt", "z.txt"}));
    EXPECT_EQ(read_text(work / "out/z.txt"), "deep");
}

// Flat, two entries come to one file: the first stays, a box names the path.
TEST_F(CliTest, FlatKeepsTheFirstOfTwoEntriesOfOneName) {
    // Without a central directory, both entries reduce to the same flat name under -j.
    write_archive(ArchiveBuilder().stored("a/r.txt", "first").stored("b/r.txt", "second"));

    const CliRun result = run({"--trace", "-j", "-d", "out", "a.zip"});

    EXPECT_EQ(result.status, 1);
    // The box names the second entry and the one path both entries would write.
    EXPECT_NE(result.out.find("BOX\tError\tError creating file: b\\r.txt (out\\r.txt written twice)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(read_text(work / "out/r.txt"), "first");
}

// -n keeps every file that stands, names it and counts it; -o replaces; the
// last of the two wins.
TEST_F(CliTest, NoOverwriteKeepsExistingFiles) {
    write_archive(ArchiveBuilder().stored("w.txt", "new").stored("d/x.txt", "x").central_directory());
    fs::create_directories(work / "out/d");
    std::ofstream(work / "out/w.txt") << "mine";

    // -n keeps the existing w.txt and still writes the new d/x.txt. Each kept file gets a line,
    // and a closing count follows.
    const CliRun kept = run({"-n", "-d", "out", "a.zip"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(read_text(work / "out/w.txt"), "mine");
    EXPECT_EQ(read_text(work / "out/d/x.txt"), "x");
    const std::vector<std::string> lines = kept.out_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Existing file kept: out\\w.txt"), lines.end()) << kept.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "1 existing file kept.");

    const CliRun again = run({"--no-overwrite", "-d", "out", "a.zip"});
    EXPECT_EQ(again.status, 0) << again.err;
    // After the first run both files exist, so both are kept, and the count switches to the
    // plural.
    EXPECT_EQ(again.out_lines().back(), "2 existing files kept.");

    // With -o and then -n, the later -n wins, so w.txt keeps its old content; -q keeps the output
    // empty.
    EXPECT_EQ(run({"-o", "-n", "-q", "-d", "out", "a.zip"}).out, "");
    EXPECT_EQ(read_text(work / "out/w.txt"), "mine");
    // With -n and then --overwrite, the replacement wins, and no "kept" line appears at all.
    const CliRun replaced = run({"-n", "--overwrite", "-d", "out", "a.zip"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(read_text(work / "out/w.txt"), "new");
    EXPECT_EQ(replaced.out.find("kept"), std::string::npos) << replaced.out;
}

TEST_F(CliTest, RelativeArchiveAndDestination) {
    write_archive(nested_archive());
    fs::create_directories(work / "sub");

    // The archive path and -d both resolve against the run's directory, and -d may follow the
    // archive.
    const CliRun result = run({"../a.zip", "-d", "out"}, {}, work / "sub");

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(listing(work / "sub"), (std::vector<std::string>{"out", "out/x", "out/x/w.txt", "out/x/y", "out/x/y/z.txt"}));
    EXPECT_EQ(read_text(work / "sub/out/x/y/z.txt"), "deep");
    EXPECT_EQ(read_text(work / "sub/out/x/w.txt"), "shallow");
}

// -d makes the destination's missing parents, as mkdir -p does; -t makes
// nothing; a parent that cannot be made ends the command before UNZIP.
TEST_F(CliTest, DestinationParentsAreMade) {
    write_archive(nested_archive());

    const CliRun made = run({"-d", "a/b/c", "a.zip"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(read_text(work / "a/b/c/x/y/z.txt"), "deep");

    // -t creates no part of its -d path.
    const CliRun tested = run({"-t", "-d", "t/u/v", "a.zip"});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_FALSE(fs::exists(work / "t"));

    std::ofstream(work / "file") << "in the way";
    // A regular file stands where a parent directory must go, so making the destination fails.
    const CliRun blocked = run({"-d", "file/b/c", "a.zip"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "");
    // The command stops before extraction: there is no title on standard output, only one line on
    // standard error, and the status is 1.
    EXPECT_EQ(blocked.err, "tambrix: cannot make file/b/c: Not a directory\n");
}

TEST_F(CliTest, FilesCarryTheirEntriesDatesUnlessNoDates) {
    // 2001-02-03 10:20:30 in the DOS format, read as local time (TZ=UTC here).
    const std::uint16_t dos_date = ((2001 - 1980) << 9) | (2 << 5) | 3;
    // DOS time keeps seconds in 2-second units, so 30 seconds is stored as 15.
    const std::uint16_t dos_time = (10 << 11) | (20 << 5) | (30 / 2);
    write_archive(ArchiveBuilder()
                      .entry(Entry{.name = "dated.txt", .data = to_bytes("d"), .mod_time = dos_time, .mod_date = dos_date})
                      .central_directory());
    std::tm stamp{};
    stamp.tm_year = 2001 - 1900;
    stamp.tm_mon = 1;
    stamp.tm_mday = 3;
    stamp.tm_hour = 10;
    stamp.tm_min = 20;
    stamp.tm_sec = 30;
    // timegm reads the fields as UTC. The child runs with TZ=UTC, so its local reading of the DOS
    // stamp gives the same instant.
    const std::time_t entry_time = timegm(&stamp);

    struct Case {
        std::vector<std::string> options;
        bool stamped;
    };
    const Case cases[] = {{{}, true}, {{"-T"}, false}, {{"--no-dates"}, false}};
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row));
        // Each row extracts into its own directory, so a file from an earlier row cannot decide
        // the result.
        const std::string destination = "out" + std::to_string(row++);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-d", destination, "a.zip"});
        const CliRun result = run(arguments, {"TZ=UTC"});
        ASSERT_EQ(result.status, 0) << result.err;
        struct stat info {};
        ASSERT_EQ(stat((work / destination / "dated.txt").c_str(), &info), 0);
        // The modification time must equal the entry's stamp exactly when dates are kept; with -T
        // or --no-dates it must differ.
        EXPECT_EQ(info.st_mtime == entry_time, c.stamped);
    }
}

TEST_F(CliTest, LanguageFromOptionOrEnvironment) {
    write_archive(ArchiveBuilder().stored("one.txt", "1").central_directory());
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> environment;
        std::string closing_title;
    };
    // An option beats the environment. LC_ALL beats LC_MESSAGES, which beats LANG, and an empty
    // LC_ALL is skipped. "C" or an unlisted language gives English. Numbers work as language
    // codes, attached or apart, and a locale's encoding or modifier suffix is ignored.
    const Case cases[] = {
        {{}, {}, "UnZip Done."},
        {{"-L", "fr"}, {}, "Décompactage achevé."},
        {{"--lang=de"}, {}, "Entpacken erledigt."},
        {{"-L", "4"}, {}, "Descompressço concluída."},
        {{"-L5"}, {}, "Descompresión concluída."},
        {{"-L", "en"}, {"LANG=fr_FR.UTF-8"}, "UnZip Done."},
        {{}, {"LANG=pt_BR.UTF-8"}, "Descompressço concluída."},
        {{}, {"LANG=es_ES@euro"}, "Descompresión concluída."},
        {{}, {"LC_MESSAGES=de_DE", "LANG=fr_FR"}, "Entpacken erledigt."},
        {{}, {"LC_ALL=C", "LC_MESSAGES=de_DE", "LANG=fr_FR"}, "UnZip Done."},
        {{}, {"LC_ALL=", "LANG=fr"}, "Décompactage achevé."},
        {{}, {"LANG=it_IT.UTF-8"}, "UnZip Done."},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--trace", "-d", "out", "a.zip"});
        const CliRun result = run(arguments, c.environment);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> lines = result.out_lines();
        ASSERT_GE(lines.size(), 2u);
        // The closing title is second to last, because the final line is the empty status.
        EXPECT_EQ(lines[lines.size() - 2], "TITLE\t" + c.closing_title);
    }
}

// An archive read from a pipe is kept once in a temporary file and extracted
// from there; nothing of it stays behind.
TEST_F(CliTest, ArchiveFromAPipe) {
    write_archive(nested_archive());
    const std::string archive = read_text(work / "a.zip");

    // The archive's bytes are fed as the child's standard input, read through /dev/stdin.
    const CliRun result = run({"--trace", "-d", "out", "/dev/stdin"}, {}, {}, &archive);

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The title names the path as given, not the temporary copy.
    EXPECT_EQ(result.out_lines().front(), "TITLE\tUnZipping->/dev/stdin");
    EXPECT_EQ(read_text(work / "out/x/y/z.txt"), "deep");
    EXPECT_EQ(read_text(work / "out/x/w.txt"), "shallow");
    // The temporary copy of the piped archive is removed after extraction.
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

}  // namespace
