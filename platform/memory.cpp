// Global memory and the library's own heap. Blocks are always zero-filled:
// the library asks for GMEM_ZEROINIT everywhere, and a zeroed block costs
// nothing extra from calloc. Both kinds count for the test hooks, so a test
// can make the n-th allocation of a call fail, whichever kind it is.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TAMBRIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMBRIX_ASAN 1
#endif
#endif
#ifdef TAMBRIX_ASAN
#include <sanitizer/asan_interface.h>
#define TAMBRIX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define TAMBRIX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define TAMBRIX_POISON(address, size) ((void)(address), (void)(size))
#define TAMBRIX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#include "platform/host_services.h"
#include "platform/layer_internals.h"

namespace platform {
namespace {

struct GlobalBlock {
    void* memory;
    int lock_count;
};

thread_local HGLOBAL last_global_handle = 0;

// The blocks the library's heap has handed out and not taken back, in an
// open-addressed table (linear probing, at most half full): decoders take
// and give back dozens of blocks a deflate block, and a set that allocated
// a node for each would double every allocation.
struct BlockSet {
    std::vector<void*> slots;  // a power of two of them, null = free
    std::size_t count = 0;
};

// This thread's tables (below).
std::map<HGLOBAL, GlobalBlock>& global_blocks();
BlockSet& heap_blocks();

std::size_t slot_of(const BlockSet& set, const void* block) {
    auto bits = reinterpret_cast<std::uintptr_t>(block) >> 4;
    bits *= 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(bits >> 20) & (set.slots.size() - 1);
}

void place(BlockSet& set, void* block) {
    std::size_t i = slot_of(set, block);
    while (set.slots[i] != nullptr) i = (i + 1) & (set.slots.size() - 1);
    set.slots[i] = block;
}

bool add_block(BlockSet& set, void* block) {
    if ((set.count + 1) * 2 > set.slots.size()) {
        std::vector<void*> old = std::move(set.slots);
        try {
            set.slots.assign(old.empty() ? 64 : old.size() * 2, nullptr);
        } catch (const std::bad_alloc&) {
            set.slots = std::move(old);
            return false;
        }
        for (void* kept : old) {
            if (kept != nullptr) place(set, kept);
        }
    }
    place(set, block);
    ++set.count;
    return true;
}

// Takes block out of the set; false when it is not there. The entries after
// it in its run move back, so that no lookup ever stops short of them.
bool remove_block(BlockSet& set, void* block) {
    if (set.count == 0) return false;
    const std::size_t mask = set.slots.size() - 1;
    std::size_t i = slot_of(set, block);
    while (set.slots[i] != block) {
        if (set.slots[i] == nullptr) return false;
        i = (i + 1) & mask;
    }
    set.slots[i] = nullptr;
    --set.count;
    for (std::size_t j = (i + 1) & mask; set.slots[j] != nullptr; j = (j + 1) & mask) {
        const std::size_t home = slot_of(set, set.slots[j]);
        // Moves back when its home is not between the hole and itself.
        const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            set.slots[i] = set.slots[j];
            set.slots[j] = nullptr;
            i = j;
        }
    }
    return true;
}

thread_local int allocations_made = 0;
thread_local int allocations_until_failure = 0;  // 0: no failure planned

// Counts the allocation and tells whether a test has asked for it to fail.
bool allocation_refused() {
    ++allocations_made;
    if (allocations_until_failure == 0) return false;
    return --allocations_until_failure == 0;
}

// A zero-filled block of at least one byte, so that a zero size still
// yields a block that can be locked and freed.
void* zeroed_block(std::uint32_t size) { return std::calloc(size != 0 ? size : 1, 1); }

// Handles go round 1 to 65535, skipping those in use.
HGLOBAL free_global_handle() {
    for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        last_global_handle = static_cast<HGLOBAL>(last_global_handle % 0xFFFF + 1);
        if (global_blocks().find(last_global_handle) == global_blocks().end()) return last_global_handle;
    }
    return 0;
}

// The library's heap blocks carry a header that tells their size class. A
// released block of up to 64 KB is kept, up to a quarter of a megabyte in
// all, for the next request of its class: inflate allocates and releases
// the levels of its tables at every block, and the system's allocator
// would otherwise split and merge the same chunks again and again. What is
// kept goes back to the system when a call ends.
constexpr std::size_t HEADER_SIZE = 16;  // keeps the block 16-byte aligned
constexpr std::uint32_t SMALLEST_CLASS = 6;  // 64 bytes
constexpr std::uint32_t LARGEST_CLASS = 16;  // 64 KB
constexpr std::uint32_t UNCLASSED = 0xFFFFFFFFu;
constexpr std::size_t KEPT_BUDGET = std::size_t{1} << 18;

thread_local std::size_t kept_bytes = 0;

// Blocks belong to the thread whose call obtained them.
struct MemoryTables {
    std::map<HGLOBAL, GlobalBlock> global_blocks;
    BlockSet heap_blocks;
    std::array<std::vector<void*>, LARGEST_CLASS + 1> kept_blocks;
};
thread_local internal::PerThread<MemoryTables> memory_tables;

std::map<HGLOBAL, GlobalBlock>& global_blocks() { return memory_tables.get().global_blocks; }
BlockSet& heap_blocks() { return memory_tables.get().heap_blocks; }
std::array<std::vector<void*>, LARGEST_CLASS + 1>& kept_blocks() { return memory_tables.get().kept_blocks; }

