// Writes the archives that whole-command timings run on, one per old method
// and one deflated twin:
//   imploded.zip  1752 entries, about 63 MB, the four configurations in turn
//   shrunk.zip    120 entries, about 40 MB
//   reduced.zip   120 entries, about 40 MB, factors 1 to 4 in turn
//   deflated.zip  the entries of reduced.zip, deflated by zlib at level 6
// Every entry is a piece of the benchmarks' mix with a seed of its own, so
// the same command always writes the same archives. For example:
//   build/make_method_archives /tmp/methods
//   hyperfine -w1 -p 'rm -rf /tmp/out' 'build/tambrix -q -y -d /tmp/out /tmp/methods/imploded.zip'
//       '7zz x -y -bd -o/tmp/out /tmp/methods/imploded.zip'
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "encoders/implode_encoder.h"
#include "encoders/reduce_encoder.h"
#include "encoders/shrink_encoder.h"
#include "support/archive_builder.h"

namespace {

using testing_support::ArchiveBuilder;
using testing_support::Bytes;
using testing_support::Entry;

struct Piece {
    std::string name;
    Bytes data;
};

// count pieces whose sizes spread evenly from half to one and a half times
// the mean, each of the mix made with its own seed.
std::vector<Piece> make_pieces(const char* stem, std::size_t count, std::size_t mean_size, std::uint32_t first_seed) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = mean_size / 2 + mean_size * (i * 7919 % count) / count;
        char name[64];
        std::snprintf(name, sizeof name, "%s/%04zu.dat", stem, i);
        pieces.push_back({name, bench_support::make_mixed_data(size, first_seed + static_cast<std::uint32_t>(i))});
    }
    return pieces;
}

Entry entry_of(const Piece& piece, std::uint16_t method, std::uint16_t flags, Bytes compressed) {
    Entry entry;
    entry.name = piece.name;
    entry.method = method;
    entry.flags = flags;
    entry.data = std::move(compressed);
    entry.crc32 = testing_support::crc32_of(piece.data);
    entry.uncompressed_size = static_cast<std::uint32_t>(piece.data.size());
    return entry;
}

void finish(ArchiveBuilder& builder, const std::filesystem::path& path, std::size_t entries, std::size_t bytes) {
    builder.central_directory();
    builder.write(path);
    std::printf("%s: %zu entries, %.1f MB of data, %.1f MB archive\n", path.c_str(), entries,
                static_cast<double>(bytes) / 1e6, static_cast<double>(builder.bytes.size()) / 1e6);
}

std::size_t total_size(const std::vector<Piece>& pieces) {
    std::size_t total = 0;
    for (const Piece& piece : pieces) total += piece.data.size();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);

    {
        std::vector<Piece> pieces = make_pieces("imploded", 1752, 36000, 1000);
        ArchiveBuilder builder;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            implode_encoder::Config config = implode_encoder::ALL_CONFIGS[i % 4];
            builder.entry(entry_of(pieces[i], 6, implode_encoder::general_purpose_flags(config),
                                   implode_encoder::implode(pieces[i].data, config)));
        }
        finish(builder, directory / "imploded.zip", pieces.size(), total_size(pieces));
    }
    {
        std::vector<Piece> pieces = make_pieces("shrunk", 120, 333000, 5000);
        ArchiveBuilder builder;
        for (const Piece& piece : pieces) builder.entry(entry_of(piece, 1, 0, testing_support::shrink(piece.data).data));
        finish(builder, directory / "shrunk.zip", pieces.size(), total_size(pieces));
    }
    {
        std::vector<Piece> pieces = make_pieces("reduced", 120, 333000, 9000);
        ArchiveBuilder reduced;
        ArchiveBuilder deflated;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            int factor = static_cast<int>(i % 4) + 1;
            reduced.entry(entry_of(pieces[i], static_cast<std::uint16_t>(factor + 1), 0,
                                   reduce_encoder::reduce(pieces[i].data, factor)));
            deflated.entry(entry_of(pieces[i], 8, 0, testing_support::raw_deflate(pieces[i].data)));
        }
        finish(reduced, directory / "reduced.zip", pieces.size(), total_size(pieces));
        finish(deflated, directory / "deflated.zip", pieces.size(), total_size(pieces));
    }
    return EXIT_SUCCESS;
}
