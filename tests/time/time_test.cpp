// Time values against the system clock, local against UTC in a fixed zone, and timers.
#include <plinth/plinth.h>

#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

// The timer as a host that knows its class reaches it. Not in an unnamed namespace: the
// compiler must not conclude that no object of this type can exist.
class IHostTimer : public Plinth::ITimer {
public:
    virtual Plinth::Result init() = 0;
};

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

std::int64_t systemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t timeOfDayMs(Plinth::ITime& time) {
    return ((time.getHour() * 60 + time.getMinute()) * 60 + time.getSecond()) * 1000LL +
           time.getMillisecond();
}

// Days since 1970 to the day of the week (1970-01-01 was a Thursday).
int dayOfWeek(std::int64_t days) {
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

// A UTC snapshot taken between two readings of the system clock lies between them: time of
// day with its millisecond, and the day of the week. Many snapshots through update().
TEST(Time, UtcSnapshotLiesBetweenTwoClockReadings) {
    CPtr<Plinth::ITime> time;
    ASSERT_EQ(getSystemTime(time.out()), 0u);
    ASSERT_TRUE(time);
    // The system clock may be coarser than the precise clock the value reads.
    constexpr std::int64_t kSlackMs = 50;
    int checked = 0;
    for (int round = 0; round < 200; ++round) {
        const std::int64_t before = systemClockMs();
        time->update();
        const std::int64_t after = systemClockMs();
        const std::int64_t low = before - kSlackMs;
        const std::int64_t high = after + kSlackMs;
        if (low / kMsPerDay != high / kMsPerDay) {
            continue; // around midnight: the day of the week is ambiguous
        }
        ASSERT_GE(time->getMillisecond(), 0);
        ASSERT_LE(time->getMillisecond(), 999);
        const std::int64_t tod = timeOfDayMs(*time);
        ASSERT_GE(tod, low % kMsPerDay);
        ASSERT_LE(tod, high % kMsPerDay);
        ASSERT_EQ(time->getDayOfWeek(), dayOfWeek(low / kMsPerDay));
        ++checked;
        if (round % 50 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Time, NullOutParameterIsRefused) {
    EXPECT_EQ(getLocalTime(nullptr), 1u);
    EXPECT_EQ(getSystemTime(nullptr), 1u);
    EXPECT_EQ(createTimer(nullptr), 1u);
}

// Without update() a value keeps its snapshot; update() takes a new one.
TEST(Time, FieldsChangeOnlyWithUpdate) {
    CPtr<Plinth::ITime> local;
    CPtr<Plinth::ITime> utc;
    const auto taken = std::chrono::steady_clock::now();
    ASSERT_EQ(getLocalTime(local.out()), 0u);
    ASSERT_EQ(getSystemTime(utc.out()), 0u);
    for (Plinth::ITime* time : {local.get(), utc.get()}) {
        const int fields[] = {time->getDayOfWeek(), time->getHour(), time->getMinute(),
                              time->getSecond(), time->getMillisecond()};
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const int again[] = {time->getDayOfWeek(), time->getHour(), time->getMinute(),
                             time->getSecond(), time->getMillisecond()};
        EXPECT_EQ(std::memcmp(fields, again, sizeof fields), 0);
        const std::int64_t old = timeOfDayMs(*time);
        time->update();
        const auto since = std::chrono::steady_clock::now() - taken;
        const std::int64_t advanced =
            ((timeOfDayMs(*time) - old) % kMsPerDay + kMsPerDay) % kMsPerDay;
        EXPECT_GE(advanced, 1000);
        // No more than the time since the snapshots, with the system clock's coarseness.
        EXPECT_LE(advanced,
                  std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + 50);
    }
}

// Child: local and UTC values whose snapshots fall in the same millisecond, printed as
// "local h m s ms dow utc h m s ms dow".
int childMain() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        CPtr<Plinth::ITime> local;
        CPtr<Plinth::ITime> utc;
        getLocalTime(local.out());
        getSystemTime(utc.out());
        if (local->getMillisecond() == utc->getMillisecond() &&
            local->getSecond() == utc->getSecond()) {
            std::printf("<<<local %d %d %d %d %d utc %d %d %d %d %d>>>\n", local->getHour(),
                        local->getMinute(), local->getSecond(), local->getMillisecond(),
                        local->getDayOfWeek(), utc->getHour(), utc->getMinute(), utc->getSecond(),
                        utc->getMillisecond(), utc->getDayOfWeek());
            std::fflush(stdout);
            return 0;
        }
    }
    return 1;
}

struct Pair {
    int localHour, localMinute, localSecond, localMs, localDow;
    int utcHour, utcMinute, utcSecond, utcMs, utcDow;
};

Pair runInZone(const std::string& zone) {
    const auto result = plinth::test::runChild({plinth::test::selfExecutable(), "--time-child"},
                                               {{"TZ", zone}}, 60000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Pair p{};
    const auto at = result.output.find("<<<");
    EXPECT_NE(at, std::string::npos) << result.output;
    if (at != std::string::npos) {
        EXPECT_EQ(std::sscanf(result.output.c_str() + at,
                              "<<<local %d %d %d %d %d utc %d %d %d %d %d", &p.localHour,
                              &p.localMinute, &p.localSecond, &p.localMs, &p.localDow, &p.utcHour,
                              &p.utcMinute, &p.utcSecond, &p.utcMs, &p.utcDow),
                  10);
    }
    return p;
}

// The local value applies the zone: hours (and minutes, for a half-hour zone) differ by
// the offset, the day of the week follows; second and millisecond agree.
TEST(Time, LocalDiffersFromUtcByTheZoneOffset) {
    struct Zone {
        const char* tz;
        int offsetMinutes;
    };
    for (const Zone zone : {Zone{"XST-5", 300}, Zone{"YST+7", -420}, Zone{"ZST-5:30", 330}}) {
        SCOPED_TRACE(zone.tz);
        const Pair p = runInZone(zone.tz);
        const int utcMinutes = p.utcHour * 60 + p.utcMinute;
        const int shifted = utcMinutes + zone.offsetMinutes;
        const int dayShift = shifted < 0 ? -1 : (shifted >= 1440 ? 1 : 0);
        const int localMinutes = (shifted + 1440) % 1440;
        EXPECT_EQ(p.localHour, localMinutes / 60);
        EXPECT_EQ(p.localMinute, localMinutes % 60);
        EXPECT_EQ(p.localSecond, p.utcSecond);
        EXPECT_EQ(p.localMs, p.utcMs);
        EXPECT_EQ(p.localDow, (p.utcDow + dayShift + 7) % 7);
    }
}

// Timers are measured against steady_clock intervals taken around the calls, so that a
// thread descheduled between two calls cannot push a reading past a fixed bound.
using Clock = std::chrono::steady_clock;

struct Window {
    Clock::time_point from; // just before the call
    Clock::time_point to;   // just after it
};

template <class Call> Window around(Call&& call) {
    const Clock::time_point from = Clock::now();
    call();
    return {from, Clock::now()};
}

long long wholeMs(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A reading taken in `read` of a timer (re)started in `start`: at least the time from the
// end of one to the beginning of the other, at most from the beginning of one to the end of
// the other, 1 ms either way for the whole milliseconds.
testing::AssertionResult readsBetween(std::uint32_t reading, const Window& start,
                                      const Window& read) {
    const long long low = wholeMs(read.from - start.to) - 1;
    const long long high = wholeMs(read.to - start.from) + 1;
    if (reading >= low && reading <= high) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "read " << reading << " ms, measured " << low << " to " << high << " ms";
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(Timer, RunsFromCreationAndStops) {
    CPtr<Plinth::ITimer> timer;
    const Window created = around([&] { EXPECT_EQ(createTimer(timer.out()), 0u); });
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isRunning());
    std::uint32_t first = 0;
    const Window firstRead = around([&] { first = timer->getElapsed(); });
    EXPECT_TRUE(readsBetween(first, created, firstRead));
    sleepMs(200);
    std::uint32_t last = timer->getElapsed();
    EXPECT_GE(last, 200u);
    for (int i = 0; i < 1000; ++i) { // never goes back
        const std::uint32_t now = timer->getElapsed();
        ASSERT_GE(now, last);
        last = now;
    }
    std::uint32_t stopped = 0;
    const Window stopping = around([&] { stopped = timer->stop(); });
    EXPECT_GE(stopped, 200u);
    EXPECT_TRUE(readsBetween(stopped, created, stopping));
    EXPECT_FALSE(timer->isRunning());
    EXPECT_EQ(timer->getElapsed(), 0u);
    EXPECT_EQ(timer->stop(), 0u);
    // A stopped timer ignores pause in both directions.
    timer->pause(true);
    timer->pause(false);
    EXPECT_FALSE(timer->isRunning());
    EXPECT_EQ(timer->getElapsed(), 0u);
    const Window started = around([&] { timer->start(); });
    EXPECT_TRUE(timer->isRunning());
    std::uint32_t again = 0;
    const Window againRead = around([&] { again = timer->getElapsed(); });
    EXPECT_TRUE(readsBetween(again, started, againRead));
}

// Calls slot 7 the way a host compiled against the class layout does; the sanitizer's
// dynamic-type check would reject the call through an interface the object does not name.
__attribute__((no_sanitize("vptr"))) Plinth::Result hostInit(Plinth::ITimer* timer) {
    return reinterpret_cast<IHostTimer*>(timer)->init();
}

TEST(Timer, InitFollowsTheInterfaceSlots) {
    // A host that knows the class reaches init at slot 7, right after ITimer's own slots.
    CPtr<Plinth::ITimer> timer;
    ASSERT_EQ(createTimer(timer.out()), Plinth::kResultOk);
    timer->stop();
    ASSERT_FALSE(timer->isRunning());
    EXPECT_EQ(hostInit(timer.get()), Plinth::kResultOk);
    EXPECT_TRUE(timer->isRunning());
}

TEST(Timer, StartOnARunningTimerStartsAgain) {
    CPtr<Plinth::ITimer> timer;
    ASSERT_EQ(createTimer(timer.out()), 0u);
    sleepMs(600);
    ASSERT_GE(timer->getElapsed(), 600u);
    const Window started = around([&] { timer->start(); });
    EXPECT_TRUE(timer->isRunning());
    std::uint32_t elapsed = 0;
    const Window read = around([&] { elapsed = timer->getElapsed(); });
    EXPECT_TRUE(readsBetween(elapsed, started, read));
}

// pause(true) at about 100 ms, pause(false) some 600 ms later: the time between is left out.
TEST(Timer, PauseLeavesAStretchOut) {
    CPtr<Plinth::ITimer> timer;
    ASSERT_EQ(createTimer(timer.out()), 0u);
    sleepMs(100);
    timer->pause(true);
    const std::uint32_t atPause = timer->getElapsed();
    sleepMs(600);
    const std::uint32_t beforeResume = timer->getElapsed();
    EXPECT_GE(beforeResume, atPause + 600); // still growing while paused
    const Window resumed = around([&] { timer->pause(false); });
    std::uint32_t afterResume = 0;
    const Window read = around([&] { afterResume = timer->getElapsed(); });
    EXPECT_TRUE(timer->isRunning());
    EXPECT_GE(afterResume, 100u);
    // Continues from the remembered value, which is no later than atPause.
    EXPECT_LE(afterResume, atPause + wholeMs(read.to - resumed.from) + 1);
    sleepMs(100);
    EXPECT_GE(timer->getElapsed(), afterResume + 100);

    // Without a pause(true) the remembered value is 0: elapsed starts again near 0.
    CPtr<Plinth::ITimer> fresh;
    ASSERT_EQ(createTimer(fresh.out()), 0u);
    sleepMs(500);
    const Window freshResumed = around([&] { fresh->pause(false); });
    std::uint32_t freshElapsed = 0;
    const Window freshRead = around([&] { freshElapsed = fresh->getElapsed(); });
    EXPECT_TRUE(readsBetween(freshElapsed, freshResumed, freshRead));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--time-child") == 0) {
        return childMain();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
