// DOS function 5701h: set a file's date and time by handle.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/host_services.h"
#include "platform/layer_internals.h"

namespace platform {

// A FAT disk keeps local time, so the DOS fields are read as local time.
// The fields can name impossible moments (day 0, month 13, 31 February,
// hour 25, second 62); DOS stores them without complaint, so they are not
// refused here either but normalised by mktime: 30 February 1999 is 2 March.
// Only the modification time changes, as on DOS. The result is 0, or the
// system's error number.
UINT set_file_date_time(HFILE file, UINT dos_time, UINT dos_date) {
    const int descriptor = internal::file_descriptor(file);
    if (descriptor < 0) return EBADF;

    std::tm local{};
    local.tm_sec = (dos_time & 0x1F) * 2;
    local.tm_min = (dos_time >> 5) & 0x3F;
    local.tm_hour = dos_time >> 11;
    local.tm_mday = dos_date & 0x1F;
    local.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
    local.tm_year = 80 + (dos_date >> 9);
    local.tm_isdst = -1;  // whatever daylight saving time says for that day
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return EINVAL;

    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    return futimens(descriptor, times) == 0 ? 0 : static_cast<UINT>(errno);
}

}  // namespace platform
