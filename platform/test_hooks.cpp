// The test hooks, in one place: each forwards to the service family that
// keeps what it reports.
#include "platform/test_hooks.h"

#include "platform/layer_internals.h"

namespace platform::test_hooks {

// Recording is switched on before anything is cleared, and only here, so until a test's first
// reset SetWindowText keeps no window history.
void reset() {
    internal::start_recording_for_tests();
    internal::forget_windows_and_messages();
    internal::forget_allocation_settings();
    internal::forget_write_records();
    // Forced named temporaries are switched off as well, so a test that forces them leaves the
    // next one unchanged.
    internal::force_named_temporaries(false);
}

std::vector<std::string> window_history(std::uint16_t window) { return internal::window_history(window); }

void set_in_send_message(bool inside) { internal::set_in_send_message(inside); }

void fail_allocation(int n) { internal::fail_allocation(n); }

int allocation_count() { return internal::allocation_count(); }

std::vector<std::uint32_t> write_sizes(const std::string& library_path) {
    return internal::write_sizes(library_path);
}

std::vector<std::string> created_paths() { return internal::created_paths(); }

void force_named_temporaries(bool force) { internal::force_named_temporaries(force); }

int queued_message_count() { return internal::queued_message_count(); }

int open_file_count() { return internal::open_file_count(); }

int live_block_count() { return internal::live_block_count(); }

}  // namespace platform::test_hooks
