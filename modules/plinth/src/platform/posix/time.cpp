// Linux: CLOCK_REALTIME and the reentrant C conversions stand for the Windows clock and the
// run-time library's 64-bit conversions.
#include "platform/platform.h"

#include <ctime>
#include <limits>

namespace plinth::platform {

namespace {

template <class Convert>
void convert(std::int64_t seconds, CalendarFields& fields, Convert function) noexcept {
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max()) {
        return;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (function(&time, &tm) != nullptr) {
        copyCalendar(tm, fields);
    }
}

} // namespace

std::int64_t wallClockTicks() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

void toUtcCalendar(std::int64_t seconds, CalendarFields& fields) noexcept {
    convert(seconds, fields, gmtime_r);
}

void toLocalCalendar(std::int64_t seconds, CalendarFields& fields) noexcept {
    convert(seconds, fields, localtime_r);
}

} // namespace plinth::platform
