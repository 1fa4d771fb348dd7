// White-box: the calendar conversions of the platform and the split of a clock reading.
#include "platform/platform.h"
#include "time_impl.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeInternal, UtcCalendarOfKnownDates) {
    struct Date {
        std::int64_t seconds;
        int year, month, day, hour, minute, second, dayOfWeek, dayOfYear;
    };
    const Date dates[] = {
        {0, 70, 0, 1, 0, 0, 0, 4, 0},                    // Thursday
        {951782400, 100, 1, 29, 0, 0, 0, 2, 59},         // leap day 2000, Tuesday
        {1717200000, 124, 5, 1, 0, 0, 0, 6, 152},        // Saturday
        {1717286399, 124, 5, 1, 23, 59, 59, 6, 152},     // its last second
        {1717286400, 124, 5, 2, 0, 0, 0, 0, 153},        // Sunday
        {4102444800, 200, 0, 1, 0, 0, 0, 5, 0},          // 2100, past 32-bit time
        {32503679999, 1099, 11, 31, 23, 59, 59, 2, 364}, // last second of year 2999
    };
    for (const Date& d : dates) {
        SCOPED_TRACE(d.seconds);
        plinth::platform::CalendarFields f;
        plinth::platform::toUtcCalendar(d.seconds, f);
        EXPECT_EQ(f.yearsSince1900, d.year);
        EXPECT_EQ(f.month, d.month);
        EXPECT_EQ(f.dayOfMonth, d.day);
        EXPECT_EQ(f.hour, d.hour);
        EXPECT_EQ(f.minute, d.minute);
        EXPECT_EQ(f.second, d.second);
        EXPECT_EQ(f.dayOfWeek, d.dayOfWeek);
        EXPECT_EQ(f.dayOfYear, d.dayOfYear);
        EXPECT_EQ(f.daylightSaving, 0);
    }
}

TEST(TimeInternal, WallClockIsInHundredNanosecondsSince1970) {
    const std::int64_t ticks = plinth::platform::wallClockTicks();
    // Between 2020 and 2200.
    EXPECT_GT(ticks, 1577836800LL * 10000000);
    EXPECT_LT(ticks, 7258118400LL * 10000000);
}

// One reading gives the second and the millisecond within it, before 1970 as well.
TEST(TimeInternal, SplitOfAReading) {
    struct Split {
        std::int64_t ticks, seconds;
        std::int32_t millisecond;
    };
    const Split splits[] = {
        {0, 0, 0},          {9999, 0, 0},         {10000, 0, 1},
        {9999999, 0, 999},  {10000000, 1, 0},     {17172864001234567LL, 1717286400, 123},
        {-1, -1, 999},      {-10000, -1, 999},    {-10001, -1, 998},
        {-10000000, -1, 0}, {-10000001, -2, 999},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.ticks);
        EXPECT_EQ(plinth::time::secondsOf(s.ticks), s.seconds);
        EXPECT_EQ(plinth::time::millisecondOf(s.ticks), s.millisecond);
    }
}

} // namespace
