// Entries whose headers promise more than their data holds, or whose data
// holds more than their headers say: no method invents output past the end
// of its data, and none yields more than the entry's stated size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/method_samples.h"
#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Box;
using testing_support::Bytes;
using testing_support::Entry;
using testing_support::MethodSample;

// Bits that pad a reduced stream's last byte may still read as up to three
// bytes coded in two bits each; every other encoder's padding reads as none.
std::size_t padding_slack(const MethodSample& sample) {
    return sample.method >= 2 && sample.method <= 5 ? 3 : 0;
}

bool starts_with(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

using HostileEntryTest = testing_support::ExtractionTest;

// A few hundred bytes of data under a header that claims far more: the file
// holds what the data decodes to, the entry is reported, and the walk goes on.
TEST_F(HostileEntryTest, ClaimedSizeFarBeyondTheData) {
    const Bytes data = testing_support::mixed_sample(3000, 1);
    for (const MethodSample& sample : testing_support::every_method(data)) {
        if (sample.method == 0) continue;  // a stored entry's data is its size
        for (std::uint32_t claimed : {3000u + 1000u, 8u << 20, 0x80000000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(sample.name + ", claimed " + std::to_string(claimed));
            Entry entry = testing_support::sample_entry(sample, "x.bin", data);
            entry.uncompressed_size = claimed;
            std::filesystem::remove_all(path("out"));
            auto result = extract(write_archive(ArchiveBuilder().entry(entry).stored("after.txt", "after").central_directory()));
            Bytes out = read("out/x.bin");
            EXPECT_TRUE(starts_with(out, data)) << out.size() << " bytes";
            EXPECT_LE(out.size(), data.size() + padding_slack(sample));
            EXPECT_EQ(result.boxes, (std::vector<Box>{{"Error", "CRC error in file: x.bin"}}));
            EXPECT_EQ(read("out/after.txt"), testing_support::to_bytes("after"));
        }
    }
}

// Data cut short, the header's compressed size cut with it or left as it
// was (the archive then ends inside the data): what comes out is a part of
// the entry's start, never anything else.
TEST_F(HostileEntryTest, DataCutShortYieldsOnlyWhatItHolds) {
    const std::string CUT_ARCHIVE = "ZIP file damaged: no usable central directory (the archive may be cut short)";
    const Bytes data = testing_support::mixed_sample(50000, 2);
    for (const MethodSample& sample : testing_support::every_method(data)) {
        for (bool archive_cut : {false, true}) {
            for (std::size_t keep : {std::size_t{0}, std::size_t{1}, sample.compressed.size() / 3,
                                     sample.compressed.size() - 2}) {
                SCOPED_TRACE(sample.name + ", first " + std::to_string(keep) + " bytes" +
                             (archive_cut ? ", archive cut" : ""));
                Entry entry = testing_support::sample_entry(sample, "x.bin", data);
                entry.data.resize(keep);
                ArchiveBuilder archive;
                if (archive_cut) {
                    entry.compressed_size = static_cast<std::uint32_t>(sample.compressed.size());
                    archive.entry(entry);
                } else {
                    archive.entry(entry).stored("after.txt", "after").central_directory();
                }
                std::filesystem::remove_all(path("out"));
                auto result = extract(write_archive(archive));
                Bytes out = read("out/x.bin");
                // The last bytes of a stream may hold only its end marker:
                // stopping at the stated size then gives the whole entry,
                // and its CRC says so.
                // An archive that ends inside the data is cut, and says so last.
                if (archive_cut) {
                    ASSERT_FALSE(result.boxes.empty());
                    EXPECT_EQ(result.boxes.back().text, CUT_ARCHIVE);
                    result.boxes.pop_back();
                }
                if (out == data && keep + 2 >= sample.compressed.size()) {
                    EXPECT_TRUE(result.boxes.empty());
                    continue;
                }
                EXPECT_LT(out.size(), data.size());
                EXPECT_TRUE(starts_with(data, out)) << out.size() << " bytes";
                ASSERT_EQ(result.boxes.size(), 1u);
                // Inflate tells a stream that breaks off from one that is
                // merely short; either way the entry after it is reached.
                if (sample.method != 8 || result.boxes[0].text != "FATAL Error with file: x.bin") {
                    EXPECT_EQ(result.boxes[0].text, "CRC error in file: x.bin");
                }
                if (!archive_cut) {
                    EXPECT_EQ(read("out/after.txt"), testing_support::to_bytes("after"));
                }
            }
        }
    }
}

// Data that decodes to more than the stated size: the file stops at that
// size. The CRC-32 is the stated part's, so the entry is what it says.
TEST_F(HostileEntryTest, OutputStopsAtTheStatedSize) {
    const Bytes data = testing_support::mixed_sample(40000, 3);
    for (const MethodSample& sample : testing_support::every_method(data)) {
        if (sample.method == 8) continue;
        for (std::size_t stated : {std::size_t{0}, std::size_t{1}, std::size_t{777}, std::size_t{32769},
                                   data.size() - 1}) {
            SCOPED_TRACE(sample.name + ", stated " + std::to_string(stated));
            const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(stated));
            Entry entry = testing_support::sample_entry(sample, "x.bin", part);
            std::filesystem::remove_all(path("out"));
            auto result = extract(write_archive(ArchiveBuilder().entry(entry).stored("after.txt", "after").central_directory()));
            EXPECT_TRUE(read("out/x.bin") == part) << read("out/x.bin").size() << " bytes";
            EXPECT_TRUE(result.boxes.empty());
            EXPECT_EQ(read("out/after.txt"), testing_support::to_bytes("after"));
        }
    }
}

}  // namespace
