// The sample archive in sample/: what its maker makes, one entry of every
// method, and every file extracted with the CRC-32 of the data it was made from.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "sample/sample_archive.h"
#include "support/test_host.h"
#include "tambrix.h"

namespace {

using SampleTest = testing_support::ExtractionTest;

TEST_F(SampleTest, CommittedArchiveIsWhatTheMakerMakes) {
    std::ifstream file(TAMBRIX_SAMPLE_PATH, std::ios::binary);
    ASSERT_TRUE(file) << TAMBRIX_SAMPLE_PATH;
    const tambrix_sample::Bytes committed{std::istreambuf_iterator<char>(file), {}};
    EXPECT_TRUE(committed == tambrix_sample::sample_archive())
        << "sample/tambrix-sample.zip is stale: build tambrix_make_sample and run it";
}

TEST_F(SampleTest, EveryMethodExtractsToTheDataItWasMadeFrom) {
    // What the archive itself records: every method, every reduction factor,
    // both implode dictionaries with and without a literal tree, a directory.
    struct Seen {
        std::set<std::pair<std::uint16_t, std::uint16_t>> methods;  // (method, implode flags)
        bool has_directory = false;
    } seen;
    tambrix_list(
        TAMBRIX_SAMPLE_PATH,
        [](const tambrix_entry* entry, void* context) {
            auto& found = *static_cast<Seen*>(context);
            found.methods.insert({entry->method, entry->method == 6 ? entry->flags & 0x06 : 0});
            if (std::string_view(entry->name).ends_with('/')) found.has_directory = true;
        },
        &seen);
    EXPECT_EQ(seen.methods, (decltype(seen.methods){{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0},
                                                    {6, 0}, {6, 2}, {6, 4}, {6, 6}, {8, 0}}));
    EXPECT_TRUE(seen.has_directory);

    const auto result = extract(TAMBRIX_SAMPLE_PATH);
    EXPECT_TRUE(result.boxes.empty());
    for (const tambrix_sample::SampleFile& file : tambrix_sample::sample_files()) {
        SCOPED_TRACE(file.name);
        if (file.name.ends_with('/')) {
            EXPECT_TRUE(std::filesystem::is_directory(path("out/" + file.name)));
            continue;
        }
        const testing_support::Bytes extracted = read("out/" + file.name);
        EXPECT_EQ(extracted.size(), file.data.size());
        EXPECT_EQ(testing_support::crc32_of(extracted), testing_support::crc32_of(file.data));
    }
}

}  // namespace