std::uint32_t size_class(std::uint32_t size) {
    std::uint32_t k = SMALLEST_CLASS;
    while (k <= LARGEST_CLASS && (std::uint32_t{1} << k) < size) ++k;
    return k <= LARGEST_CLASS ? k : UNCLASSED;
}

std::uint32_t& class_of(void* memory) {
    return *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(memory) - HEADER_SIZE);
}

void* heap_block(std::uint32_t size) {
    const std::uint32_t k = size_class(size);
    if (k != UNCLASSED && !kept_blocks()[k].empty()) {
        void* memory = kept_blocks()[k].back();
        kept_blocks()[k].pop_back();
        kept_bytes -= std::size_t{1} << k;
        TAMBRIX_UNPOISON(memory, std::size_t{1} << k);
        std::memset(memory, 0, size);
        return memory;
    }
    const std::size_t capacity = k != UNCLASSED ? std::size_t{1} << k : std::size_t{size};
    auto* block = static_cast<std::uint8_t*>(std::calloc(HEADER_SIZE + capacity, 1));
    if (block == nullptr) return nullptr;
    void* memory = block + HEADER_SIZE;
    class_of(memory) = k;
    return memory;
}

void drop_heap_block(void* memory) { std::free(static_cast<std::uint8_t*>(memory) - HEADER_SIZE); }

void keep_or_drop_heap_block(void* memory) {
    // Outside a call nothing is kept: the tables that would know it go when a call ends.
    if (!internal::inside_call()) {
        drop_heap_block(memory);
        return;
    }
    const std::uint32_t k = class_of(memory);
    if (k == UNCLASSED || kept_bytes + (std::size_t{1} << k) > KEPT_BUDGET) {
        drop_heap_block(memory);
        return;
    }
    try {
        kept_blocks()[k].push_back(memory);
    } catch (const std::bad_alloc&) {
        drop_heap_block(memory);
        return;
    }
    kept_bytes += std::size_t{1} << k;
    // A kept block is not the library's: the address sanitizer reports any use.
    TAMBRIX_POISON(memory, std::size_t{1} << k);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT, std::uint32_t size) {
    if (allocation_refused()) return 0;
    const HGLOBAL handle = free_global_handle();
    if (handle == 0) return 0;
    void* memory = zeroed_block(size);
    if (memory == nullptr) return 0;
    // The table's own node may not be had either: that too is no memory.
    try {
        global_blocks()[handle] = GlobalBlock{memory, 0};
    } catch (const std::bad_alloc&) {
        std::free(memory);
        return 0;
    }
    return handle;
}

// Blocks never move, so the pointer stays valid while the block lives; the
// lock count is kept only so that GlobalUnlock answers as Windows does.
void* GlobalLock(HGLOBAL handle) {
    auto found = global_blocks().find(handle);
    if (found == global_blocks().end()) return nullptr;
    ++found->second.lock_count;
    return found->second.memory;
}

// True while the block is still locked, false once it is unlocked.
bool GlobalUnlock(HGLOBAL handle) {
    auto found = global_blocks().find(handle);
    if (found == global_blocks().end()) return false;
    if (found->second.lock_count > 0) --found->second.lock_count;
    return found->second.lock_count > 0;
}

// A locked block is freed all the same (as Win32 does): refusing would only
// leak it. An unknown handle is given back, Windows' sign of failure.
HGLOBAL GlobalFree(HGLOBAL handle) {
    auto found = global_blocks().find(handle);
    if (found == global_blocks().end()) return handle;
    std::free(found->second.memory);
    global_blocks().erase(found);
    return 0;
}

void* allocate_memory(std::uint32_t size) {
    if (allocation_refused()) return nullptr;
    void* memory = heap_block(size);
    if (memory != nullptr && !add_block(heap_blocks(), memory)) {
        drop_heap_block(memory);
        return nullptr;
    }
    return memory;
}

// Only blocks this heap handed out are freed, so a pointer released twice
// is ignored instead of corrupting the system heap.
void release_memory(void* memory) {
    if (memory != nullptr && remove_block(heap_blocks(), memory)) keep_or_drop_heap_block(memory);
}

namespace internal {

void release_every_block() {
    if (!memory_tables.made()) return;
    for (void*& block : heap_blocks().slots) {
        if (block != nullptr) drop_heap_block(block);
        block = nullptr;
    }
    heap_blocks().count = 0;
    for (const auto& [handle, block] : global_blocks()) std::free(block.memory);
    global_blocks().clear();
}

void forget_allocation_settings() {
    allocations_made = 0;
    allocations_until_failure = 0;
}

void fail_allocation(int n) { allocations_until_failure = n > 0 ? n : 0; }

int allocation_count() { return allocations_made; }

int live_block_count() {
    return memory_tables.made() ? static_cast<int>(global_blocks().size() + heap_blocks().count) : 0;
}

void release_empty_memory_tables() {
    if (!memory_tables.made()) return;
    release_kept_blocks();
    if (global_blocks().empty() && heap_blocks().count == 0) memory_tables.release();
}

void release_kept_blocks() {
    if (!memory_tables.made()) return;
    for (std::uint32_t k = SMALLEST_CLASS; k <= LARGEST_CLASS; ++k) {
        for (void* memory : kept_blocks()[k]) {
            TAMBRIX_UNPOISON(memory, std::size_t{1} << k);
            drop_heap_block(memory);
        }
        kept_blocks()[k].clear();
        kept_blocks()[k].shrink_to_fit();
    }
    kept_bytes = 0;
}

}  // namespace internal
}  // namespace platform
