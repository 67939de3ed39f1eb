// Real archives made by other archivers: every entry of a method the library
// decodes must come out with the size and CRC-32 the manifest gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/archive.h"
#include "support/test_host.h"

namespace {

using testing_support::ExtractionTest;

struct ManifestRow {
    std::string archive;
    std::string name;  // the stored bytes, %XX decoded
    std::uint16_t method = 0;
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    std::string expect;
};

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
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 9) continue;
        rows.push_back(ManifestRow{fields[0], decode_percent(fields[2]), static_cast<std::uint16_t>(std::stoul(fields[3])),
                                   static_cast<std::uint32_t>(std::stoul(fields[6])),
                                   static_cast<std::uint32_t>(std::stoul(fields[7], nullptr, 16)), fields[8]});
    }
    return rows;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

using CorpusTest = ExtractionTest;

TEST_F(CorpusTest, EveryDecodedEntryHasItsSizeAndCrc) {
    const std::filesystem::path corpus = TAMBRIX_CORPUS_DIR;
    if (!std::filesystem::exists(corpus / "MANIFEST.tsv")) {
        GTEST_SKIP() << "no corpus beside the project (" << corpus << "): nothing to check";
    }
    std::vector<ManifestRow> rows = read_manifest(corpus / "MANIFEST.tsv");
    ASSERT_FALSE(rows.empty());

    std::map<std::string, std::vector<const ManifestRow*>> by_archive;
    for (const ManifestRow& row : rows) by_archive[row.archive].push_back(&row);

    std::map<std::uint16_t, int> checked, skipped;
    for (const auto& [archive, entries] : by_archive) {
        testing_support::CallOptions options;
        options.destination = "x-" + lower_ascii(archive);
        extract(corpus / archive, options);
        std::filesystem::path destination = path(options.destination);

        // Only the last entry of a path (compared as the file system will) stands.
        std::map<std::string, const ManifestRow*> last_by_path;
        for (const ManifestRow* row : entries) last_by_path[lower_ascii(row->name)] = row;

        for (const ManifestRow* row : entries) {
            std::filesystem::path file = destination / row->name;
            if (row->expect == "dir") {
                bool has_files = std::any_of(entries.begin(), entries.end(), [&](const ManifestRow* other) {
                    return other->expect != "dir" && other->name.rfind(row->name, 0) == 0;
                });
                if (!has_files) {
                    EXPECT_FALSE(std::filesystem::exists(file)) << archive << ": " << row->name;
                }
                continue;
            }
            if (row->expect != "crc") continue;
            if (tambrix::find_method_row(row->method) == nullptr) {
                ++skipped[row->method];
                continue;
            }
            if (last_by_path[lower_ascii(row->name)] != row) continue;
            ++checked[row->method];
            std::ifstream in(file, std::ios::binary);
            ASSERT_TRUE(in.good()) << archive << ": " << row->name << " was not extracted";
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
            EXPECT_EQ(data.size(), row->size) << archive << ": " << row->name << " (method " << row->method << ")";
            EXPECT_EQ(crc, row->crc) << archive << ": " << row->name << " (method " << row->method << ")";
        }
        std::filesystem::remove_all(destination);
    }
    for (const auto& [method, count] : checked) std::cout << "[ corpus   ] method " << method << ": " << count << " entries checked\n";
    for (const auto& [method, count] : skipped) std::cout << "[ corpus   ] method " << method << ": " << count << " entries skipped (not decoded)\n";
}

}  // namespace
