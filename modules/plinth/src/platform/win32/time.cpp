// Windows: the precise system time and the run-time library's 64-bit conversions.
#include "platform/platform.h"

#include <windows.h>

#include <ctime>

namespace plinth::platform {

namespace {

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeTo1970 = 116444736000000000LL;

} // namespace

std::int64_t wallClockTicks() noexcept {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t fileTime = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return fileTime - kFileTimeTo1970;
}

// The conversions' results are not examined: on a time outside their range they leave
// their own values (-1) in the fields.
void toUtcCalendar(std::int64_t seconds, CalendarFields& fields) noexcept {
    const __time64_t time = seconds;
    std::tm tm{};
    _gmtime64_s(&tm, &time);
    copyCalendar(tm, fields);
}

void toLocalCalendar(std::int64_t seconds, CalendarFields& fields) noexcept {
    const __time64_t time = seconds;
    std::tm tm{};
    _localtime64_s(&tm, &time);
    copyCalendar(tm, fields);
}

} // namespace plinth::platform
