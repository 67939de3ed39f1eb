// Temporary names of output files that the file system cannot keep unnamed.
// They are kept in fixed slots, so that tambrix_remove_temporary_files can
// remove them from a signal handler with nothing but unlinkat.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/layer_internals.h"
#include "tambrix.h"

namespace platform {
namespace {

constexpr char NAME_PREFIX[] = ".tambrix-";
constexpr int RANDOM_LETTERS = 6;

constexpr int FREE = -1;
constexpr int BEING_NAMED = -2;

struct TemporarySlot {
    // The directory's descriptor while the slot is taken, FREE while free,
    // BEING_NAMED while a thread writes its name. The descriptor is set after
    // the name, so a handler that sees it sees the whole name.
    std::atomic<int> directory{FREE};
    char name[sizeof NAME_PREFIX + RANDOM_LETTERS];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// A call makes its output files one at a time; the slots leave room for
// calls on many threads at once.
constexpr int SLOT_COUNT = 64;
TemporarySlot slots[SLOT_COUNT];

thread_local std::uint64_t random_state = 0;

char random_letter() {
    constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (random_state == 0) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        random_state = (static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                        (static_cast<std::uint64_t>(::getpid()) << 40) ^
                        reinterpret_cast<std::uintptr_t>(&random_state)) | 1;
    }
    random_state ^= random_state << 13;
    random_state ^= random_state >> 7;
    random_state ^= random_state << 17;
    return LETTERS[random_state % (sizeof LETTERS - 1)];
}

}  // namespace

namespace internal {

int reserve_temporary_name(int directory_descriptor) {
    for (int i = 0; i < SLOT_COUNT; ++i) {
        TemporarySlot& slot = slots[i];
        int free = FREE;
        if (!slot.directory.compare_exchange_strong(free, BEING_NAMED)) continue;
        char* letter = slot.name;
        for (const char* prefix = NAME_PREFIX; *prefix != '\0'; ++prefix) *letter++ = *prefix;
        for (int n = 0; n < RANDOM_LETTERS; ++n) *letter++ = random_letter();
        *letter = '\0';
        slot.directory.store(directory_descriptor);
        return i;
    }
    return -1;
}

const char* temporary_name(int slot) { return slots[slot].name; }

void release_temporary_name(int slot) {
    if (slot >= 0) slots[slot].directory.store(FREE);
}

int create_named_temporary(int directory_descriptor, int& slot) {
    for (int tries = 0; tries < 100; ++tries) {
        slot = reserve_temporary_name(directory_descriptor);
        if (slot < 0) {
            errno = EMFILE;
            return -1;
        }
        const int descriptor = ::openat(directory_descriptor, temporary_name(slot),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) return descriptor;
        const int error = errno;
        release_temporary_name(slot);
        slot = -1;
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

}  // namespace internal
}  // namespace platform

extern "C" void tambrix_remove_temporary_files(void) {
    for (platform::TemporarySlot& slot : platform::slots) {
        const int directory = slot.directory.load();
        if (directory >= 0) ::unlinkat(directory, slot.name, 0);
    }
}
