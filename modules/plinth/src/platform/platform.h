// The platform seam: the few operations that differ between Windows and Linux. Each one
// answers a question or performs one system call; library logic stays in the family
// sources. Implementations: platform/win32/*.cpp and platform/posix/*.cpp; the log file's
// append, inline on Linux, is declared apart in platform/log_append.h.
// Each family keeps its declarations in a section of its own below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct _GUID; // NOLINT(bugprone-reserved-identifier): Windows' GUID, for the known-folder lookup

namespace plinth::platform {

// --- Text conversion (object model and library entry) ----------------------------------
// UTF-8 <-> UTF-16 over `length` elements with the results of the Windows conversion for
// code page 65001 without flags: with capacity 0 the count needed; otherwise the count
// written, or 0 when the result does not fit. 0 for an empty input.
std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept;
std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept;
// The two conversions over a zero-terminated text, its terminator left out, as utf8ToUtf16
// and utf16ToUtf8 over the text's length give. Linux: UTF-16 in one pass that finds the
// terminator while converting, UTF-8 measured and converted a stretch at a time; Windows:
// the whole text measured, then one system conversion.
std::size_t utf8ToUtf16Terminated(const char* text, wchar_t* buffer, std::size_t capacity) noexcept;
std::size_t utf16ToUtf8Terminated(const wchar_t* text, char* buffer, std::size_t capacity) noexcept;
// Length of a zero-terminated text in elements, or `limit` when its first `limit` elements
// hold no zero.
std::size_t textLength(const char* text, std::size_t limit) noexcept;
std::size_t textLength(const wchar_t* text, std::size_t limit) noexcept;

// --- File system ----------------------------------------------------------------------
// Texts are UTF-16 units held in wchar_t, NUL-terminated.

// File attributes of `path` in the Windows bit layout: kNoAttributes when they cannot be
// read, kDirectoryAttribute set for a directory.
constexpr std::uint32_t kNoAttributes = 0xFFFFFFFFu;
constexpr std::uint32_t kDirectoryAttribute = 0x10u;
std::uint32_t getFileAttributes(const wchar_t* path) noexcept;
// Creates one directory; false when refused.
bool createDirectory(const wchar_t* path) noexcept;
// Moves a file, replacing an existing target file (never a directory), without copying;
// false when refused.
bool moveFileReplacing(const wchar_t* from, const wchar_t* to) noexcept;
// The running program's full path, as it was started (Linux: without the kernel's
// " (deleted)" for a program file removed or replaced since); false when it cannot be
// determined.
bool getExecutablePath(std::wstring& path);
// The current user's roaming application-data folder as the system gives it; empty when
// unknown. Reports its own troubles on the standard output streams.
std::wstring getRoamingAppDataFolder();
// Windows only: the same lookup with the system library and function names as parameters,
// so that its tests can exercise the diagnostics of a missing library or function.
// Calls `function` of `library` (loaded by name) for `folder`; the status it gives, or
// E_FAIL when it cannot be reached or raises, with a line on the standard output.
long callKnownFolderFunction(const wchar_t* library, const char* function, const _GUID& folder,
                             wchar_t** text);
// Releases `buffer` through `function` of `library`; a line on the standard output when that
// cannot be reached, and the buffer stays.
void callMemoryFreeFunction(const wchar_t* library, const char* function, void* buffer);
// The roaming application-data folder through the given names; empty on failure.
std::wstring lookUpKnownFolder(const wchar_t* shellLibrary, const char* folderFunction,
                               const wchar_t* memoryLibrary, const char* freeFunction);

// One open directory search over a query "directory/pattern" ('*' and '?').
// Destruction closes it.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    // The next matching name; false at the end.
    virtual bool next(std::wstring& name) = 0;
};
// Opens a search and gives its first match in `name`; null when nothing matches or the
// directory cannot be listed.
std::unique_ptr<DirectorySearch> openDirectorySearch(const wchar_t* query, std::wstring& name);

