// The process-wide logger and its record format; the object itself is defined in object.cpp,
// in the order in which the library builds and tears down its static objects.
#pragma once

#include "plinth/logging.h"

#include "static_instance.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plinth::logging {

// The time of one record, from one clock reading.
struct Stamp {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The parts of one record line.
struct Record {
    Stamp stamp;
    std::uint32_t threadId = 0;
    int level = 0;
    const char* module = nullptr;
    const char* text = nullptr;
    const char* file = nullptr;
    int line = 0;
    bool withLocation = false; // the level is at most the location level
};

// Formats the record's line, line feed included, with a terminator into `out` when it fits
// in `capacity` bytes. Returns the line's length without the terminator either way, so a
// result of `capacity` or more means nothing was written.
std::size_t formatRecord(const Record& record, char* out, std::size_t capacity) noexcept;

// The local time of one wall-clock reading. The calendar conversion is done once per
// second and shared by all threads in one atomic word, so every record's fields agree.
class Clock {
public:
    Stamp now() noexcept;
    Stamp at(std::int64_t ticks) noexcept; // ticks: 100 ns units since 1970 (UTC)

private:
    // (seconds since 1970 << 17) | hour << 12 | minute << 6 | second, for the last second
    // converted; all ones before the first.
    std::atomic<std::uint64_t> m_second{~std::uint64_t{0}};
};

} // namespace plinth::logging

// The process-wide logger. It takes no lock on the record path: the level is one atomic
// word, and the output is copied (one reference) under a short spin flag, so an output that
// setLogOut replaces lives until the records that use it are done.
class CLogger final : public Plinth::CAutoObjectImpl<Plinth::ILogger> {
public:
    CLogger() = default;
    ~CLogger() override;

    void logUnicode(int level, const char* module, const wchar_t* text, const char* file,
                    int line) override;
    void logMultibyte(int level, const char* module, const char* text, const char* file,
                      int line) override;
    void setLogOut(Plinth::ILogOut* output) override;
    void setLocationLevel(int level) override;
    int getLocationLevel() override;
    void setLevel(int level) override;
    int getLevel() override;

    // The one-time initialisation: settings, file output, level.
    void initialize();

private:
    CPtr<Plinth::ILogOut> currentOutput() noexcept;

    CPtr<Plinth::ILogOut> m_output; // guarded by m_outputSpin
    std::atomic<bool> m_hasOutput{false};
    std::atomic<bool> m_outputSpin{false};
    std::atomic<std::int32_t> m_locationLevel{Plinth::kLogCritical};
    std::atomic<std::int32_t> m_level{Plinth::kLogDebug};
    plinth::logging::Clock m_clock;
};

extern CStaticInstance<CLogger> g_loggerInstance;
