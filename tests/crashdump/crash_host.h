// Child host processes for the crash handler's tests: this test executable runs itself with
// "--child <mode>" as a host that installs the handler and then writes dumps or crashes for
// real. The parent finds the host's log file and dump folder and reads the dumps back with
// Breakpad's minidump_stackwalk.
#pragma once

#include "child_process.h"
#include "temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crash_test {

// A mode of a test executable's own (white-box hosts); returns the exit code, or -1 when
// it does not know the mode.
using ExtraMode = int (*)(const std::string& mode, int argc, char** argv);

// main of the crash test executables: a child host with "--child", else the tests.
int testMain(int argc, char** argv, ExtraMode extra = nullptr);

// The real crashes that a host can make.
enum class Crash {
    NullWrite,   // a write through a null pointer
    Abort,       // std::abort
    PureVirtual, // a pure virtual call through a host class
    InLogger,    // a fault inside a call of the log file output
};
const char* crashName(Crash crash);

// The files of this executable's child hosts: a fresh data home per Host on Linux; on the
// win32 lane the Wine prefix's roaming folder, cleared before and after.
class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs this executable as a host in `mode` with `arguments`; `environment` adds to or
    // replaces the host's own.
    plinth::test::ChildResult run(const std::vector<std::string>& modeAndArguments,
                                  unsigned timeoutMs = 60000,
                                  const plinth::test::Environment& environment = {}) const;

    // Removes the dumps, the log file and its backup.
    void clear() const;
    // The ids of the .dmp files in the dump folder, sorted.
    std::vector<std::string> dumps() const;
    std::string dumpFile(const std::string& id) const;
    // The backup and then the log file, as lines without their CR LF.
    std::vector<std::string> logLines() const;

    // The host's private folder (XDG_DATA_HOME is its "data" below it on Linux).
    const std::string& home() const { return m_home.path(); }
    const std::string& logFolder() const { return m_logFolder; }
    const std::string& stem() const { return m_stem; }
    std::string vizFolder() const { return m_logFolder + "/viz"; }
    std::string dumpFolder() const { return vizFolder() + "/" + m_stem; }

private:
    plinth::test::TempDir m_home;
    plinth::test::Environment m_environment;
    std::string m_logFolder;
    std::string m_stem;
};

// A child's output without the CR of a text-mode line end.
std::string plainText(std::string output);
// The lines of `lines` that contain `text`.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& text);
// The id of a "Minidump Writing: <id>" record line; empty when the line is not one.
std::string dumpRecordId(const std::string& line);

// minidump_stackwalk's reading of one dump.
struct DumpReading {
    bool read = false;   // the tool ran and reported a crash reason
    std::string reason;  // "Crash reason:" line, the text after it
    std::string address; // "Crash address:" line, the text after it
    int threads = 0;     // the threads it listed
    int cpus = 0;        // the processors that the dump counts
    std::string output;
};
DumpReading readDump(const std::string& dumpFile);

// The thread id that the dump's exception record names (read with Breakpad's minidump_dump);
// -1 when it names none.
long exceptionThread(const std::string& dumpFile);

// Runs a Linux program (`command`: its path and arguments, Linux paths) and returns its
// standard output followed by a line "exit <status>"; with `withErrors` its error stream is
// kept too. The output is collected in the file `report` (a path of this process).
std::string runLinuxTool(const std::vector<std::string>& command, const std::string& report,
                         bool withErrors = false);

// ---- What differs between the lanes (lane_posix.cpp, lane_win32.cpp) ----------------------

// The processors of this machine, as the platform counts them.
int processorCount();
// The system's id of the calling thread (a dump names threads by it), without a call into
// the library.
long systemThreadId();
// The path of a file as the Linux tool must be given it.
std::string toolPath(const std::string& path);
// The Linux shell as this process starts it.
std::string shellExecutable();
// The crash reason that minidump_stackwalk gives for a dump written on request.
const char* requestedDumpReason();
// The reason and address (empty: not checked) of a dump of `crash`.
struct CrashReading {
    const char* reason;
    const char* address;
};
CrashReading expectedReading(Crash crash);
// Whether the host ended the way a process that made `crash` ends.
bool endedByCrash(const plinth::test::ChildResult& result, Crash crash);
// Whether the hosts' log folder follows XDG_DATA_HOME (not on the win32 lane, where it is
// the Wine prefix's roaming folder).
bool logFolderFollowsDataHome();
// Whether two handles that append to one file always land whole. Not under Wine, whose
// append-only handles find the end and then write: a record appended while busy threads
// append may be overwritten in part there.
bool appendsLandWhole();
// The hosts' logger settings: the log file's size limit only, large enough that the busy
// hosts never rotate a record away. Linux: the store file below `configHome`; win32: the
// current user's registry key (these tests hold the registry lock).
void writeLoggerSettings(const std::string& configHome, std::uint32_t limitKiB);
void removeLoggerSettings(const std::string& configHome);

} // namespace crash_test
