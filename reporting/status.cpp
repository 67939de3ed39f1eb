#include "reporting/status.h"

#include "state/extraction_state.h"

namespace tambrix {

int show_status(const char* text) {
    platform::SetWindowText(state.status_window, text);
    return pump_messages();
}

int pump_messages() {
    // A call with hooks has no windows, and leaves the host's queue alone.
    if (state.hooks != nullptr) return 1;
    // Inside a message another task sent, that task waits for us: never pump.
    if (platform::InSendMessage()) return 1;
    platform::MSG message{};
    while (platform::PeekMessage(&message, 0, 0, 0, platform::PM_NOREMOVE)) {
        if (!platform::GetMessage(&message, 0, 0, 0)) {
            platform::PostQuitMessage(message.wParam);
            return 0;
        }
        platform::TranslateMessage(&message);
        platform::DispatchMessage(&message);
    }
    return 1;
}

}  // namespace tambrix
