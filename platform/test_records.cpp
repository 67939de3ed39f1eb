// Whether the service families keep records for the test hooks. The switch
// lives in the library because they ask it; only test_hooks.cpp, which the
// installed libraries leave out, ever turns it on.
#include <atomic>

#include "platform/layer_internals.h"

namespace platform::internal {

namespace {
std::atomic<bool> recording = false;
}  // namespace

bool recording_for_tests() { return recording; }

void start_recording_for_tests() { recording = true; }

}  // namespace platform::internal
