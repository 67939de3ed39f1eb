// Real archives made by other archivers: every entry of a method the library
// decodes must come out with the size and CRC-32 the manifest gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <iconv.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "archive/archive.h"
#include "support/test_host.h"

namespace {

using testing_support::ExtractionTest;

// One row of the tab-separated manifest: columns 0, 2, 3, 4, 6, 7 and 8 fill it, while columns 1
// and 5 are read past. The method and size are decimal, and the flags and CRC are hex. The expect
// field is one of "dir", "encrypted", "unknown" or "crc", and anything else fails the test.
struct ManifestRow {
    std::string archive;
    std::string name;  // the stored bytes, %XX decoded
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    std::string expect;
};

// Each %XX becomes the byte with that hex value, so "a%2Fb" gives "a/b". A '%' without two
// characters after it is copied as it stands.
std::string decode_percent(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<ManifestRow> read_manifest(const std::filesystem::path& file) {
    std::vector<ManifestRow> rows;
    std::ifstream in(file);
    std::string line;
    // The first line holds column names and is dropped before the loop, so a manifest with only
    // that line yields no rows.
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // Lines with fewer than nine tab-separated fields, blank ones included, are skipped rather
        // than read.
        if (fields.size() < 9) continue;
        rows.push_back(ManifestRow{fields[0], decode_percent(fields[2]), static_cast<std::uint16_t>(std::stoul(fields[3])),
                                   static_cast<std::uint16_t>(std::stoul(fields[4], nullptr, 16)),
                                   static_cast<std::uint32_t>(std::stoul(fields[6])),
                                   static_cast<std::uint32_t>(std::stoul(fields[7], nullptr, 16)), fields[8]});
    }
    return rows;
}

// Converts text between two character sets with the C library's iconv;
// nothing when it is not valid in the first.
std::optional<std::string> convert(const std::string& text, const char* from, const char* to) {
    iconv_t converter = iconv_open(to, from);
    std::string in = text;
    // Room for four output bytes per input byte, plus four more. iconv returns -1 on an invalid
    // input sequence, and that becomes nullopt.
    std::string out(text.size() * 4 + 4, '\0');
    char* in_next = in.data();
    char* out_next = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    std::size_t result = iconv(converter, &in_next, &in_left, &out_next, &out_left);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

// The file name a stored name becomes: a name without the UTF-8 flag that
// is not UTF-8 already is in the DOS code page.
std::string file_name_of(const ManifestRow& row) {
    // Converting UTF-8 to itself only checks that the bytes are valid UTF-8. A name that fails
    // that check and lacks the flag is decoded from CP437.
    if ((row.flags & 0x0800) != 0 || convert(row.name, "UTF-8", "UTF-8")) return row.name;
    return convert(row.name, "CP437", "UTF-8").value();
}

// Only A to Z are folded, so the bytes of multi-byte UTF-8 names pass through unchanged. Two names
// are then compared the way a case-insensitive file system compares them.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

using CorpusTest = ExtractionTest;

// Every entry the walk reaches comes out with its manifest's size and CRC,
// or is reported as the manifest says; nothing else is reported.
TEST_F(CorpusTest, EveryEntryIsExactOrReported) {
    const std::filesystem::path corpus = TAMBRIX_CORPUS_DIR;
    if (!std::filesystem::exists(corpus / "MANIFEST.tsv")) {
        GTEST_SKIP() << "no corpus beside the project (" << corpus << "): nothing to check";
    }
    std::vector<ManifestRow> rows = read_manifest(corpus / "MANIFEST.tsv");
    ASSERT_FALSE(rows.empty());

    // Pointers into rows stay valid because rows is not changed after this point. Entries keep
    // their manifest order within each archive.
    std::map<std::string, std::vector<const ManifestRow*>> by_archive;
    for (const ManifestRow& row : rows) by_archive[row.archive].push_back(&row);

    // Counts the entries whose size and CRC were checked, per method, and prints them at the end.
    std::map<std::uint16_t, int> checked;
    for (const auto& [archive, entries] : by_archive) {
        testing_support::CallOptions options;
        options.destination = "x-" + lower_ascii(archive);
        testing_support::CallResult result = extract(corpus / archive, options);
        std::filesystem::path destination = path(options.destination);

        // Only the last entry of a path (compared as the file system will) stands.
        std::map<std::string, const ManifestRow*> last_by_path;
        // A later row overwrites an earlier one, so "A.TXT" followed by "a.txt" leaves only the
        // "a.txt" row under the key "a.txt".
        for (const ManifestRow* row : entries) last_by_path[lower_ascii(file_name_of(*row))] = row;

        std::vector<testing_support::Box> expected_boxes;
        for (const ManifestRow* row : entries) {
            std::string name = file_name_of(*row);
            std::filesystem::path file = destination / name;
            if (row->expect == "dir") {
                // A directory entry is a prefix of any file stored inside it. Only a directory
                // with no files under it must be absent, because extracting its files creates it.
                bool has_files = std::any_of(entries.begin(), entries.end(), [&](const ManifestRow* other) {
                    return other->expect != "dir" && other->name.rfind(row->name, 0) == 0;
                });
                if (!has_files) {
                    EXPECT_FALSE(std::filesystem::exists(file)) << archive << ": " << row->name;
                }
                continue;
            }
            if (row->expect == "encrypted" || row->expect == "unknown") {
                std::string shown = name;
                // The message shows the path with backslashes, so "d/x.bin" appears as "d\x.bin".
                std::replace(shown.begin(), shown.end(), '/', '\\');
                expected_boxes.push_back({"Error", row->expect == "encrypted"
                                                       ? "Encrypted file skipped: " + shown
                                                       : "Unknown compression method: " + std::to_string(row->method) + " (" +
                                                             shown + ")"});
                // An earlier entry under the same path may be extracted by a later one, so absence
                // is checked only when this row is the last for its path.
                if (last_by_path[lower_ascii(name)] == row) {
                    EXPECT_FALSE(std::filesystem::exists(file)) << archive << ": " << row->name;
                }
                continue;
            }
            ASSERT_EQ(row->expect, "crc") << archive << ": " << row->name;
            // An earlier duplicate is overwritten by the last entry of its path, so only that last
            // entry's size and CRC are checked.
            if (last_by_path[lower_ascii(name)] != row) continue;
            ++checked[row->method];
            std::ifstream in(file, std::ios::binary);
            ASSERT_TRUE(in.good()) << archive << ": " << row->name << " was not extracted";
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A zlib crc32 seeded with 0 gives the plain CRC-32 that the manifest records.
            auto crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
            EXPECT_EQ(data.size(), row->size) << archive << ": " << row->name << " (method " << row->method << ")";
            EXPECT_EQ(crc, row->crc) << archive << ": " << row->name << " (method " << row->method << ")";
        }
        // The comparison is in order, so the boxes must come in the archive's manifest order.
        EXPECT_EQ(result.boxes, expected_boxes) << archive;
        // Removed after each archive, so the next archive's files never meet this one's.
        std::filesystem::remove_all(destination);
    }
    for (const auto& [method, count] : checked) std::cout << "[ corpus   ] method " << method << ": " << count << " entries checked\n";
}

}  // namespace
