// Windows: Breakpad's Windows client, which writes each dump on its own handler thread
// while the failing thread waits. The run-time library's abort (also where std::terminate
// ends) raises a signal that Breakpad does not see; a signal handler turns it into an
// exception that Breakpad does see. The host's own handlers that these replace (its
// unhandled-exception filter, its abort signal handler) still run, after the dump.
#include "platform/platform.h"

#include <windows.h>

#include "client/windows/handler/exception_handler.h"

#include <atomic>
#include <csignal>
#include <mutex>

namespace plinth::platform {

class CrashDumper {
public:
    CrashCallback callback = nullptr;
    void* context = nullptr;
    std::unique_ptr<google_breakpad::ExceptionHandler> handler;
    bool ownsAbortSignal = false;
    void (*previousAbortHandler)(int) = SIG_DFL;
    // The host's unhandled-exception filter that Breakpad's replaced; null when none.
    LPTOP_LEVEL_EXCEPTION_FILTER hostFilter = nullptr;
    // Breakpad's filter, which ours (the process's filter) calls for the crash it owns.
    LPTOP_LEVEL_EXCEPTION_FILTER breakpadFilter = nullptr;

    // Dumps on request: one at a time, each known by its own exception record.
    std::mutex requesting;
    std::atomic<int> requestsActive{0};
    std::atomic<DWORD> requestThread{0};
    std::atomic<EXCEPTION_POINTERS*> request{nullptr};
    std::atomic<bool> requestCalledBack{false};
    wchar_t requestId[64] = {};

