// tambrix_make_sample PATH: writes the sample archive to PATH.
#include <cstdio>

#include "sample/sample_archive.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tambrix_make_sample PATH\n");
        // Exit code 2 marks wrong usage; 1 marks a file that could not be opened or written.
        return 2;
    }
    const tambrix_sample::Bytes archive = tambrix_sample::sample_archive();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // The close is checked as well as the count, since fclose can fail while flushing buffered
    // bytes.
    const bool written = std::fwrite(archive.data(), 1, archive.size(), file) == archive.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
