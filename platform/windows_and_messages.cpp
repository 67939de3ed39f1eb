// Windows and the message queue: the host's windows, their texts, and the one
// queue of the process through which the library lets the host's messages run.
#include <cstdint>
#include <deque>
#include <mutex>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/layer_internals.h"
#include "tambrix.h"

namespace platform {
namespace {

struct Window {
    std::string text;
    std::vector<std::string> history;  // every text given, for the test hooks
    tambrix_text_handler text_handler = nullptr;
    void* text_context = nullptr;
    tambrix_window_procedure procedure = nullptr;
    void* procedure_context = nullptr;
};

// Windows by handle. A std::map keeps every other window in place while a
// handler running inside SetWindowText creates or destroys windows.
std::map<HWND, Window> windows;
HWND last_window_handle = 0;

// A Windows 3.1 queue held a handful of messages; a modern one holds 10000.
// Past that, posting fails as PostMessage does on a full queue, so a host
// that posts without ever draining cannot grow the queue without bound.
constexpr std::size_t QUEUE_LIMIT = 10000;
std::deque<MSG> queue;

thread_local bool in_send_message = false;

// The windows and the queue are the host's, whichever thread makes the calls.
// One lock guards both; it is recursive because handlers run under it and may
// call back in.
std::recursive_mutex windows_lock;
using Guard = std::lock_guard<std::recursive_mutex>;

// PeekMessage's "take it off the queue" flag; the library itself only looks.
constexpr UINT PM_REMOVE = 0x0001;

Window* find_window(HWND handle) {
    if (handle == 0) return nullptr;
    auto found = windows.find(handle);
    return found == windows.end() ? nullptr : &found->second;
}

// Window 0 and message range 0 to 0 mean "any", as for PeekMessage.
bool passes_filter(const MSG& message, HWND window, UINT first, UINT last) {
    if (window != 0 && message.hwnd != window) return false;
    if (first == 0 && last == 0) return true;
    return message.message >= first && message.message <= last;
}

std::deque<MSG>::iterator first_matching(HWND window, UINT first, UINT last) {
    auto it = queue.begin();
    while (it != queue.end() && !passes_filter(*it, window, first, last)) ++it;
    return it;
}

// Without memory for the message, posting fails as on a full queue.
bool post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (queue.size() >= QUEUE_LIMIT) return false;
    try {
        queue.push_back(MSG{window, message, wparam, lparam});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool SetWindowText(HWND handle, const char* text) {
    const Guard guard(windows_lock);
    Window* window = find_window(handle);
    if (window == nullptr) return false;
    window->text = text != nullptr ? text : "";
    if (internal::recording_for_tests()) window->history.push_back(window->text);
    // The handler gets its own copy: it may change this window's text or
    // destroy the window while it runs.
    if (window->text_handler != nullptr) {
        const std::string shown = window->text;
        window->text_handler(handle, shown.c_str(), window->text_context);
    }
    return true;
}

bool InSendMessage() { return in_send_message; }

bool PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    const Guard guard(windows_lock);
    auto found = first_matching(window, first, last);
    if (found == queue.end()) return false;
    if (message != nullptr) *message = *found;
    if (remove != PM_NOREMOVE) queue.erase(found);
    return true;
}

bool GetMessage(MSG* message, HWND window, UINT first, UINT last) {
    const Guard guard(windows_lock);
    auto found = first_matching(window, first, last);
    MSG taken{};
    // GetMessage waits for a message on Windows. With one thread nothing can
    // ever arrive while it waits, so an empty queue yields a null message
    // (which dispatches to no window) instead of hanging the process.
    if (found != queue.end()) {
        taken = *found;
        queue.erase(found);
    }
    if (message != nullptr) *message = taken;
    return taken.message != WM_QUIT;
}

// Key messages would become character messages here; the hosts of this
// layer send none, so there is nothing to translate.
bool TranslateMessage(const MSG*) { return false; }

std::int32_t DispatchMessage(const MSG* message) {
    const Guard guard(windows_lock);
    if (message == nullptr) return 0;
    Window* window = find_window(message->hwnd);
    if (window == nullptr || window->procedure == nullptr) return 0;
    // Copied first: the procedure may destroy its own window.
    const tambrix_window_procedure procedure = window->procedure;
    void* const context = window->procedure_context;
    procedure(message->hwnd, message->message, message->wParam, message->lParam, context);
    return 0;
}

// The quit message joins the back of the queue like any other and carries
// its exit code in wParam, as a 16-bit word. A pump that meets it posts it
// again, so it ends each draining and is still waiting for the host's loop.
void PostQuitMessage(int exit_code) {
    const Guard guard(windows_lock);
    post(0, WM_QUIT, static_cast<WPARAM>(exit_code), 0);
}

namespace internal {

void forget_windows_and_messages() {
    const Guard guard(windows_lock);
    windows.clear();
    last_window_handle = 0;
    queue.clear();
    in_send_message = false;
}

std::vector<std::string> window_history(HWND handle) {
    const Guard guard(windows_lock);
    const Window* window = find_window(handle);
    return window != nullptr ? window->history : std::vector<std::string>{};
}

void set_in_send_message(bool inside) { in_send_message = inside; }

int queued_message_count() {
    const Guard guard(windows_lock);
    return static_cast<int>(queue.size());
}

}  // namespace internal
}  // namespace platform

extern "C" {

tambrix_window tambrix_create_window(void) {
    const platform::Guard guard(platform::windows_lock);
    // Handles go round 1 to 65535, skipping those in use, so a host that
    // makes and destroys windows for ever keeps getting fresh handles.
    for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        platform::last_window_handle = static_cast<platform::HWND>(platform::last_window_handle % 0xFFFF + 1);
        if (platform::windows.find(platform::last_window_handle) == platform::windows.end()) {
            try {
                platform::windows.emplace(platform::last_window_handle, platform::Window{});
            } catch (const std::bad_alloc&) {
                return 0;  // no more windows can be made
            }
            return platform::last_window_handle;
        }
    }
    return 0;
}

void tambrix_destroy_window(tambrix_window window) {
    const platform::Guard guard(platform::windows_lock);
    if (window != 0) platform::windows.erase(window);
}

const char* tambrix_window_text(tambrix_window handle) {
    const platform::Guard guard(platform::windows_lock);
    const platform::Window* window = platform::find_window(handle);
    return window != nullptr ? window->text.c_str() : "";
}

void tambrix_on_window_text(tambrix_window handle, tambrix_text_handler handler, void* context) {
    const platform::Guard guard(platform::windows_lock);
    platform::Window* window = platform::find_window(handle);
    if (window == nullptr) return;
    window->text_handler = handler;
    window->text_context = handler != nullptr ? context : nullptr;
}

void tambrix_set_window_procedure(tambrix_window handle, tambrix_window_procedure procedure, void* context) {
    const platform::Guard guard(platform::windows_lock);
    platform::Window* window = platform::find_window(handle);
    if (window == nullptr) return;
    window->procedure = procedure;
    window->procedure_context = procedure != nullptr ? context : nullptr;
}

int tambrix_post_message(tambrix_window window, uint16_t message, uint16_t wparam, int32_t lparam) {
    const platform::Guard guard(platform::windows_lock);
    // Window 0 posts to the queue itself, as PostMessage(NULL, ...) does; an
    // unknown window is refused.
    if (window != 0 && platform::find_window(window) == nullptr) return 0;
    return platform::post(window, message, wparam, lparam) ? 1 : 0;
}

void tambrix_post_quit_message(int exit_code) { platform::PostQuitMessage(exit_code); }

int tambrix_take_message(tambrix_window* window, uint16_t* message, uint16_t* wparam, int32_t* lparam) {
    const platform::Guard guard(platform::windows_lock);
    platform::MSG taken{};
    if (!platform::PeekMessage(&taken, 0, 0, 0, platform::PM_REMOVE)) return -1;
    if (window != nullptr) *window = taken.hwnd;
    if (message != nullptr) *message = taken.message;
    if (wparam != nullptr) *wparam = taken.wParam;
    if (lparam != nullptr) *lparam = taken.lParam;
    return taken.message == platform::WM_QUIT ? 0 : 1;
}

void tambrix_dispatch_message(tambrix_window window, uint16_t message, uint16_t wparam, int32_t lparam) {
    const platform::MSG dispatched{window, message, wparam, lparam};
    platform::DispatchMessage(&dispatched);
}

}  // extern "C"
