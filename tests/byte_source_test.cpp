// The byte source, the shared bit buffer and the output buffer, driven
// directly over real files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "state/extraction_state.h"
#include "io/byte_source.h"
#include "io/output_buffer.h"
#include "platform/test_hooks.h"
#include "support/test_host.h"

namespace {

using tambrix::state;
using testing_support::Bytes;

// Gives the state a call's buffers and an archive of the given bytes, and
// takes them back afterwards.
class ByteSourceTest : public testing_support::ExtractionTest {
protected:
    // Lends the call's buffers after the base setup, because begin_entry_input and drain_window
    // work on the state's input and output buffers and need them in place first.
    void SetUp() override {
        ExtractionTest::SetUp();
        lend_call_buffers();
    }

    // Closes only the handles this test really opened, tracked by the two flags, and does so
    // before the buffers are taken back.
    void TearDown() override {
        if (archive_open) platform::close_file(state.archive_handle);
        if (output_open) platform::close_file(state.output_handle);
        take_back_call_buffers();
        ExtractionTest::TearDown();
    }

    // Byte i of the file holds i % 253, so every delivered byte can be checked against its
    // position; an entry_size larger than file_size models an archive that ends inside the entry.
    void open_entry(std::uint32_t entry_size, std::uint32_t file_size) {
        Bytes bytes(file_size);
        for (std::uint32_t i = 0; i < file_size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 253);
        std::ofstream(path("entry.bin"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), file_size);
        state.archive_handle = platform::open_file_for_reading(path("entry.bin").c_str());
        ASSERT_NE(state.archive_handle, platform::HFILE_ERROR);
        archive_open = true;
        tambrix::begin_entry_input(entry_size, 0, true);
    }

    // output_open is set only when create_file returned a real handle, so TearDown never closes
    // HFILE_ERROR.
    std::string open_output() {
        std::string name = path("output.bin").string();
        state.output_handle = platform::create_file(name.c_str());
        output_open = state.output_handle != platform::HFILE_ERROR;
        return name;
    }

