// Message boxes: the library's boxes are handed to the host, which shows them
// and returns when the user has closed them. Every box has one OK button.
#include <cstdio>
#include <mutex>

#include "platform/host_services.h"
#include "tambrix.h"

namespace platform {
namespace {

// Without a host handler a box is one line on standard error and closes at
// once, so a host that never asked for boxes is neither silent nor stuck.
void show_on_standard_error(const char* text, const char* caption, void*) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

// The host's, whichever thread shows the box.
tambrix_message_box_handler box_handler = show_on_standard_error;
void* box_context = nullptr;
std::mutex box_handler_lock;

thread_local bool boxes_held = false;

}  // namespace

// The owner and the type are not passed on: the library's boxes have no
// owner and only MB_OK, so the only answer there can be is IDOK.
int MessageBox(HWND, const char* text, const char* caption, UINT) {
    if (boxes_held) return IDOK;
    tambrix_message_box_handler handler = nullptr;
    void* context = nullptr;
    {
        const std::lock_guard lock(box_handler_lock);
        handler = box_handler;
        context = box_context;
    }
    handler(text != nullptr ? text : "", caption != nullptr ? caption : "", context);
    return IDOK;
}

void hold_message_boxes(bool hold) { boxes_held = hold; }

}  // namespace platform

extern "C" void tambrix_set_message_box_handler(tambrix_message_box_handler handler, void* context) {
    const std::lock_guard lock(platform::box_handler_lock);
    platform::box_handler = handler != nullptr ? handler : platform::show_on_standard_error;
    platform::box_context = handler != nullptr ? context : nullptr;
}
