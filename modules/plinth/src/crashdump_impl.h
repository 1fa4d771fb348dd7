// The crash handler: the process-wide object around Breakpad's exception handler and the
// record that each dump leaves in the log file.
#pragma once

#include "plinth/crashdump.h"
#include "plinth/filesystem.h"

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

namespace plinth::crashdump {

// Fixed capacity of the folder and file texts (UTF-16 units, terminator included).
constexpr std::size_t kPathUnits = 1024;
// Room for one record line: prefix, the longest text (three report texts of 128 units at
// up to three bytes each) and the line end.
constexpr std::size_t kRecordBytes = 2048;

// The module and source location that the handler's records carry.
constexpr const char* kModule = "Plinth";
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

    // The callback after the dump of a crash (see plinth::platform::CrashCallback): logs it at
    // FTL straight into the log file and returns `written` unchanged.
    static bool onDumpWritten(void* context, const wchar_t* dumpId,
                              const plinth::platform::CrashAssertion* assertion,
                              bool written) noexcept;

private:
    // The callback of a dump on request, on the requesting thread: logs it through the logger.
    static void onRequestWritten(void* context, const wchar_t* dumpId);
    void writeRecord(const wchar_t* dumpId,
                     const plinth::platform::CrashAssertion* assertion) const noexcept;

    plinth::platform::CrashDumperPtr m_exceptionHandler;
    // The log file that records of dumps are appended to, UTF-16; empty when it is unknown.
    wchar_t m_logFile[plinth::crashdump::kPathUnits] = {};
};

// The library's reference on the installed handler (object.cpp): empty until the first
// successful createCrashHandler, released at unload.
extern CPtr<Plinth::ICrashHandler> g_crashHandlerReference;
