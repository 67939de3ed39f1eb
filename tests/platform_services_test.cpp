// Windows, the message queue, memory and strings of the platform layer:
// the cases where a careless layer would crash, hang or overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host_services.h"
#include "platform/test_hooks.h"
#include "tambrix.h"

namespace {

// Resets the test hooks before and after each test, so hook state set in one test cannot carry
// into the next.
class PlatformServicesTest : public ::testing::Test {
protected:
    void SetUp() override { platform::test_hooks::reset(); }
    void TearDown() override { platform::test_hooks::reset(); }
};

// Has the signature that tambrix_on_window_text takes. It counts calls through the user pointer
// and destroys the very window whose text change triggered it.
void destroy_own_window(tambrix_window window, const char*, void* seen) {
    ++*static_cast<int*>(seen);
    tambrix_destroy_window(window);
}

TEST_F(PlatformServicesTest, WindowsIgnoreUnknownHandlesAndSurviveTheirHandlers) {
    // Handle 0 and an unknown handle both fail, and the text of an unknown window reads as an
    // empty string.
    EXPECT_FALSE(platform::SetWindowText(0, "x"));
    EXPECT_FALSE(platform::SetWindowText(4321, "x"));
    EXPECT_STREQ(tambrix_window_text(4321), "");

    const tambrix_window window = tambrix_create_window();
    ASSERT_NE(window, 0);
    EXPECT_TRUE(platform::SetWindowText(window, "one"));
    EXPECT_TRUE(platform::SetWindowText(window, "two"));
    EXPECT_STREQ(tambrix_window_text(window), "two");
    // The history keeps every text set, in order, not just the last one.
    EXPECT_EQ(platform::test_hooks::window_history(window), (std::vector<std::string>{"one", "two"}));

    // A handler may destroy the very window whose text it is shown.
    int seen = 0;
    tambrix_on_window_text(window, destroy_own_window, &seen);
    // The handler runs once and destroys the window during the change. After that the handle is
    // unknown, so setting "gone" fails.
    platform::SetWindowText(window, "last");
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(platform::SetWindowText(window, "gone"));
}

// Used as the window procedure. It only counts the messages dispatched to it.
void count_message(tambrix_window, std::uint16_t, std::uint16_t, std::int32_t, void* count) {
    ++*static_cast<int*>(count);
}

TEST_F(PlatformServicesTest, QueueLooksTakesAndDispatchesInOrder) {
    const tambrix_window window = tambrix_create_window();
    int dispatched = 0;
    tambrix_set_window_procedure(window, count_message, &dispatched);
    // Posting to an unknown window returns 0 and queues nothing, which is why the queue holds
    // exactly 2 below.
    EXPECT_EQ(tambrix_post_message(9999, 0x0400, 0, 0), 0);  // no such window
    ASSERT_EQ(tambrix_post_message(window, 0x0400, 5, 6), 1);
    tambrix_post_quit_message(3);

    platform::MSG message{};
    // PM_NOREMOVE only looks, so both messages are still queued.
    ASSERT_TRUE(platform::PeekMessage(&message, 0, 0, 0, platform::PM_NOREMOVE));
    EXPECT_EQ(platform::test_hooks::queued_message_count(), 2);
    // The posted message comes out first, before the quit message posted after it.
    ASSERT_TRUE(platform::GetMessage(&message, 0, 0, 0));
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(message.wParam, 5);
    platform::DispatchMessage(&message);
    EXPECT_EQ(dispatched, 1);
    // WM_QUIT makes GetMessage return false, with the quit code 3 in wParam.
    EXPECT_FALSE(platform::GetMessage(&message, 0, 0, 0));
    EXPECT_EQ(message.message, platform::WM_QUIT);
    EXPECT_EQ(message.wParam, 3);

    // An empty queue: nothing to look at, and taking does not wait for ever.
    EXPECT_FALSE(platform::PeekMessage(&message, 0, 0, 0, platform::PM_NOREMOVE));
    // On an empty queue GetMessage returns true at once instead of waiting, and
    // tambrix_take_message with null outputs returns -1.
    EXPECT_TRUE(platform::GetMessage(&message, 0, 0, 0));
    EXPECT_EQ(tambrix_take_message(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(platform::test_hooks::queued_message_count(), 0);
}

TEST_F(PlatformServicesTest, AllocationsCountAlikeAndCanBeMadeToFail) {
    const int live_before = platform::test_hooks::live_block_count();
    // The third allocation fails, counted across GlobalAlloc and allocate_memory alike: block is
    // the first, heap the second, the third fails, and after is the fourth. The failed one still
    // counts toward allocation_count's 4.
    platform::test_hooks::fail_allocation(3);
    const platform::HGLOBAL block = platform::GlobalAlloc(platform::GMEM_MOVEABLE | platform::GMEM_ZEROINIT, 32792);
    void* heap = platform::allocate_memory(16001);
    EXPECT_EQ(platform::allocate_memory(16001), nullptr);  // the third
    void* after = platform::allocate_memory(10);
    EXPECT_EQ(platform::test_hooks::allocation_count(), 4);
    ASSERT_NE(block, 0);
    ASSERT_NE(heap, nullptr);
    ASSERT_NE(after, nullptr);

    auto* bytes = static_cast<std::uint8_t*>(platform::GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    // Both the GMEM_ZEROINIT block and the plain heap block arrive zero-filled.
    EXPECT_TRUE(std::all_of(bytes, bytes + 32792, [](std::uint8_t b) { return b == 0; }));
    auto* heap_bytes = static_cast<std::uint8_t*>(heap);
    EXPECT_TRUE(std::all_of(heap_bytes, heap_bytes + 16001, [](std::uint8_t b) { return b == 0; }));
    // Three allocations succeeded, so three blocks are live; the failed one adds none.
    EXPECT_EQ(platform::test_hooks::live_block_count(), live_before + 3);

    // After one lock and one unlock, GlobalUnlock returns false, as on Windows when the lock count
    // reaches zero.
    EXPECT_FALSE(platform::GlobalUnlock(block));
    // GlobalFree returns 0 on success; a second free is refused by returning the handle itself.
    EXPECT_EQ(platform::GlobalFree(block), 0);
    EXPECT_EQ(platform::GlobalFree(block), block);  // freed twice: refused, not a double free
    platform::release_memory(heap);
    platform::release_memory(after);
    EXPECT_EQ(platform::test_hooks::live_block_count(), live_before);
}

// The heap knows every block it handed out, however many and in whatever
// order they come back: each is freed once, and a pointer given back twice,
// or never handed out, is ignored. A block it hands out again (it keeps
// some for reuse) is zero-filled like a new one.
TEST_F(PlatformServicesTest, HeapBlocksComeBackInAnyOrderOnce) {
    const int live_before = platform::test_hooks::live_block_count();
    // Sizes run from 1 to 3000: for example, i=100 gives 1+(3700%3000)=701.
    auto size_of = [](int i) { return static_cast<std::uint32_t>(1 + (i * 37) % 3000); };
    std::vector<void*> blocks;
    // Round 0 allocates 3000 blocks, fills each with 0xAB and releases them all. Round 1 allocates
    // again, so blocks reused from round 0 must arrive zero-filled despite the 0xAB.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) blocks.push_back(platform::allocate_memory(size_of(i)));
        for (int i = 0; i < 3000; ++i) {
            ASSERT_NE(blocks[i], nullptr);
            auto* bytes = static_cast<std::uint8_t*>(blocks[i]);
            ASSERT_TRUE(std::all_of(bytes, bytes + size_of(i), [](std::uint8_t b) { return b == 0; })) << i;
            std::memset(bytes, 0xAB, size_of(i));
        }
        if (round == 0) {
            for (void* block : blocks) platform::release_memory(block);
            blocks.clear();
        }
    }
    EXPECT_EQ(platform::test_hooks::live_block_count(), live_before + 3000);
    std::uint32_t seed = 11;
    // A Fisher–Yates shuffle with a fixed seed scrambles the release order in a repeatable way.
    for (std::size_t i = blocks.size(); i > 1; --i) {
        seed = seed * 1664525u + 1013904223u;
        std::swap(blocks[i - 1], blocks[(seed >> 8) % i]);
    }
    int stranger = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Each block is released twice, plus a stack address that the heap never handed out. Only
        // the first release of each block may change the live count.
        platform::release_memory(blocks[i]);
        platform::release_memory(blocks[i]);
        platform::release_memory(&stranger);
        if (i % 500 == 0) {
            // Those still out are still known, and released later in their turn.
            EXPECT_EQ(platform::test_hooks::live_block_count(), live_before + static_cast<int>(blocks.size() - i - 1));
        }
    }
    EXPECT_EQ(platform::test_hooks::live_block_count(), live_before);
}

TEST_F(PlatformServicesTest, StringsNeverRunPastTheirBuffers) {
    static const platform::StringResource strings[] = {{101, "Out of memory."}, {102, ""}};
    const platform::HINSTANCE instance = platform::load_module(strings, 2);
    std::array<char, 12> buffer{};
    buffer.fill('#');
    // A size of 5 holds 4 characters and the terminator, so "Out " comes back with a count of 4
    // and byte 5 is left untouched.
    EXPECT_EQ(platform::LoadString(instance, 101, buffer.data(), 5), 4);
    EXPECT_STREQ(buffer.data(), "Out ");
    EXPECT_EQ(buffer[5], '#');
    // An id with no string resource gives 0.
    EXPECT_EQ(platform::LoadString(instance, 199, buffer.data(), 12), 0);

    buffer.fill('#');
    // The full text would be 22 characters. With a size of 8, only 7 characters and the terminator
    // are written, 7 is returned, and byte 8 keeps its '#'.
    EXPECT_EQ(platform::wsprintf(buffer.data(), 8, "UnZipping->%s", "archive.zip"), 7);
    EXPECT_STREQ(buffer.data(), "UnZippi");
    EXPECT_EQ(buffer[8], '#');
}

}  // namespace
