// DOS function 5701h: set a file's date and time by handle; and the moment
// DOS fields name, for a host's listing.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/host_services.h"
#include "platform/layer_internals.h"

namespace platform {

namespace {

// A FAT disk keeps local time, so the DOS fields are read as local time.
// The fields can name impossible moments (day 0, month 13, 31 February,
// hour 25, second 62); mktime normalises them: 30 February 1999 is 2 March.
std::time_t local_moment(UINT dos_time, UINT dos_date) {
    std::tm local{};
    local.tm_sec = (dos_time & 0x1F) * 2;
    local.tm_min = (dos_time >> 5) & 0x3F;
    local.tm_hour = dos_time >> 11;
    local.tm_mday = dos_date & 0x1F;
    local.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
    local.tm_year = 80 + (dos_date >> 9);
    local.tm_isdst = -1;  // whatever daylight saving time says for that day
    return std::mktime(&local);
}

bool is_real_moment(UINT dos_time, UINT dos_date) {
    const int year = 1980 + (dos_date >> 9);
    const int month = (dos_date >> 5) & 0x0F;
    const int day = dos_date & 0x1F;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    constexpr int DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    if (day > DAYS_IN_MONTH[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return (dos_time >> 11) < 24 && ((dos_time >> 5) & 0x3F) < 60 && (dos_time & 0x1F) < 30;
}

}  // namespace

// DOS stores impossible moments without complaint, so they are not refused
// here either. Only the modification time changes, as on DOS. The result is
// 0, or the system's error number.
UINT set_file_date_time(HFILE file, UINT dos_time, UINT dos_date) {
    const int descriptor = internal::file_descriptor(file);
    if (descriptor < 0) return EBADF;
    const std::time_t seconds = local_moment(dos_time, dos_date);
    if (seconds == static_cast<std::time_t>(-1)) return EINVAL;

    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    return futimens(descriptor, times) == 0 ? 0 : static_cast<UINT>(errno);
}

bool dos_moment_in_utc(UINT dos_time, UINT dos_date, std::int64_t& seconds) {
    if (!is_real_moment(dos_time, dos_date)) return false;
    const std::time_t moment = local_moment(dos_time, dos_date);
    if (moment == static_cast<std::time_t>(-1)) return false;
    seconds = moment;
    return true;
}

}  // namespace platform
