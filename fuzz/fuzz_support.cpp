/*
 * Runs one fuzz input either through a single decoder or through the whole UNZIP call, inside a
 * scratch directory private to the process, and aborts when a check fails. run_decoder reads a
 * variant byte and a stated size from the first four bytes and writes the rest to entry.in. It
 * then points the shared extraction state at static buffers and two files, and calls the decoder
 * between platform::begin_call and end_call. run_unzip writes the data as jail/a.zip, extracts it
 * into jail/out and checks that it made nothing elsewhere. Both runs then check through the test
 * hooks that no file or memory block is still held.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "platform/host_services.h"
#include "platform/test_hooks.h"
#include "state/extraction_state.h"
#include "tambrix.h"

namespace fuzz_support {

namespace {

// std::abort ends the run as a crash, which libFuzzer reports together with the input that caused
// it.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

void write_whole_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream's state after the write covers both a failed open and a short write.
    if (!out) fail("cannot write " + path.string());
}

void check_nothing_held(const char* after) {
    if (platform::test_hooks::open_file_count() != 0) fail(std::string("a file left open after ") + after);
    if (platform::test_hooks::live_block_count() != 0) fail(std::string("a memory block left after ") + after);
}

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_directory(), ignored);
}

}  // namespace

const std::filesystem::path& scratch_directory() {
    // Built once per process on first use. The process id in the name keeps parallel fuzzing
    // processes apart, and remove_scratch is registered to delete the directory at normal exit.
    static const std::filesystem::path directory = [] {
        // Lower case only: the library lower-cases the paths it is given.
        // TAMBRIX_FUZZ_SCRATCH is where scripts/fuzz wants them, to remove
        // them afterwards: libFuzzer may end the process without running
        // exit handlers.
        const char* wanted = std::getenv("TAMBRIX_FUZZ_SCRATCH");
        std::filesystem::path base = wanted != nullptr && *wanted != '\0' ? std::filesystem::path(wanted)
                                     : std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                            : std::filesystem::temp_directory_path();
        std::filesystem::path made = base / ("tambrix-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        std::atexit(remove_scratch);
        return made;
    }();
    return directory;
}

void run_decoder(const DecoderRun& run, const std::uint8_t* data, std::size_t size) {
    using tambrix::state;
    if (size < 4) return;
    const std::uint8_t variant = data[0];
    // Only the low 20 bits come from the input: bytes 0x10, 0x00, 0x12 give 0x10 | 0x2 << 16 =
    // 131088, and the high nibble of data[3] is dropped.
    const std::uint32_t stated = data[1] | data[2] << 8 | (data[3] & 0x0Fu) << 16;
    const bool archive_cut = (variant & 0x80) != 0;
    const std::filesystem::path input = scratch_directory() / "entry.in";
    const std::filesystem::path output = scratch_directory() / "entry.out";
    write_whole_file(input, data + 4, size - 4);

    // Allocated once and reused by every run, so only the decoder's own allocations show in
    // live_block_count.
    static std::vector<std::uint8_t> work_area(tambrix::WORK_AREA_SIZE);
    static std::vector<std::uint8_t> input_buffer(tambrix::IO_BUFFER_SIZE);
    static std::vector<std::uint8_t> output_buffer(tambrix::IO_BUFFER_SIZE);
    platform::begin_call();
    state.work_area = work_area.data();
    state.input_buffer = input_buffer.data();
    state.output_buffer = output_buffer.data();
    state.output_next = state.output_buffer;
    state.output_fill = 0;
    state.archive_handle = platform::open_file_for_reading(input.c_str());
    state.output_handle = platform::create_file(output.c_str());
    if (state.archive_handle == platform::HFILE_ERROR || state.output_handle == platform::HFILE_ERROR)
        fail("cannot open the entry's files");

    // For example, variant 0x85 adds 1 to the method when add_variant is set, and gives flags
    // (0x85 & 3) << 1 = 2 when flags_from_variant is nonzero.
    state.header.method = static_cast<std::uint16_t>(run.method + (run.add_variant ? (variant & 3u) : 0u));
    state.header.flags = static_cast<std::uint16_t>(run.flags_from_variant != 0 ? (variant & 3u) << 1 : 0u);
    // With the variant's top bit set, the stated compressed size exceeds the file by 1000 bytes,
    // so reading reaches the file's end before the size runs out.
    const std::uint64_t compressed_size = size - 4 + (archive_cut ? 1000u : 0u);
    tambrix::begin_entry_input(compressed_size, stated, true);

    run.decoder();
    // Writes out the bytes the decoder left in the OutputBuffer before the output file is closed.
    tambrix::write_output_buffer();
    platform::close_file(state.archive_handle);
    platform::close_file(state.output_handle);
    platform::end_call();
    // Clears the pointers into the static buffers and resets the counts, so nothing from this run
    // is seen by the next one.
    state.work_area = state.input_buffer = state.output_buffer = state.output_next = state.input_next = nullptr;
    state.input_left = 0;
    state.output_fill = 0;

    check_nothing_held("a decoder");
    if (run.check_size && state.output_size > stated)
        fail(std::to_string(state.output_size) + " bytes out for a stated size of " + std::to_string(stated));
}

namespace {

void ignore_box(const char*, const char*, void*) {}

// Whether path lies inside directory (both as the system spells them).
bool inside(const std::string& path, const std::string& directory) {
    // A '/' must follow the prefix, so "/s/jail/out2/f" does not count as inside "/s/jail/out".
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

void expect_only(const std::filesystem::path& directory, const std::vector<std::string>& names) {
    for (const auto& item : std::filesystem::directory_iterator(directory)) {
        const std::string name = item.path().filename().string();
        bool expected = false;
        for (const std::string& allowed : names) expected = expected || name == allowed;
        if (!expected) fail("made outside the destination: " + item.path().string());
    }
}

}  // namespace

void run_unzip(const std::uint8_t* data, std::size_t size) {
    // The call sees only jail/; anything it makes beside out/ has escaped.
    const std::filesystem::path jail = scratch_directory() / "jail";
    const std::filesystem::path archive = jail / "a.zip";
    const std::filesystem::path destination = jail / "out";
    std::filesystem::create_directories(jail);
    write_whole_file(archive, data, size);

    platform::test_hooks::reset();
    tambrix_set_message_box_handler(ignore_box, nullptr);
    const tambrix_window title = tambrix_create_window();
    const tambrix_window status = tambrix_create_window();
    UNZIP(archive.c_str(), destination.c_str(), 1, 0, 1, 1, title, status, 1);
    tambrix_destroy_window(title);
    tambrix_destroy_window(status);

    check_nothing_held("UNZIP");
    // Each path the library reports as created must be the destination itself or lie under it.
    for (const std::string& made : platform::test_hooks::created_paths()) {
        if (made != destination.string() && !inside(made, destination.string()))
            fail("made outside the destination: " + made);
    }
    // The actual directory listings are checked as well: only these names may appear there.
    expect_only(scratch_directory(), {"jail", "entry.in", "entry.out"});
    expect_only(jail, {"a.zip", "out"});

    // Files the call left read-only must not stop the next one.
    std::error_code ignored;
    // Adds owner permissions to every item so that remove_all can delete it. Errors are ignored,
    // so a missing destination or a failed change does not abort the run.
    if (std::filesystem::exists(destination)) {
        for (const auto& item : std::filesystem::recursive_directory_iterator(destination, ignored)) {
            std::filesystem::permissions(item.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(destination, ignored);
}

}  // namespace fuzz_support
