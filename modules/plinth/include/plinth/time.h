/// \file
/// plinth time: time-of-day values in local time or UTC, and timers on the monotonic clock.
///
/// In the README: [Time and timers](#time-and-timers).
#pragma once

#include "plinth/object.h"

namespace Plinth {

/// A snapshot of the wall clock, broken down in UTC or local time. The snapshot is taken at
/// creation and replaced only by update(); every read returns a field of the last snapshot.
/// No lock: callers that share one value serialize update() with the reads.
class ITime : public IObject {
public:
    /// Takes a new snapshot: one clock reading gives the calendar fields and the millisecond.
    virtual void update() = 0;
    /// The day of the week.
    /// \return 0 to 6, 0 = Sunday
    virtual std::int32_t getDayOfWeek() = 0;
    /// The hour.
    /// \return 0 to 23
    virtual std::int32_t getHour() = 0;
    /// The minute.
    /// \return 0 to 59
    virtual std::int32_t getMinute() = 0;
    /// The second.
    /// \return 0 to 59
    virtual std::int32_t getSecond() = 0;
    /// The millisecond.
    /// \return 0 to 999, within the snapshot's second
    virtual std::int32_t getMillisecond() = 0;
};

/// Elapsed milliseconds on the monotonic clock. A new timer runs. No lock: one timer is used
/// by one thread at a time, or its users serialize their calls.
class ITimer : public IObject {
public:
    /// Milliseconds since the start (pauses left out); 0 when stopped. Only the low 32 bits
    /// are returned, so it wraps after about 49.7 days.
    /// \return the elapsed milliseconds
    virtual std::uint32_t getElapsed() = 0;
    /// Runs from 0 again, whether or not the timer was running.
    virtual void start() = 0;
    /// Nothing when stopped.
    /// \param paused true: remembers the elapsed time (the timer keeps running and growing);
    /// false: continues from the remembered time, leaving out the time since.
    virtual void pause(bool paused) = 0;
    /// Stops the timer.
    /// \return the elapsed milliseconds, or 0 when the timer was not running
    virtual std::uint32_t stop() = 0;
    /// Whether the timer runs.
    /// \return true from creation or start() until stop(), paused or not
    virtual bool isRunning() = 0;
};

} // namespace Plinth

/// A new local-time value with its first snapshot. Any thread.
/// \param out receives one reference that the caller owns
/// \return 0; 1 for a null `out` (nothing made)
PLINTH_EXTERN_C Plinth::Result getLocalTime(Plinth::ITime** out);
/// The same as getLocalTime, in UTC. Any thread.
/// \param out receives one reference that the caller owns
/// \return 0; 1 for a null `out` (nothing made)
PLINTH_EXTERN_C Plinth::Result getSystemTime(Plinth::ITime** out);
/// A new running timer. Any thread.
/// \param out receives one reference that the caller owns
/// \return 0; 1 for a null `out`
PLINTH_EXTERN_C Plinth::Result createTimer(Plinth::ITimer** out);
