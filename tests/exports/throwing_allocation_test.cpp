// Allocations of the standard containers behind the entry points fail with
// std::bad_alloc; none may leave a C entry point. Its own program: it
// replaces the global operator new, which fails the n-th allocation once armed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/test_hooks.h"
#include "tambrix.h"

namespace {
int allocations_before_failure = -1;  // -1: never fail
bool failed = false;
}  // namespace

void* operator new(std::size_t size) {
    if (allocations_before_failure == 0) {
        allocations_before_failure = -1;
        failed = true;
        throw std::bad_alloc();
    }
    if (allocations_before_failure > 0) --allocations_before_failure;
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
// Every form of new and delete goes through the same pair, so that no block
// is freed by another allocator than the one that made it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

// The boxes of a call, kept without allocating.
char last_box[256];
int box_count = 0;
void keep_box(const char* text, const char*, void*) {
    std::snprintf(last_box, sizeof last_box, "%s", text);
    ++box_count;
}

// Fails each allocation of a whole extraction in turn, until a call makes
// no more: every call returns, and says "Out of memory." when one failed.
TEST(ThrowingAllocationTest, EveryFailureInsideUnzipEndsInTheOutOfMemoryBox) {
    const auto out = std::filesystem::temp_directory_path() / ("tambrix-throwing-" + std::to_string(getpid()));
    tambrix_set_message_box_handler(keep_box, nullptr);
    // The first call loads the library's texts, which the box needs.
    UNZIP("", "", 1, 0, 1, 1, 0, 0, 1);
    for (int n = 0;; ++n) {
        platform::test_hooks::reset();
        std::filesystem::remove_all(out);
        tambrix_window title = tambrix_create_window(), status = tambrix_create_window();
        box_count = 0;
        failed = false;
        allocations_before_failure = n;
        EXPECT_EQ(UNZIP(TAMBRIX_SAMPLE_PATH, out.c_str(), 1, 0, 1, 1, title, status, 1), 1);
        allocations_before_failure = -1;
        // A call broken off midway holds nothing afterwards either.
        EXPECT_EQ(platform::test_hooks::open_file_count(), 0) << "failing allocation " << n;
        EXPECT_EQ(platform::test_hooks::live_block_count(), 0) << "failing allocation " << n;
        if (!failed) {
            EXPECT_EQ(box_count, 0);
            break;
        }
        EXPECT_STREQ(last_box, "Out of memory.") << "failing allocation " << n;
    }
    std::filesystem::remove_all(out);
}

// The same through the context API: TAMBRIX_NO_MEMORY, no box, nothing held.
TEST(ThrowingAllocationTest, EveryFailureInsideTheContextApiIsNoMemory) {
    const auto out = std::filesystem::temp_directory_path() / ("tambrix-throwing-api-" + std::to_string(getpid()));
    tambrix_set_message_box_handler(keep_box, nullptr);
    tambrix_archive* archive = nullptr;
    allocations_before_failure = 0;
    EXPECT_EQ(tambrix_open(TAMBRIX_SAMPLE_PATH, &archive), TAMBRIX_NO_MEMORY);
    EXPECT_EQ(archive, nullptr);
    allocations_before_failure = -1;
    ASSERT_EQ(tambrix_open(TAMBRIX_SAMPLE_PATH, &archive), TAMBRIX_OK);
    box_count = 0;
    bool out_of_memory_seen = false;
    for (int n = 0;; ++n) {
        platform::test_hooks::reset();
        std::filesystem::remove_all(out);
        failed = false;
        allocations_before_failure = n;
        const int result = tambrix_extract(archive, out.c_str(), nullptr);
        allocations_before_failure = -1;
        EXPECT_EQ(platform::test_hooks::open_file_count(), 0) << "failing allocation " << n;
        EXPECT_EQ(platform::test_hooks::live_block_count(), 0) << "failing allocation " << n;
        if (!failed) {
            EXPECT_EQ(result, TAMBRIX_OK);
            break;
        }
        // Some failures the platform layer absorbs (a freed block it would
        // have kept for reuse goes back to the system): they cost nothing.
        EXPECT_TRUE(result == TAMBRIX_NO_MEMORY || result == TAMBRIX_OK) << "failing allocation " << n;
        out_of_memory_seen = out_of_memory_seen || result == TAMBRIX_NO_MEMORY;
    }
    EXPECT_TRUE(out_of_memory_seen);
    EXPECT_EQ(box_count, 0);
    tambrix_close(archive);
    std::filesystem::remove_all(out);
}

// The other entry points that allocate return their failure values.
TEST(ThrowingAllocationTest, OtherEntryPointsReturnTheirFailureValues) {
    platform::test_hooks::reset();
    allocations_before_failure = 0;
    EXPECT_EQ(tambrix_create_window(), 0);
    allocations_before_failure = 0;
    EXPECT_EQ(tambrix_list(TAMBRIX_SAMPLE_PATH, nullptr, nullptr), -1);
    EXPECT_EQ(platform::test_hooks::open_file_count(), 0);
    EXPECT_EQ(platform::test_hooks::live_block_count(), 0);
    allocations_before_failure = 0;
    tambrix_set_profile_dir("/somewhere");
    allocations_before_failure = -1;
    EXPECT_GT(tambrix_list(TAMBRIX_SAMPLE_PATH, nullptr, nullptr), 0);
}

// Reading the entries fails with TAMBRIX_NO_MEMORY at any allocation, holds
// nothing, and a later call reads them all.
TEST(ThrowingAllocationTest, EveryFailureReadingEntriesIsNoMemory) {
    tambrix_archive* archive = nullptr;
    ASSERT_EQ(tambrix_open(TAMBRIX_SAMPLE_PATH, &archive), TAMBRIX_OK);
    const std::int64_t count = tambrix_list(TAMBRIX_SAMPLE_PATH, nullptr, nullptr);
    tambrix_entry_info info;
    for (int n = 0;; ++n) {
        platform::test_hooks::reset();
        failed = false;
        allocations_before_failure = n;
        const int result = tambrix_next_entry(archive, &info);
        allocations_before_failure = -1;
        EXPECT_EQ(platform::test_hooks::open_file_count(), 0) << "failing allocation " << n;
        EXPECT_EQ(platform::test_hooks::live_block_count(), 0) << "failing allocation " << n;
        // A failure the platform layer absorbs costs nothing, as in an extraction.
        if (result == 1) {
            EXPECT_GT(n, 0);
            break;
        }
        EXPECT_EQ(result, TAMBRIX_NO_MEMORY) << "failing allocation " << n;
    }
    std::int64_t listed = 1;
    while (tambrix_next_entry(archive, &info) == 1) ++listed;
    EXPECT_EQ(listed, count);
    tambrix_close(archive);
}

}  // namespace
