// A whole UNZIP call over 20 stored entries each 1900 directories deep
// (about 154 KB of archive): the entries share their directories, or each
// has its own. A deep path should cost in proportion to its length. peak_MB
// is the process's peak resident memory so far: run the benchmark alone
// (--benchmark_filter=DeepPaths) to read it for this call.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tambrix.h"

namespace {

using bench_support::Bytes;
using bench_support::put16;
using bench_support::put32;

// A stored archive with its central directory.
Bytes stored_archive(const std::vector<std::string>& names) {
    Bytes archive;
    Bytes directory;
    for (const std::string& name : names) {
        const Bytes data(name.end() - 4, name.end());
        const std::uint32_t crc = bench_support::crc32_of(data);
        const auto offset = static_cast<std::uint32_t>(archive.size());
        put32(archive, 0x04034B50);
        put16(archive, 10), put16(archive, 0), put16(archive, 0), put16(archive, 0), put16(archive, 0x21);
        put32(archive, crc), put32(archive, 4), put32(archive, 4);
        put16(archive, static_cast<std::uint32_t>(name.size())), put16(archive, 0);
        archive.insert(archive.end(), name.begin(), name.end());
        archive.insert(archive.end(), data.begin(), data.end());
        put32(directory, 0x02014B50);
        put16(directory, 10), put16(directory, 10), put16(directory, 0), put16(directory, 0), put16(directory, 0),
            put16(directory, 0x21);
        put32(directory, crc), put32(directory, 4), put32(directory, 4);
        put16(directory, static_cast<std::uint32_t>(name.size()));
        for (int i = 0; i < 4; ++i) put16(directory, 0);
        put32(directory, 0), put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive.insert(archive.end(), directory.begin(), directory.end());
    put32(archive, 0x06054B50);
    put16(archive, 0), put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(names.size())), put16(archive, static_cast<std::uint32_t>(names.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size())), put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}

// Removes what is below the directory open as descriptor, one name at a
// time: removing a deep tree by whole paths would cost as much as the old
// way of making it.
void remove_below(int descriptor) {
    const int own = openat(descriptor, ".", O_RDONLY | O_DIRECTORY);
    DIR* stream = fdopendir(own);
    if (stream == nullptr) return;
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_DIR) {
            const int child = openat(descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            remove_below(child);
            close(child);
            unlinkat(descriptor, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(descriptor, name.c_str(), 0);
        }
    }
    closedir(stream);
}

void BM_DeepPaths(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    std::string deep;
    for (int i = 0; i < 1899; ++i) deep += "d/";
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string first = shared ? "d/" : std::string(1, static_cast<char>('a' + i)) + "/";
        names.push_back(first + deep + "f" + std::to_string(100 + i));
    }
    const Bytes archive = stored_archive(names);

    std::string pattern = (std::filesystem::temp_directory_path() / "tambrix-deep-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::filesystem::path directory = pattern;
    const std::string archive_path = (directory / "deep.zip").string();
    std::ofstream(archive_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    const std::string destination = (directory / "out").string();
    for (auto _ : state) {
        UNZIP(archive_path.c_str(), destination.c_str(), 1, 0, 0, 1, 0, 0, 1);
        state.PauseTiming();
        const int out = open(destination.c_str(), O_RDONLY | O_DIRECTORY);
        remove_below(out);
        close(out);
        state.ResumeTiming();
    }
    const int top = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    remove_below(top);
    close(top);
    std::filesystem::remove(directory);
    state.counters["archive_KB"] = static_cast<double>(archive.size()) / 1e3;
    state.counters["peak_MB"] = static_cast<double>(bench_support::peak_resident_bytes()) / 1e6;
}

BENCHMARK(BM_DeepPaths)->ArgName("shared")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
