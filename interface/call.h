// One whole call of UNZIP, for UNZIP itself and for the context API.
#pragma once

#include <cstdint>

#include "tambrix.h"

namespace tambrix {

// Runs the call between platform::begin_call() and end_call(); the caller
// has checked that no call runs on this thread. Out of memory is shown as a
// box and recorded as the call's outcome.
void run_unzip_call(const char* archive_path, const char* destination_dir, std::uint16_t extract_all,
                    std::uint16_t set_file_dates, std::uint16_t recreate_dirs, tambrix_window title_window,
                    tambrix_window status_window, std::int16_t language);

}  // namespace tambrix
