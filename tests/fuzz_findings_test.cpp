// Inputs that once made the fuzz targets fail (tests/fixtures/fuzz), each
// extracted by a whole UNZIP call: the call returns, holds nothing
// afterwards (the test host checks files and memory blocks), makes nothing
// outside its destination and needs no memory the input does not justify.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> fuzz_findings() {
    std::vector<fs::path> inputs;
    for (const auto& item : fs::directory_iterator(fs::path(TAMBRIX_MODERN_FIXTURES_DIR).parent_path() / "fuzz"))
        inputs.push_back(item.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

bool inside(const std::string& path, const std::string& directory) {
    return path == directory ||
           (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
            path[directory.size()] == '/');
}

// The largest address space the process has had, in bytes. A block of
// gigabytes that is never touched costs no memory the system would miss, so
// only the address space shows that the call reached for it.
std::uint64_t peak_address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Far beyond what a call needs for the small inputs kept here.
constexpr std::uint64_t MOST_ADDRESS_SPACE_ADDED = 256u << 20;

using FuzzFindingsTest = testing_support::ExtractionTest;

TEST_F(FuzzFindingsTest, EveryInputIsExtractedWithinItsDestination) {
    const std::vector<fs::path> inputs = fuzz_findings();
    ASSERT_FALSE(inputs.empty());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].filename().string());
        const std::string destination = "out" + std::to_string(i);
        platform::test_hooks::reset();
        const std::uint64_t peak_before = peak_address_space();
        extract(inputs[i], {.destination = destination});
        EXPECT_LE(peak_address_space(), peak_before + MOST_ADDRESS_SPACE_ADDED) << "the call reached for gigabytes";
        for (const std::string& made : platform::test_hooks::created_paths())
            EXPECT_TRUE(inside(made, path(destination).string())) << "made outside the destination: " << made;
    }
    for (const auto& item : fs::directory_iterator(directory))
        EXPECT_EQ(item.path().filename().string().rfind("out", 0), 0u) << "made beside it: " << item.path();
}

}  // namespace
