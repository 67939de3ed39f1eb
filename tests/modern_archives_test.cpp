// Archives made by today's tools (tests/fixtures/modern, made by
// make_modern_archives.sh): every file comes out with the CRC-32 and size
// EXPECTED.tsv gives, every entry that cannot be extracted gets its box, and
// nothing else is written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Box;

struct ExpectedEntry {
    std::string name;  // as the archive has it, '/' between directories
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string box;  // the box this entry gets instead of a file, or nothing
};

// The rows of EXPECTED.tsv by archive, each archive's rows in the order of its entries.
const std::map<std::string, std::vector<ExpectedEntry>>& expected_archives() {
    static const std::map<std::string, std::vector<ExpectedEntry>> archives = [] {
        std::map<std::string, std::vector<ExpectedEntry>> rows;
        std::ifstream in(fs::path(TAMBRIX_MODERN_FIXTURES_DIR) / "EXPECTED.tsv");
        std::string line;
        std::getline(in, line);  // column names
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::vector<std::string> fields;
            std::stringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            fields.resize(5);
            ExpectedEntry entry{fields[1], 0, 0, fields[4]};
            if (entry.box.empty()) {
                entry.crc = static_cast<std::uint32_t>(std::stoul(fields[2], nullptr, 16));
                entry.size = std::stoull(fields[3]);
            }
            rows[fields[0]].push_back(entry);
        }
        return rows;
    }();
    return archives;
}

std::vector<std::string> archive_names() {
    std::vector<std::string> names;
    for (const auto& [archive, entries] : expected_archives()) names.push_back(archive);
    return names;
}

std::uint32_t crc32_of_file(const fs::path& file, std::uint64_t& size) {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size = data.size();
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class ModernArchiveTest : public testing_support::ExtractionTest,
                          public ::testing::WithParamInterface<std::string> {};

TEST_P(ModernArchiveTest, EveryFileIsExactAndEveryRefusalReported) {
    const std::string& archive = GetParam();
    const std::vector<ExpectedEntry>& entries = expected_archives().at(archive);
    auto result = extract(fs::path(TAMBRIX_MODERN_FIXTURES_DIR) / archive);
    const fs::path out = path("out");

    std::vector<Box> expected_boxes;
    std::set<fs::path> expected_files;
    for (const ExpectedEntry& entry : entries) {
        if (!entry.box.empty()) {
            expected_boxes.push_back({"Error", entry.box});
            continue;
        }
        const fs::path file = out / entry.name;
        expected_files.insert(file);
        ASSERT_TRUE(fs::is_regular_file(file)) << entry.name << " was not extracted";
        std::uint64_t size = 0;
        EXPECT_EQ(crc32_of_file(file, size), entry.crc) << entry.name;
        EXPECT_EQ(size, entry.size) << entry.name;
    }
    EXPECT_EQ(result.boxes, expected_boxes);

    // Nothing else: no other file, and no directory that holds none of them.
    if (!fs::exists(out)) return;
    for (const fs::directory_entry& found : fs::recursive_directory_iterator(out)) {
        if (found.is_directory()) {
            bool holds_one = std::any_of(expected_files.begin(), expected_files.end(), [&](const fs::path& file) {
                return file.string().rfind(found.path().string() + "/", 0) == 0;
            });
            EXPECT_TRUE(holds_one) << "an empty directory was made: " << found.path();
        } else {
            EXPECT_TRUE(expected_files.count(found.path()) == 1) << "not expected: " << found.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ModernArchiveTest, ::testing::ValuesIn(archive_names()),
                         [](const ::testing::TestParamInfo<std::string>& archive) {
                             std::string name = archive.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
