// Time values and timers.
#include "plinth/time.h"

#include "platform/platform.h"
#include "time_impl.h"

#include <atomic>
#include <chrono>

namespace {

enum TimeKind : std::uint32_t {
    kTimeUtc = 1,
    kTimeLocal = 2,
};

// Holds one reading of the wall clock. The getters return what update stored and don't read the
// clock themselves, so hour, second and millisecond belong to the same instant until update runs
// again.
class CTime final : public Plinth::CObjectImpl<Plinth::ITime> {
public:
    explicit CTime(TimeKind kind) : m_kind(kind) {}

    void update() override {
        m_ticks = plinth::platform::wallClockTicks();
        // Both this second and the later millisecond derive from the same ticks: 15000000 ticks
        // give second 1 here and 1500 - 1000 = 500 in getMillisecond.
        const std::int64_t seconds = plinth::time::secondsOf(m_ticks);
        if (m_kind == kTimeUtc) {
            plinth::platform::toUtcCalendar(seconds, m_fields);
        } else if (m_kind == kTimeLocal) {
            plinth::platform::toLocalCalendar(seconds, m_fields);
        }
    }
    std::int32_t getDayOfWeek() override { return m_fields.dayOfWeek; }
    std::int32_t getHour() override { return m_fields.hour; }
    std::int32_t getMinute() override { return m_fields.minute; }
    std::int32_t getSecond() override { return m_fields.second; }
    std::int32_t getMillisecond() override { return plinth::time::millisecondOf(m_ticks); }

private:
    plinth::platform::CalendarFields m_fields;
    std::int64_t m_ticks = 0;
    TimeKind m_kind;
};

// The new object is updated before it is handed out, so a caller can use the getters without
// calling update first.
Plinth::Result makeTime(TimeKind kind, Plinth::ITime** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CPtr<CTime> time;
    time.adopt(new CTime(kind));
    time->update();
    *out = time.detach();
    return Plinth::kResultOk;
}

// The monotonic clock in nanoseconds.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// init follows ITimer's last slot directly (slot 7): declared in the concrete class, it would
// come after the destructor that the implementation base adds.
class ITimerWithInit : public Plinth::ITimer {
public:
    virtual Plinth::Result init() = 0;
};

class CTimer final : public Plinth::CObjectImpl<ITimerWithInit> {
public:
    std::uint32_t getElapsed() override {
        if (m_running.load() <= 0) {
            return 0;
        }
        // The cast keeps the low 32 bits, so the count starts again from 0 after 4294967296 ms,
        // about 49.7 days.
        return static_cast<std::uint32_t>((now() - m_start) / kNanosecondsPerMillisecond);
    }
    // On a running timer this restarts the measurement, because m_start moves to the present.
    void start() override {
        m_running.exchange(1);
        m_start = now();
    }
    void pause(bool paused) override {
        if (m_running.load() <= 0) {
            return;
        }
        if (paused) {
            m_remembered = (now() - m_start) / kNanosecondsPerMillisecond;
        } else {
            // Moves the start forward so that the paused span drops out. Started at 0 ms, paused
            // at 300 and resumed at 1000, the start becomes 700, and a reading at 1200 gives 500.
            m_start = now() - m_remembered * kNanosecondsPerMillisecond;
        }
    }
    std::uint32_t stop() override {
        // Read before the flag is cleared, since getElapsed returns 0 for a timer that is not
        // running.
        const std::uint32_t elapsed = m_running.load() > 0 ? getElapsed() : 0;
        m_running.exchange(0);
        return elapsed;
    }
    bool isRunning() override { return m_running.load() > 0; }

    // Only createTimer calls it.
    Plinth::Result init() override {
        // Sets the timer running, so one from createTimer counts at once, without a call to start.
        m_running.store(1);
        m_start = now();
        return Plinth::kResultOk;
    }

private:
    std::atomic<std::int32_t> m_running{0};
    std::int64_t m_start = 0;
    // Elapsed milliseconds at the last pause, whereas m_start is in nanoseconds; the part below a
    // millisecond is dropped.
    std::int64_t m_remembered = 0;
};

} // namespace

PLINTH_EXTERN_C Plinth::Result getLocalTime(Plinth::ITime** out) {
    plinth::platform::enterLibrary();
    return makeTime(kTimeLocal, out);
}

PLINTH_EXTERN_C Plinth::Result getSystemTime(Plinth::ITime** out) {
    plinth::platform::enterLibrary();
    return makeTime(kTimeUtc, out);
}

PLINTH_EXTERN_C Plinth::Result createTimer(Plinth::ITimer** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CPtr<CTimer> timer;
    timer.adopt(new CTimer);
    const Plinth::Result result = timer->init();
    if (result != Plinth::kResultOk) {
        return result;
    }
    *out = timer.detach();
    return Plinth::kResultOk;
}