    // The watchdog: started when a crash is claimed, it ends the process with the crash's
    // code unless the dump is through within the bound. Made at install: a thread started
    // while the process fails may never run.
    HANDLE watchdog = nullptr;
    HANDLE crashStarted = nullptr;  // auto-reset
    HANDLE crashFinished = nullptr; // auto-reset
    std::atomic<DWORD> crashCode{0};
    std::atomic<EXCEPTION_POINTERS*> crash{nullptr}; // the crash being dumped
    std::atomic<bool> inBreakpad{false};             // Breakpad's filter runs for it
    std::atomic<bool> quitting{false};
};

namespace {

// The exception that a fail-fast abort raises: STATUS_STACK_BUFFER_OVERRUN with the
// sub-code FAST_FAIL_FATAL_APP_EXIT.
constexpr DWORD kFailFastCode = 0xC0000409u;
constexpr ULONG_PTR kFatalAppExit = 7;

// ---- The host's replaced handlers -----------------------------------------------------------
// Breakpad passes a failure on to the filter it replaced only when the dump failed. That
// filter is ours (onCrash), which passes it on to passToHost, which calls the host's. For a
// crash the callback's answer is then "not handled" whenever the host has a filter, so
// Breakpad passes every crash on once its dump is written.

// The installed dumper (one per process), for the handlers that get no context.
std::atomic<CrashDumper*> g_installed{nullptr};
// Whether the dump of the crash now being handled was written.
std::atomic<bool> g_crashDumpWritten{false};

LONG WINAPI passToHost(EXCEPTION_POINTERS* exception) {
    const CrashDumper* dumper = g_installed.load();
    const LPTOP_LEVEL_EXCEPTION_FILTER host = dumper ? dumper->hostFilter : nullptr;
    const bool written = g_crashDumpWritten.exchange(false);
    const LONG action = host ? host(exception) : EXCEPTION_CONTINUE_SEARCH;
    // A host that declines a failure whose dump was written: it ends as handled, as it does
    // where the host has no filter.
    return action == EXCEPTION_CONTINUE_SEARCH && written ? EXCEPTION_EXECUTE_HANDLER : action;
}

// The thread whose crash is being dumped; 0 while none is.
std::atomic<DWORD> g_crashThread{0};

// Removes the file of a dump that failed, so no partial dump is left. Breakpad names the
// file <folder>\<id>.dmp and has closed it by the time it calls back.
void removeFailedDump(const wchar_t* folder, const wchar_t* id) noexcept {
    wchar_t path[2048];
    std::size_t length = 0;
    auto append = [&](const wchar_t* text) {
        for (; text != nullptr && *text != 0 && length + 1 < sizeof(path) / sizeof(path[0]);
             ++text) {
            path[length++] = *text;
        }
    };
    append(folder);
    append(L"\\");
    append(id);
    append(L".dmp");
    path[length] = 0;
    DeleteFileW(path);
}

bool onDump(const wchar_t* dumpPath, const wchar_t* minidumpId, void* context,
            EXCEPTION_POINTERS* exception, MDRawAssertionInfo* assertion, bool succeeded) {
    auto* dumper = static_cast<CrashDumper*>(context);
    if (!succeeded) {
        removeFailedDump(dumpPath, minidumpId);
    }
    // A request's record is its own: nothing else that Breakpad dumps can carry it.
    if (exception != nullptr && exception == dumper->request.load()) {
        std::size_t length = 0;
        for (; minidumpId != nullptr && minidumpId[length] != 0 && length + 1 < 64; ++length) {
            dumper->requestId[length] = minidumpId[length];
        }
        dumper->requestId[length] = 0;
        dumper->requestCalledBack.store(true);
        return succeeded;
    }
    bool handled = false;
    if (assertion == nullptr) {
        handled = dumper->callback(dumper->context, minidumpId, nullptr, succeeded);
    } else {
        const CrashAssertion report{assertion->expression, assertion->function, assertion->file,
                                    assertion->line, assertion->type};
        handled = dumper->callback(dumper->context, minidumpId, &report, succeeded);
    }
    if (assertion != nullptr || dumper->hostFilter == nullptr) {
        return handled;
    }
    g_crashDumpWritten.store(succeeded);
    return false; // on to the host's filter, through passToHost
}

// Makes this thread the owner of the process's one crash dump and arms the watchdog; a
// request under way is first let finish (bounded), and none starts after. False when another
// thread owns it: this one then waits for the process to end, and ends it after the bound.
bool claimCrash(CrashDumper& dumper, DWORD code) noexcept {
    const DWORD self = GetCurrentThreadId();
    DWORD owner = 0;
    if (!g_crashThread.compare_exchange_strong(owner, self)) {
        if (owner != self) {
            Sleep(kCrashWaitMs);
        }
        TerminateProcess(GetCurrentProcess(), code);
        return false;
    }
    dumper.crashCode.store(code);
    SetEvent(dumper.crashStarted);
    const DWORD start = GetTickCount();
    while (dumper.requestsActive.load() > 0 && dumper.requestThread.load() != self &&
           GetTickCount() - start < kCrashWaitMs / 2) {
        Sleep(5);
    }
    return true;
}

// Breakpad's filter before each dump: only the request's own and the claimed crash's are
// written (and the run-time library's reports, which pass no filter of ours). A thread that
// reached Breakpad's filter while its filter was swapped in gets no dump of its own.
bool allowDump(void* context, EXCEPTION_POINTERS* exception, MDRawAssertionInfo* assertion) {
    const auto* dumper = static_cast<const CrashDumper*>(context);
    return assertion != nullptr || (exception != nullptr && (exception == dumper->request.load() ||
                                                             exception == dumper->crash.load()));
}

bool isDebugException(DWORD code) {
    return code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP ||
           code == DBG_PRINTEXCEPTION_C || code == DBG_PRINTEXCEPTION_WIDE_C;
}

// The process's unhandled-exception filter, in front of Breakpad's and also the one that
// Breakpad's replaced: while Breakpad's runs it puts the replaced one in place, so a second
// failure would otherwise reach the system's default handling and end the process under the
// first one's dump. Lets one failure through at a time.
LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
    CrashDumper* dumper = g_installed.load();
    if (dumper == nullptr || dumper->breakpadFilter == nullptr || exception == nullptr ||
        exception->ExceptionRecord == nullptr) {
        return passToHost(exception);
    }
    if (dumper->inBreakpad.load() && g_crashThread.load() == GetCurrentThreadId()) {
        return passToHost(exception); // Breakpad passes the crash on
    }
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (isDebugException(code)) {
        return passToHost(exception); // as Breakpad does: not a crash
    }
    if (!claimCrash(*dumper, code)) {
        return EXCEPTION_EXECUTE_HANDLER;
    }
    dumper->crash.store(exception);
    dumper->inBreakpad.store(true);
    const LONG action = dumper->breakpadFilter(exception);
    dumper->inBreakpad.store(false);
    SetUnhandledExceptionFilter(&onCrash); // Breakpad put its own back
    if (action == EXCEPTION_CONTINUE_EXECUTION) {
        // The host's filter has mended the failure: the next one is dumped again.
        SetEvent(dumper->crashFinished);
        g_crashThread.store(0);
    }
    return action;
}

// An abort becomes the exception that a fail-fast abort raises, so it takes the path of
// every other crash: Breakpad's filter writes the dump from the exception's own context and
// the process then ends with the exception code; a dump that fails is passed on to the
// filter that was installed before Breakpad's.
// A host that handles the abort signal itself gets the dump first, written from here with
// the record of that exception, and then its handler; when that returns, the run-time
// library's abort ends the process as it would have.
void onAbortSignal(int signal) {
    CrashDumper* dumper = g_installed.load();
    void (*host)(int) = dumper ? dumper->previousAbortHandler : SIG_DFL;
    if (host == SIG_DFL || host == SIG_IGN || host == SIG_ERR || !dumper->handler) {
        const ULONG_PTR subCode = kFatalAppExit;
        RaiseException(kFailFastCode, EXCEPTION_NONCONTINUABLE, 1, &subCode);
        return;
    }
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kFailFastCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
#if defined(_M_IX86) || defined(__i386__)
    record.ExceptionAddress = reinterpret_cast<void*>(context.Eip);
#else
    record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
#endif
    record.NumberParameters = 1;
    record.ExceptionInformation[0] = kFatalAppExit;
    EXCEPTION_POINTERS pointers{&record, &context};
    if (claimCrash(*dumper, kFailFastCode)) {
        dumper->crash.store(&pointers);
        dumper->handler->WriteMinidumpForException(&pointers);
        SetEvent(dumper->crashFinished); // the host's handler may take its time
    }
    g_crashDumpWritten.store(false); // not passed on through the filters
    host(signal);
}

// Wine's MiniDumpWriteDump starts the symbol handler for the process when none runs, and
// without deferred loads that parses the debug information of every module first: slow for
// modules with DWARF 4, and under Wine it can leave the dump's writer waiting for good.
// Windows defers symbol loads by default; the dump needs no symbols.
void deferSymbolLoads() noexcept {
    HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll");
    if (dbghelp == nullptr) {
        return;
    }
    using GetOptions = DWORD(WINAPI*)();
    using SetOptions = DWORD(WINAPI*)(DWORD);
    const auto getOptions = reinterpret_cast<GetOptions>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymGetOptions")));
    const auto setOptions = reinterpret_cast<SetOptions>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymSetOptions")));
    if (getOptions != nullptr && setOptions != nullptr) {
        constexpr DWORD kDeferredLoads = 0x00000004; // SYMOPT_DEFERRED_LOADS
        setOptions(getOptions() | kDeferredLoads);
    }
}

DWORD WINAPI watchdogMain(void* parameter) {
    auto* dumper = static_cast<CrashDumper*>(parameter);
    for (;;) {
        WaitForSingleObject(dumper->crashStarted, INFINITE);
        if (dumper->quitting.load()) {
            return 0;
        }
        if (WaitForSingleObject(dumper->crashFinished, kCrashWaitMs) == WAIT_TIMEOUT) {
            TerminateProcess(GetCurrentProcess(), dumper->crashCode.load());
        }
    }
}

} // namespace

