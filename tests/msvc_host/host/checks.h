// The host's checks, by family, and the host objects it passes into the library.
#pragma once

#include "runtime.h"

#include <plinth/plinth.h>

namespace host {

// A log output of the host's own, given to ILogger::setLogOut: keeps the last lines it was
// handed and which of its two operations was called.
class CHostLogOut final : public Plinth::CObjectImpl<Plinth::ILogOut> {
public:
    void writeUnicode(int level, const wchar_t* text) override;
    void writeMultibyte(int level, const char* text) override;

    // Lines that contain `part` (and `other`, when given).
    unsigned count(const char* part, const char* other = nullptr);
    // The last line handed over, copied out.
    void last(char (&line)[512]);
    std::atomic<unsigned> wideCalls{0};
    std::atomic<unsigned> narrowCalls{0};
    std::atomic<int> lastLevel{-1};

private:
    static constexpr unsigned kLines = 128;
    void lock();
    void unlock() { m_lock.store(0); }
    std::atomic<int> m_lock{0};
    unsigned m_next = 0;
    unsigned m_held = 0;
    char m_lines[kLines][512] = {};
};

// The logger with the host's output attached at level 8 and location level 1, so that the
// host sees every record; the previous output comes back with the object.
class LoggerToHost {
public:
    LoggerToHost();
    ~LoggerToHost();
    CHostLogOut& out() { return *m_out; }
    Plinth::ILogger* logger() { return m_logger.get(); }

private:
    CPtr<Plinth::ILogger> m_logger;
    CPtr<CHostLogOut> m_out;
    CPtr<Plinth::ILogOut> m_file;
};

// The number of references an object holds now.
template <class T> std::uint32_t references(T* object) {
    object->addRef();
    return object->release();
}

// The library's log folder and this program's stem, as the library names its files.
bool logFolderAndStem(CPtr<Plinth::IPath>& folder, CPtr<Plinth::IPath>& stem);
// The log file of this program: <log folder>/<program stem>.log.
void logFilePath(wchar_t (&path)[1024]);
// How often `part` occurs in the log file's last MiB.
unsigned countInLog(const char* part);

// The library's path text as UTF-8.
const char* narrow(Plinth::IPath* path, PathText& text);

void checkConversions();
void checkSynchronisation();
void checkTime();
void checkPaths();
void checkFileSystem();
void checkDictionary();
void checkSettings();
void checkLogging();
void checkConsole();
void checkTaskLoop();
void checkHostExceptions();
void checkCrashHandler();

// Child processes: their modes and what they do.
int childStandardError();
int childFaultInTask();

} // namespace host
