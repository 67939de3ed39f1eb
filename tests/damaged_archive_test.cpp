// Damaged archives of every method: each archive cut at every point of its
// first kilobytes and at seeded points beyond, and seeded bytes flipped in
// its headers and data. Every case must end, make nothing outside its
// destination, hold no file or memory block afterwards, and never pass
// without a message box while a file differs from its entry's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "support/method_samples.h"
#include "support/test_host.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Bytes;
using testing_support::MethodSample;

const Bytes TAIL = testing_support::to_bytes("the entry after the damaged one\n");

struct SweepArchive {
    std::string name;
    Bytes bytes;
    std::size_t data_start;  // where the first entry's data begins
    std::size_t data_end;
};

// One entry of the method, a stored entry after it, and the central directory.
SweepArchive archive_of(const MethodSample& sample, const Bytes& data) {
    ArchiveBuilder archive;
    archive.entry(testing_support::sample_entry(sample, "x.bin", data));
    const std::size_t data_end = archive.bytes.size();
    archive.stored("tail.txt", std::string(TAIL.begin(), TAIL.end())).central_directory();
    return {sample.name, archive.bytes, 30 + 5, data_end};
}

class DamagedArchiveTest : public testing_support::ExtractionTest {
protected:
    // Extracts one damaged archive and checks what every case must hold.
    void extract_damaged(const Bytes& damaged, const Bytes& data) {
        platform::test_hooks::reset();
        std::filesystem::remove_all(path("out"));
        // A new file each time: overwriting one in place makes some file
        // systems flush it to disk, thousands of times over.
        std::filesystem::remove(path("a.zip"));
        ArchiveBuilder archive;
        archive.raw(damaged);
        // extract checks that no file and no block is held afterwards.
        testing_support::CallResult result = extract(write_archive(archive));

        const std::string destination = path("out").string();
        for (const std::string& made : platform::test_hooks::created_paths()) {
            EXPECT_TRUE(made == destination || made.rfind(destination + "/", 0) == 0) << "made " << made;
        }
        for (const auto& item : std::filesystem::directory_iterator(directory)) {
            const std::string name = item.path().filename().string();
            EXPECT_TRUE(name == "a.zip" || name == "out") << "made " << name;
        }
        if (!result.boxes.empty() || !std::filesystem::exists(path("out"))) return;
        // Nothing reported: every file written is one of the entries' data.
        for (const auto& item : std::filesystem::recursive_directory_iterator(path("out"))) {
            if (!item.is_regular_file()) continue;
            Bytes written = read(std::filesystem::relative(item.path(), directory).string());
            EXPECT_TRUE(written == data || written == TAIL)
                << item.path().filename() << " (" << written.size() << " bytes) passed without a report";
        }
    }
};

// Large enough for matches, repeats, several codes and a second deflate
// block's worth of variety, small enough to cut everywhere.
const Bytes SWEEP_DATA = testing_support::mixed_sample(700, 17);

TEST_F(DamagedArchiveTest, CutAtEveryPointOfTheFirstKilobytesAndBeyond) {
    const std::size_t every_point_up_to = 1500;
    for (const MethodSample& sample : testing_support::every_method(SWEEP_DATA)) {
        const SweepArchive sweep = archive_of(sample, SWEEP_DATA);
        std::vector<std::size_t> cuts;
        for (std::size_t cut = 0; cut < std::min(sweep.bytes.size(), every_point_up_to); ++cut) cuts.push_back(cut);
        std::mt19937 random(static_cast<unsigned>(sweep.bytes.size()));
        for (int i = 0; i < 40 && sweep.bytes.size() > every_point_up_to; ++i)
            cuts.push_back(every_point_up_to + random() % (sweep.bytes.size() - every_point_up_to));
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(sweep.name + ", cut at " + std::to_string(cut) + " of " + std::to_string(sweep.bytes.size()));
            extract_damaged(Bytes(sweep.bytes.begin(), sweep.bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                            SWEEP_DATA);
            if (HasFailure()) return;
        }
    }
}

TEST_F(DamagedArchiveTest, SeededByteFlipsInHeadersAndData) {
    for (const MethodSample& sample : testing_support::every_method(SWEEP_DATA)) {
        const SweepArchive sweep = archive_of(sample, SWEEP_DATA);
        std::mt19937 random(static_cast<unsigned>(sample.method * 31 + sample.flags));
        for (int i = 0; i < 300; ++i) {
            Bytes damaged = sweep.bytes;
            // A third in the first local header, a third in the entry's data,
            // a third anywhere; one to three bytes each time.
            const int flips = 1 + static_cast<int>(random() % 3);
            std::string where;
            for (int f = 0; f < flips; ++f) {
                std::size_t at;
                switch (i % 3) {
                    case 0: at = random() % sweep.data_start; break;
                    case 1: at = sweep.data_start + random() % (sweep.data_end - sweep.data_start); break;
                    default: at = random() % damaged.size();
                }
                const auto bits =
                    static_cast<std::uint32_t>(random() % 2 != 0 ? 1u << (random() % 8) : 1 + random() % 255);
                const auto mask = static_cast<std::uint8_t>(bits);
                damaged[at] ^= mask;
                where += " " + std::to_string(at) + "^" + std::to_string(mask);
            }
            SCOPED_TRACE(sweep.name + ", flipped" + where);
            extract_damaged(damaged, SWEEP_DATA);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
