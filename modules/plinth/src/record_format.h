// The record line: the one layout of a log record, for the logger's lines and for the record
// that the crash path writes straight into the log file. It writes into the caller's buffer
// only, taking no lock and allocating nothing, so a crash's signal handler may use it.
#pragma once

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

// As formatRecord, the line as the log file stores it: every line feed as CR LF. A result of
// `capacity` or more: nothing usable in `out`.
std::size_t formatRecordAsStored(const Record& record, char* out, std::size_t capacity) noexcept;

// Formats the record's line as the log file stores it, every line feed as CR LF, into `out`
// of `capacity` bytes (at least 2), without a terminator. What does not fit is cut; the CR LF
// that ends the line is always kept. Returns the line's length.
std::size_t formatStoredRecord(const Record& record, char* out, std::size_t capacity) noexcept;

} // namespace plinth::logging
