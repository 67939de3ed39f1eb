/*
 * A fixture that gives each test a fresh temporary directory and resets the platform test hooks.
 * extract() calls UNZIP with a title window and a status window, recording their text and any
 * message boxes into a CallResult, then checks that no file or memory block was left behind.
 * decode_directly() runs a single decoder on raw bytes by filling the shared tambrix::state by
 * hand: it lends buffers, opens files, begins the entry's input, decodes, flushes, closes, and
 * takes the buffers back. TearDown clears the global settings that tests change.
 */
#include "support/test_host.h"

#include <fstream>
#include <iterator>
#include <random>

#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "platform/test_hooks.h"
#include "tambrix.h"

namespace testing_support {

namespace {

struct Recorder {
    CallResult* result;
    tambrix_window title;
};

void record_text(tambrix_window window, const char* text, void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    // Any window other than the title window is recorded as status text.
    bool is_title = window == recorder->title;
    (is_title ? recorder->result->titles : recorder->result->statuses).emplace_back(text);
    recorder->result->shown.push_back(std::string(is_title ? "TITLE " : "STATUS ") + text);
}

void record_box(const char* text, const char* caption, void* context) {
    auto* result = static_cast<Recorder*>(context)->result;
    result->boxes.push_back(Box{caption, text});
    result->shown.push_back(std::string("BOX ") + caption + ": " + text);
}

}  // namespace

void ExtractionTest::SetUp() {
    platform::test_hooks::reset();
    // Lower-case names only: the library lower-cases the paths it is given.
    std::random_device random;
    const char* digits = "0123456789abcdef";
    std::string name = "tambrix-test-";
    // Twelve hex digits from random_device keep concurrent or repeated tests apart.
    for (int i = 0; i < 12; ++i) name += digits[random() % 16];
    directory = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(directory);
}

void ExtractionTest::TearDown() {
    std::error_code ignored;
    // Owner permissions are added back first, so a test that made the directory read-only can
    // still have it removed. Errors are ignored.
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(directory, ignored);
    tambrix_set_profile_dir(nullptr);
    tambrix_set_message_box_handler(nullptr, nullptr);
    platform::test_hooks::reset();
}

std::filesystem::path ExtractionTest::write_archive(const ArchiveBuilder& archive, const std::string& name) const {
    std::filesystem::path archive_path = path(name);
    archive.write(archive_path);
    return archive_path;
}

CallResult ExtractionTest::extract(const std::filesystem::path& archive, const CallOptions& options) {
    CallResult result;
    tambrix_window title = tambrix_create_window();
    tambrix_window status = tambrix_create_window();
    Recorder recorder{&result, title};
    tambrix_on_window_text(title, record_text, &recorder);
    tambrix_on_window_text(status, record_text, &recorder);
    tambrix_set_message_box_handler(record_box, &recorder);

    std::filesystem::path destination(options.destination);
    // Relative destinations are taken inside the test's own directory.
    if (destination.is_relative()) destination = directory / destination;
    std::uint16_t answer = UNZIP(archive.c_str(), destination.c_str(), options.extract_all, 0,
                                 options.set_file_dates, options.recreate_dirs, title, status, options.language);

    // Tests using this expect 1 even when errors are reported in message boxes.
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(platform::test_hooks::open_file_count(), 0) << "a file was left open";
    EXPECT_EQ(platform::test_hooks::live_block_count(), 0) << "a memory block was left allocated";
    // The handler is cleared before returning, because the recorder lives in this call's stack
    // frame.
    tambrix_set_message_box_handler(nullptr, nullptr);
    tambrix_destroy_window(title);
    tambrix_destroy_window(status);
    return result;
}

void ExtractionTest::lend_call_buffers() {
    using tambrix::state;
    work_area.resize(tambrix::WORK_AREA_SIZE);
    input_buffer.resize(tambrix::IO_BUFFER_SIZE);
    output_buffer.resize(tambrix::IO_BUFFER_SIZE);
    // The state points into vectors that the fixture owns, so take_back_call_buffers must clear
    // those pointers before the vectors change or go away.
    state.work_area = work_area.data();
    state.input_buffer = input_buffer.data();
    state.output_buffer = output_buffer.data();
    state.output_next = state.output_buffer;
    state.output_fill = 0;
    tambrix::reset_byte_source();
}

void ExtractionTest::take_back_call_buffers() {
    using tambrix::state;
    // Leaves no pointer into the fixture's vectors and no bytes counted as pending.
    state.work_area = state.input_buffer = state.output_buffer = state.output_next = state.input_next = nullptr;
    state.input_left = 0;
    state.output_fill = 0;
}

DecodedEntry ExtractionTest::decode_directly(tambrix::DecodeResult (*decoder)(), const EntryStream& entry) {
    using tambrix::state;
    // The counter gives each run its own input and output files within one test.
    const std::string name = "decoded" + std::to_string(++decoder_runs);
    const std::string input_path = path(name + ".in").string();
    const std::string output_path = path(name + ".out").string();
    std::ofstream(input_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data.data()), static_cast<std::streamsize>(entry.data.size()));
    platform::begin_call();
    lend_call_buffers();
    state.archive_handle = platform::open_file_for_reading(input_path.c_str());
    state.output_handle = platform::create_file(output_path.c_str());
    EXPECT_NE(state.archive_handle, platform::HFILE_ERROR);
    EXPECT_NE(state.output_handle, platform::HFILE_ERROR);
    state.header.flags = entry.flags;
    // The compressed size defaults to the input's length. A stated uncompressed size is passed
    // only when the entry has one.
    tambrix::begin_entry_input(entry.compressed_size.value_or(entry.data.size()), entry.stated_size.value_or(0),
                               entry.stated_size.has_value());

    DecodedEntry result;
    result.result = decoder();
    // Writes what the decoder left in the output buffer, so the output file is complete before it
    // is closed and read.
    tambrix::write_output_buffer();
    result.compressed_left = state.compressed_left;
    platform::close_file(state.archive_handle);
    platform::close_file(state.output_handle);
    platform::end_call();
    take_back_call_buffers();

    EXPECT_EQ(platform::test_hooks::live_block_count(), 0) << "a table was left allocated";
    result.output = read(name + ".out");
    result.writes = platform::test_hooks::write_sizes(output_path);
    return result;
}

void ExtractionTest::write_profile(const std::string& text) const {
    std::filesystem::create_directories(path("profile"));
    // Points the library at this directory's vexa.ini until TearDown resets it.
    std::ofstream(path("profile/vexa.ini"), std::ios::binary) << text;
    tambrix_set_profile_dir(path("profile").c_str());
}

Bytes ExtractionTest::read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    // A file that cannot be opened reads as no bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
