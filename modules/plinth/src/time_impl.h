// Internal to the time family: how one clock reading splits into seconds and milliseconds.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace plinth::time {

using plinth::platform::kTicksPerSecond; // 100-ns units
constexpr std::int64_t kTicksPerMillisecond = 10000;

// Division rounding towards the past, so that a reading before 1970 still gives a
// millisecond from 0 to 999 that belongs to the second it is counted in.
constexpr std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

// Whole seconds since 1970 of a reading in 100-ns units.
constexpr std::int64_t secondsOf(std::int64_t ticks) {
    return floorDivide(ticks, kTicksPerSecond);
}

// The millisecond within that second, 0 to 999.
constexpr std::int32_t millisecondOf(std::int64_t ticks) {
    return static_cast<std::int32_t>(floorDivide(ticks, kTicksPerMillisecond) -
                                     secondsOf(ticks) * 1000);
}

} // namespace plinth::time