    bool archive_open = false;
    bool output_open = false;
};

// A zero-size entry yields 0 from next_input_byte and leaves the caller's value as it was;
// compressed_left goes to -1 and nothing is buffered.
TEST_F(ByteSourceTest, EmptyEntryDeliversNothing) {
    open_entry(0, 10);
    std::uint16_t byte = 0x1234;
    EXPECT_EQ(tambrix::next_input_byte(&byte), 0);
    EXPECT_EQ(byte, 0x1234);
    EXPECT_EQ(state.compressed_left, -1);
    EXPECT_EQ(state.input_left, 0);
}

// Each byte comes back with 8, one per call; once the entry is used up, two more calls give 0 and
// compressed_left reaches -2. The file is 100 bytes longer, so the next raw read from the handle
// must return byte 16001, which is 16001 % 253 = 62. That shows the source read nothing past the
// entry.
TEST_F(ByteSourceTest, EntryOf16001BytesIsReadInTwoChunksAndNoFurther) {
    open_entry(16001, 16101);
    std::uint16_t byte = 0;
    for (std::uint32_t i = 0; i < 16001; ++i) {
        ASSERT_EQ(tambrix::next_input_byte(&byte), 8) << i;
        ASSERT_EQ(byte, i % 253) << i;
    }
    EXPECT_EQ(state.compressed_not_read, 0u);
    EXPECT_EQ(tambrix::next_input_byte(&byte), 0);
    EXPECT_EQ(tambrix::next_input_byte(&byte), 0);
    EXPECT_EQ(state.compressed_left, -2);
    // The archive stands right behind the entry's data.
    std::uint8_t next = 0;
    EXPECT_EQ(platform::read_file(state.archive_handle, &next, 1), 1);
    EXPECT_EQ(next, 16001 % 253);
}

// The entry claims 100 bytes but the file has 40, so delivery stops at 40 with nothing left
// buffered.
TEST_F(ByteSourceTest, ArchiveShorterThanTheEntry) {
    open_entry(100, 40);
    std::uint16_t byte = 0;
    int delivered = 0;
    while (tambrix::next_input_byte(&byte) == 8) ++delivered;
    EXPECT_EQ(delivered, 40);
    EXPECT_EQ(state.input_left, 0);
}

TEST_F(ByteSourceTest, FillBitBuffer) {
    struct Case {
        std::int16_t bits_held;
        std::uint32_t bytes_left;
        std::int16_t bits_after;
        std::int16_t ended;
    };
    // Bytes are added while the count is at most 24. For example, 1 goes to 9, then 17, then 25
    // and stops; 0 goes to 8, 16, 24, 32. With no bytes left the count stays as it was and
    // input_ended is set.
    const Case cases[] = {
        {0, 100, 32, 0}, {1, 100, 25, 0}, {8, 100, 32, 0}, {9, 100, 25, 0}, {17, 100, 25, 0},
        {24, 100, 32, 0}, {0, 1, 8, 0},   {0, 0, 0, 1},    {-1, 0, -1, 1},
    };
    for (const Case& c : cases) {
        open_entry(c.bytes_left, 200);
        state.bit_count = c.bits_held;
        // The held bits are all ones, so the file's first byte, which is 0, shows as zeros right
        // above them.
        state.bit_buffer = c.bits_held > 0 ? (1u << c.bits_held) - 1 : 0;
        tambrix::fill_bit_buffer();
        EXPECT_EQ(state.bit_count, c.bits_after) << c.bits_held << " held, " << c.bytes_left << " left";
        EXPECT_EQ(state.input_ended, c.ended) << c.bits_held << " held, " << c.bytes_left << " left";
        // At 24 held bits the mask would need 1u << 32, which is out of range for a 32-bit shift,
        // so that case is left out of this check.
        if (c.bits_held > 0 && c.bits_held < 24 && c.bytes_left > 0) {
            // The first new byte (0) lies right above the bits held.
            EXPECT_EQ(state.bit_buffer & ((1u << (c.bits_held + 8)) - 1), (1u << c.bits_held) - 1);
        }
        platform::close_file(state.archive_handle);
        archive_open = false;
        // Resetting between cases keeps one case's leftover input counts out of the next one.
        tambrix::reset_byte_source();
    }
}

// A one-byte entry gives 8 bits on the first fill. The second fill adds nothing and only sets
// input_ended.
TEST_F(ByteSourceTest, LastByteOfTheEntryThenNothing) {
    open_entry(1, 10);
    tambrix::fill_bit_buffer();
    EXPECT_EQ(state.bit_count, 8);
    EXPECT_EQ(state.input_ended, 0);
    tambrix::fill_bit_buffer();
    EXPECT_EQ(state.bit_count, 8);
    EXPECT_EQ(state.input_ended, 1);
}

// drain_window(0) leaves the buffer empty. Draining 32768 bytes gives two full 16000-byte writes
// and keeps the remaining 768 bytes buffered, which are work-area bytes 32000 to 32767.
TEST_F(ByteSourceTest, DrainWindowWritesWholeChunks) {
    std::string name = open_output();
    for (std::uint32_t i = 0; i < tambrix::WORK_AREA_SIZE; ++i) work_area[i] = static_cast<std::uint8_t>(i);
    tambrix::drain_window(0);
    EXPECT_EQ(state.output_fill, 0);
    tambrix::drain_window(32768);
    EXPECT_EQ(platform::test_hooks::write_sizes(name), (std::vector<std::uint32_t>{16000, 16000}));
    EXPECT_EQ(state.output_fill, 768);
    EXPECT_EQ(std::memcmp(state.output_buffer, work_area.data() + 32000, 768), 0);
}

// Two of the five bytes complete the 16000-byte chunk, which is written out. The other three,
// "cde", move to the front of the buffer, and output_next points just past them.
TEST_F(ByteSourceTest, DrainAcrossTheChunkBoundary) {
    std::string name = open_output();
    state.output_fill = 15998;
    state.output_next = state.output_buffer + 15998;
    std::memcpy(work_area.data(), "abcde", 5);
    tambrix::drain_window(5);
    EXPECT_EQ(platform::test_hooks::write_sizes(name), std::vector<std::uint32_t>{16000});
    EXPECT_EQ(state.output_fill, 3);
    EXPECT_EQ(std::memcmp(state.output_buffer, "cde", 3), 0);
    EXPECT_EQ(state.output_next, state.output_buffer + 3);
}

// Flushing an empty buffer writes nothing. Draining exactly 16000 bytes writes one chunk and
// leaves the buffer empty again, so the last flush adds no write.
TEST_F(ByteSourceTest, EmptyBufferIsNeverWritten) {
    std::string name = open_output();
    tambrix::write_output_buffer();
    tambrix::drain_window(16000);
    tambrix::write_output_buffer();
    EXPECT_EQ(platform::test_hooks::write_sizes(name), std::vector<std::uint32_t>{16000});
}

}  // namespace