// --- Threads ---------------------------------------------------------------------------
// The calling thread's id (Windows: GetCurrentThreadId; Linux: the kernel thread id).
std::uint32_t currentThreadId() noexcept;
// Gives back what a standard recursive mutex's native lock took, before the mutex goes.
// Windows: the threads runtime allocates that lock at the first lock() and the standard
// library's destructor never frees it (about 20 bytes per mutex); Linux: nothing to give.
void freeNativeLock(std::recursive_mutex& mutex) noexcept;
// The platform handle of a launched standard thread (Windows: its HANDLE).
void* threadHandle(std::thread& thread) noexcept;
// Thread priority as Windows levels (-2 .. 2; others such as 15, time critical, may be
// read). The thread is given by its handle and its id: Windows uses the handle, Linux the
// id, where each level stands for a nice value. Setting reports false when refused.
bool setThreadLevel(void* handle, std::uint32_t id, int level) noexcept;
// The current level, or kThreadLevelUnknown when it cannot be read or has no level.
constexpr int kThreadLevelUnknown = 0x7FFFFFFF;
int getThreadLevel(void* handle, std::uint32_t id) noexcept;
// Calls function(context), the library's call into host code, inside the platform's frame
// for exceptions of a host's language that this library's catch blocks cannot see. Windows:
// an SEH frame that takes a C++ exception of Microsoft's compiler (code 0xE06D7363): the
// host's frames are unwound and the result is false. Platform faults (an access violation)
// pass on to the process's crash handling; exceptions of this library's own language pass
// through unchanged. Linux: a plain call, true.
bool callGuarded(void (*function)(void*), void* context);

// A reference of the library on itself for a thread that it starts, so that a host that
// unloads the library (dlclose, FreeLibrary) while the thread runs cannot take the code
// from under it. Taken by the starting thread before the launch, so the library cannot go
// in between. Windows: GetModuleHandleExW on the library's own module; Linux: dlopen of the
// library's own file (found with dladdr) without loading it. Null when nothing needs
// holding: the library is linked into the program, or the reference cannot be had.
void* holdLibrary() noexcept;
// Gives back a hold whose thread never ran.
void releaseLibrary(void* hold) noexcept;
// The thread's last act in the library's code: gives its hold back once nothing of the
// library runs on the thread any more, which may unload the library. Windows: returns at
// once; a helper thread waits for this one to end, then gives the hold back with
// FreeLibraryAndExitThread (when no helper can be started, this thread ends here in the same
// way, and nothing of the library may be left to destroy on its stack). Linux: returns at
// once; dlclose runs from a thread-specific key's destructor, which the C library calls
// after the thread's start routine has returned. Never call it from the loader (DllMain).
void releaseLibraryAtThreadEnd(void* hold) noexcept;

// --- Alternate signal stacks (crash handler) -------------------------------------------
// On Linux a fault's signal handler, the crash handler's among them, runs on the thread that
// faulted; one that overflowed its stack has no room left for it, and the process would end
// with no dump. So every thread of the library, and every host thread from its first call
// into the library, gets a stack of its own for signals: a mapping with a guard page below
// it, at least as large as Breakpad's own. A thread that has one already keeps it.
// Windows: the system dispatches a stack overflow with room of its own; nothing to do.

// The calling thread's signal stack for as long as the object lives. Made first thing on a
// thread that the library starts, before any host code runs on it, and destroyed before the
// thread's last act in the library.
class ThreadSignalStack {
public:
    ThreadSignalStack() noexcept;
    ~ThreadSignalStack(); // NOLINT(performance-trivially-destructible): Linux frees the stack
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    // Linux only; null: the thread had one, or none could be made.
    [[maybe_unused]] void* m_stack = nullptr;
};
// A host thread's entry into the library: at its first call the thread gets its signal stack
// (Linux: given back by a thread-specific key's destructor at the thread's end; at unload
// the unloading thread's goes back, other living threads keep theirs mapped). After that
// one thread-local test. currentThreadId does the same, so every record makes this entry.
void enterLibrary() noexcept;

// --- Settings (registry) ---------------------------------------------------------------
// Registry value types that the settings check.
constexpr std::uint32_t kRegistryDword = 4;  // REG_DWORD
constexpr std::uint32_t kRegistryQword = 11; // REG_QWORD

