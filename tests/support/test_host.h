// A host for tests: a fresh temporary directory, two windows whose texts are
// recorded, message boxes recorded, and a check after every call that no file
// and no memory block is left open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "support/archive_builder.h"

namespace tambrix {

// So that a failed comparison names the result.
inline void PrintTo(DecodeResult result, std::ostream* out) {
    switch (result) {
    case DecodeResult::ok: *out << "ok"; return;
    case DecodeResult::ok_data_and_output_ended_apart: *out << "ok_data_and_output_ended_apart"; return;
    case DecodeResult::size_reached: *out << "size_reached"; return;
    case DecodeResult::damaged: *out << "damaged"; return;
    case DecodeResult::no_memory: *out << "no_memory"; return;
    }
}

}  // namespace tambrix

namespace testing_support {

struct Box {
    std::string caption;
    std::string text;
    bool operator==(const Box&) const = default;
};

// So that a failed comparison shows the boxes' texts.
inline void PrintTo(const Box& box, std::ostream* out) { *out << box.caption << ": \"" << box.text << '"'; }

struct CallOptions {
    std::string destination = "out";  // relative to the test directory unless absolute
    std::uint16_t extract_all = 1;
    std::uint16_t set_file_dates = 0;
    std::uint16_t recreate_dirs = 1;
    std::int16_t language = 1;
};

// One entry's compressed bytes, for running a decoder directly.
struct EntryStream {
    Bytes data;
    std::optional<std::uint32_t> compressed_size{};  // default: data.size()
    std::uint16_t flags = 0;
    // The size the entry states: the output explode makes, which inflate
    // never passes. None: only the stream's own end says how long it is.
    std::optional<std::uint64_t> stated_size{};
};

struct DecodedEntry {
    tambrix::DecodeResult result = tambrix::DecodeResult::damaged;
    Bytes output;                       // what reached the output file
    std::vector<std::uint32_t> writes;  // the sizes of the writes that put it there
    std::int64_t compressed_left = 0;   // 0 when the decoder took exactly the entry's data
};

struct CallResult {
    std::vector<std::string> titles;    // every title text, in order
    std::vector<std::string> statuses;  // every status text, in order
    std::vector<Box> boxes;             // every message box, in order
    // Everything shown, in order, as "TITLE text", "STATUS text", "BOX caption: text".
    std::vector<std::string> shown;
};

class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Path inside the test's own temporary directory.
    std::filesystem::path path(const std::string& relative) const { return directory / relative; }

    // Writes the archive as <directory>/a.zip (or the given name) and returns its path.
    std::filesystem::path write_archive(const ArchiveBuilder& archive, const std::string& name = "a.zip") const;

    // Calls UNZIP on the archive with the options (the destination resolved
    // against the test directory) and records everything shown. Checks that no
    // file and no memory block is left open afterwards.
    CallResult extract(const std::filesystem::path& archive, const CallOptions& options = {});

    // Gives the state the test's own WorkArea and I/O buffers, empty, as a
    // call has them before its first entry; and takes them back, so that
    // nothing reaches them after the test.
    void lend_call_buffers();
    void take_back_call_buffers();

    // Runs one decoder over the entry's bytes, set up as decode_entry sets up
    // an entry, with buffers of the test's own: work_area keeps what earlier
    // runs of the test left in it. Checks that no table is left allocated.
    DecodedEntry decode_directly(tambrix::DecodeResult (*decoder)(), const EntryStream& entry);

    // Writes the selection list file vexa.ini with this text into a folder of
    // the test directory and points the library at that folder.
    void write_profile(const std::string& text) const;

    // The bytes of a file under the test directory.
    Bytes read(const std::string& relative) const;
    bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }

    std::filesystem::path directory;
    Bytes work_area;
    Bytes input_buffer;
    Bytes output_buffer;
    int decoder_runs = 0;
};

}  // namespace testing_support