void CrashDumperDeleter::operator()(CrashDumper* dumper) const noexcept {
    if (dumper->ownsAbortSignal) {
        void (*current)(int) = std::signal(SIGABRT, dumper->previousAbortHandler);
        if (current != &onAbortSignal && current != SIG_ERR) {
            std::signal(SIGABRT, current); // a handler installed after ours stays
        }
    }
    const LPTOP_LEVEL_EXCEPTION_FILTER hostFilter = dumper->hostFilter;
    dumper->handler.reset(); // Breakpad restores the filter it replaced: ours
    const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(hostFilter);
    if (current != &onCrash) {
        SetUnhandledExceptionFilter(current); // a filter installed after ours stays
    }
    CrashDumper* expected = dumper;
    g_installed.compare_exchange_strong(expected, nullptr);
    if (dumper->watchdog != nullptr) {
        // It only ever waits here; waiting for it to end could wait on the loader's lock.
        dumper->quitting.store(true);
        TerminateThread(dumper->watchdog, 0);
        CloseHandle(dumper->watchdog);
    }
    for (HANDLE event : {dumper->crashStarted, dumper->crashFinished}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    delete dumper;
}

CrashDumperPtr installCrashDumper(const wchar_t* folder, CrashCallback callback, void* context) {
    CrashDumperPtr dumper(new CrashDumper());
    dumper->callback = callback;
    dumper->context = context;
    // Ours goes in before Breakpad's, which records it as the filter it replaced, and again
    // after, in front of Breakpad's; the host's, if it has one, comes after Breakpad's through
    // passToHost.
    dumper->hostFilter = SetUnhandledExceptionFilter(&onCrash);
    g_installed.store(dumper.get());
    dumper->handler = std::make_unique<google_breakpad::ExceptionHandler>(
        folder, &allowDump, &onDump, dumper.get(), google_breakpad::ExceptionHandler::HANDLER_ALL,
        MiniDumpNormal, static_cast<const wchar_t*>(nullptr), nullptr);
    deferSymbolLoads(); // Breakpad has loaded dbghelp.dll for its dumps
    dumper->crashStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    dumper->crashFinished = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (dumper->crashStarted != nullptr && dumper->crashFinished != nullptr) {
        dumper->watchdog = CreateThread(nullptr, 64 * 1024, &watchdogMain, dumper.get(),
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    dumper->breakpadFilter = SetUnhandledExceptionFilter(&onCrash);
    void (*previous)(int) = std::signal(SIGABRT, &onAbortSignal);
    if (previous != SIG_ERR) {
        dumper->ownsAbortSignal = true;
        dumper->previousAbortHandler = previous;
    }
    return dumper;
}

bool writeCrashDump(CrashDumper& dumper, RequestCallback written, void* context) {
    std::lock_guard<std::mutex> one(dumper.requesting);
    ++dumper.requestsActive;
    if (g_crashThread.load() != 0) {
        --dumper.requestsActive;
        return false; // the crash's dump comes first, and the process ends with it
    }
    dumper.requestThread.store(GetCurrentThreadId());
    // The record and context that Breakpad's WriteMinidump would make up, but ours, so that
    // the callback knows this request's dump from any other.
    EXCEPTION_RECORD record{};
    CONTEXT state{};
    RtlCaptureContext(&state);
    record.ExceptionCode = STATUS_NONCONTINUABLE_EXCEPTION;
    EXCEPTION_POINTERS pointers{&record, &state};
    dumper.requestCalledBack.store(false);
    dumper.request.store(&pointers);
    const bool done = dumper.handler->WriteMinidumpForException(&pointers);
    dumper.request.store(nullptr);
    if (dumper.requestCalledBack.load()) {
        written(context, dumper.requestId);
    }
    dumper.requestThread.store(0);
    --dumper.requestsActive;
    return done;
}

void refreshCrashClock() noexcept {}

CrashClockTime crashClockTime() noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CrashClockTime time;
    time.hour = now.wHour;
    time.minute = now.wMinute;
    time.second = now.wSecond;
    time.millisecond = now.wMilliseconds;
    return time;
}

std::uint32_t crashThreadId() noexcept {
    return GetCurrentThreadId();
}

} // namespace plinth::platform