// A key of the current user's registry, opened for reading. Windows: RegOpenKeyExW under
// HKEY_CURRENT_USER with KEY_READ, RegQueryValueExW, RegCloseKey. Linux: the same key in the
// per-user store file, read when the key is opened (platform/posix/registry.cpp).
class RegistryKey {
public:
    RegistryKey() noexcept;
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens `subKey` (for example L"SOFTWARE\\Corvane\\Logger\\") under HKEY_CURRENT_USER;
    // false when it cannot be opened. Closes a key opened before.
    bool open(const wchar_t* subKey);
    // Copies the value `name` into `buffer` of `size` bytes. True when the value exists and
    // fits: then `type` and `size` (its length in bytes) are set. False when the key is not
    // open, the value is absent or longer than `size`.
    bool query(const wchar_t* name, std::uint32_t& type, void* buffer,
               std::uint32_t& size) const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// --- Time ------------------------------------------------------------------------------
// The run-time library's broken-down time, in its order.
struct CalendarFields {
    std::int32_t second = 0;
    std::int32_t minute = 0;
    std::int32_t hour = 0;
    std::int32_t dayOfMonth = 0;
    std::int32_t month = 0; // 0 to 11
    std::int32_t yearsSince1900 = 0;
    std::int32_t dayOfWeek = 0; // 0 = Sunday
    std::int32_t dayOfYear = 0; // 0 to 365
    std::int32_t daylightSaving = 0;
};
// The fields of the run-time's broken-down time, shared by both lanes' conversions.
inline void copyCalendar(const std::tm& tm, CalendarFields& fields) noexcept {
    fields.second = tm.tm_sec;
    fields.minute = tm.tm_min;
    fields.hour = tm.tm_hour;
    fields.dayOfMonth = tm.tm_mday;
    fields.month = tm.tm_mon;
    fields.yearsSince1900 = tm.tm_year;
    fields.dayOfWeek = tm.tm_wday;
    fields.dayOfYear = tm.tm_yday;
    fields.daylightSaving = tm.tm_isdst;
}
// The wall clock in 100-ns units since 1970-01-01 00:00:00 UTC (Windows: the precise system
// time as a file time less 1601 to 1970; Linux: CLOCK_REALTIME).
std::int64_t wallClockTicks() noexcept;
// The wall clock's units in one second.
constexpr std::int64_t kTicksPerSecond = 10000000;
// Seconds since 1970 to calendar fields, in UTC (_gmtime64_s / gmtime_r) and in local time
// (_localtime64_s / localtime_r). On a failed conversion the fields are what it leaves.
void toUtcCalendar(std::int64_t seconds, CalendarFields& fields) noexcept;
void toLocalCalendar(std::int64_t seconds, CalendarFields& fields) noexcept;

// --- Logging (file and console outputs) -----------------------------------------------
// The log file, opened for appending (every write lands at the end, also when another
// process appends), created when missing, shared for reading, writing and deletion with other
// processes, so that any of them may rotate it away while the others hold it open. Windows:
// CreateFileW with FILE_APPEND_DATA (read access too, which byte-range locks need) and all
// three share modes; Linux: open with O_APPEND, the path in UTF-8. kNoLogFile when it cannot
// be opened.
constexpr std::intptr_t kNoLogFile = -1;
std::intptr_t openLogFile(const wchar_t* path) noexcept;
// The open file's size in bytes; -1 when it cannot be read.
std::int64_t logFileSize(std::intptr_t file) noexcept;
// appendLogFile, which appends to the open file, is in platform/log_append.h.
// Rereads the file size cap that appendLogFile keeps to. Windows has none: nothing to do.
void refreshFileSizeCap() noexcept;
void closeLogFile(std::intptr_t file) noexcept;
// True when `path` (UTF-16) no longer names the open file: deleted (Linux: no link left;
// Windows: delete pending), gone with its folder, or renamed away and replaced by another
// process's rotation. False when it still does or when that cannot be told.
bool logFileReplaced(std::intptr_t file, const wchar_t* path) noexcept;
// An exclusive lock across processes on the open file, which stays with the file when it is
// renamed; waits for it. Linux: flock; Windows: LockFileEx on one byte far past any size.
bool lockLogFile(std::intptr_t file) noexcept;
void unlockLogFile(std::intptr_t file) noexcept;
// Rereads the time-zone settings and writes today's local date as MM/DD/YY with its
// terminator. Windows: _tzset, _strdate_s; Linux: tzset, strftime("%m/%d/%y").
void localDateText(char (&date)[9]) noexcept;
// Writes zero-terminated UTF-16 text and a line end to the standard error stream and
// flushes it, every character whole. Windows: WriteConsoleW when the stream is a console,
// else UTF-8 through std::cerr (std::wcerr in the C locale would keep Latin-1 only); Linux:
// UTF-8 through std::cerr, since one C stream cannot take output through both std::cerr and
// std::wcerr.
void writeStandardErrorUtf16(const wchar_t* text);

// --- Crash handler ---------------------------------------------------------------------
// Breakpad's in-process exception handler behind one owning handle. Windows: the Windows
// client with all three handler types, MiniDumpNormal and no pipe, plus a handler for the
// run-time library's abort signal, which Breakpad does not see (its dump names the reason
// FAST_FAIL_FATAL_APP_EXIT). Linux: the Linux client with a MinidumpDescriptor for the folder.

// A report of the run-time library that came with a dump, as Breakpad's MDRawAssertionInfo
// holds it: three UTF-16 texts of kCrashAssertionUnits units, zero-terminated unless full.
constexpr std::size_t kCrashAssertionUnits = 128;
struct CrashAssertion {
    const std::uint16_t* expression;
    const std::uint16_t* function;
    const std::uint16_t* file;
    std::uint32_t line;
    std::uint32_t type;
};

// Called after the dump of each crash with the dump's id (its file name without .dmp), the
// report or null, and whether the dump was written; the result tells Breakpad whether the
// failure is handled. Windows: on Breakpad's handler thread while the failing thread waits.
// Linux: inside the failing thread's signal handler. So it takes no lock and allocates
// nothing.
//
// One crash is dumped per process: the first thread to fail owns it; a thread that fails
// while it is dumped waits for the process to end (at most kCrashWaitMs, then it ends the
// process itself as its failure would). The owner first waits, as long, for a dump on request
// under way to be written and logged, and no new one starts. A dump that failed is removed.
// Windows: a watchdog ends the process with the failure's code once kCrashWaitMs have passed
// since the failure, however far the dump got.
using CrashCallback = bool (*)(void* context, const wchar_t* dumpId,
                               const CrashAssertion* assertion, bool written) noexcept;
// Windows runs under Wine, where a dump takes seconds; Linux writes one in milliseconds.
#if defined(_WIN32)
constexpr unsigned kCrashWaitMs = 25000;
#else
constexpr unsigned kCrashWaitMs = 8000;
#endif

class CrashDumper;
struct CrashDumperDeleter {
    void operator()(CrashDumper* dumper) const noexcept; // uninstalls the handler
};
using CrashDumperPtr = std::unique_ptr<CrashDumper, CrashDumperDeleter>;

// Installs the handler for dumps into `folder` (UTF-16, NUL-terminated); null when it
// cannot be made. One at a time per process.
CrashDumperPtr installCrashDumper(const wchar_t* folder, CrashCallback callback, void* context);
// The request's own callback, on the thread that asked for the dump, with the dump's id
// (the dump may have failed; it is then removed).
using RequestCallback = void (*)(void* context, const wchar_t* dumpId);
// Writes a dump of the calling thread's state now and calls `written` for it; true when the
// dump was written. Safe from any thread: the dumps are written one at a time. Once a crash
// is being dumped it writes nothing, calls nothing and returns false.
bool writeCrashDump(CrashDumper& dumper, RequestCallback written, void* context);

// The local time of day for a record written from the crash callback, taking no lock.
// Windows: GetLocalTime. Linux: the wall clock shifted by the UTC offset that the last
// refreshCrashClock read (localtime_r takes a lock, so it runs only there).
struct CrashClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
void refreshCrashClock() noexcept;
CrashClockTime crashClockTime() noexcept;
// The calling thread's id (as currentThreadId) read without thread-local storage, whose
// first use in a thread may allocate. Windows: GetCurrentThreadId; Linux: gettid.
std::uint32_t crashThreadId() noexcept;

} // namespace plinth::platform
