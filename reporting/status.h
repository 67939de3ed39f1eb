// Progress texts, and keeping the host's messages moving while a call works.
#pragma once

namespace tambrix {

// Sets the status window's text and lets the host's waiting messages run.
int show_status(const char* text);

// Runs the host's waiting messages; 0 when it met a quit request, which it
// leaves pending for the host's own loop.
int pump_messages();

}  // namespace tambrix
