// The crash handler: the process-wide object around Breakpad's exception handler and the
// record that each dump leaves in the log file.
#pragma once

#include "plinth/crashdump.h"
#include "plinth/filesystem.h"

#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace plinth::crashdump {

// Fixed capacity of the folder and file texts (UTF-16 units, terminator included).
constexpr std::size_t kPathUnits = 1024;
// Room for one record line: prefix, the longest text (three report texts of 128 units at
// up to three bytes each) and the line end.
constexpr std::size_t kRecordBytes = 2048;

// The source location that the handler's records carry.
constexpr const char* kSourceFile = "crashdump";
constexpr int kLineInstalling = 139;
constexpr int kLineInstalled = 145;
constexpr int kLineAssertion = 26;
constexpr int kLineDump = 30;

// The parts of one record line, as the logger formats it.
struct RecordParts {
    plinth::platform::CrashClockTime time;
    std::uint32_t threadId = 0;
    bool withLocation = false;
};

// Writes the FTL record line for one dump into `out` (capacity kRecordBytes), every line
// end as CR LF, and returns its length. Without a report: "Minidump Writing: <id>";
// with one: "Crash Exception Minidump: <id> Expression: '...' ..." with each report text
// read up to its first zero and at most 128 units. Takes no lock, allocates nothing.
std::size_t formatDumpRecord(const RecordParts& parts, const wchar_t* dumpId,
                             const plinth::platform::CrashAssertion* assertion, char* out) noexcept;

} // namespace plinth::crashdump

class CCrashHandler final : public Plinth::CObjectImpl<Plinth::ICrashHandler> {
public:
    CCrashHandler() = default;
    ~CCrashHandler() override = default; // the exception handler goes with it (uninstalled)

    Plinth::Result writeDump() override;

    // Chooses the dump folder, creates it as far as it can, and installs the exception
    // handler. 0, or the result of the failing step (1 for a folder text that does not fit or
    // an exception handler that cannot be made).
    Plinth::Result install();

    // The callback after each dump (see plinth::platform::CrashCallback): keeps the id of a
    // requested dump for writeDump to log, logs any other dump at FTL straight into the log
    // file, and returns `written` unchanged.
    static bool onDumpWritten(void* context, const wchar_t* dumpId,
                              const plinth::platform::CrashAssertion* assertion,
                              bool written) noexcept;

private:
    void writeRecord(const wchar_t* dumpId,
                     const plinth::platform::CrashAssertion* assertion) const noexcept;

    // Room for a dump's id (a GUID), terminator included; a longer one is cut.
    static constexpr std::size_t kIdUnits = 64;

    plinth::platform::CrashDumperPtr m_exceptionHandler;
    // One request at a time; the callback of a requested dump hands its id over here.
    std::mutex m_requesting;
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_requestCalledBack{false};
    wchar_t m_requestedId[kIdUnits] = {};
    // The log file that records of dumps are appended to, UTF-16; empty when it is unknown.
    wchar_t m_logFile[plinth::crashdump::kPathUnits] = {};
};

// The library's reference on the installed handler (object.cpp): empty until the first
// successful createCrashHandler, released at unload.
extern CPtr<Plinth::ICrashHandler> g_crashHandlerReference;
