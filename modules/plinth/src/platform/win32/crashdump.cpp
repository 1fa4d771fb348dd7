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
    std::atomic<int> requests{0}; // dumps on request in progress
};

namespace {

// The exception that a fail-fast abort raises: STATUS_STACK_BUFFER_OVERRUN with the
// sub-code FAST_FAIL_FATAL_APP_EXIT.
constexpr DWORD kFailFastCode = 0xC0000409u;
constexpr ULONG_PTR kFatalAppExit = 7;

// ---- The host's replaced handlers -----------------------------------------------------------
// Breakpad passes a failure on to the filter it replaced only when the dump failed. Between
// the two sits passToHost: Breakpad's previous filter, which calls the host's. For a crash
// the callback's answer is then "not handled" whenever the host has a filter, so Breakpad
// passes every crash on once its dump is written.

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

// A dump on request: Breakpad's WriteMinidump makes up a record of this code without an
// address and without a report.
bool isRequested(const CrashDumper& dumper, const EXCEPTION_POINTERS* exception,
                 const MDRawAssertionInfo* assertion) {
    return dumper.requests.load() > 0 && assertion == nullptr && exception != nullptr &&
           exception->ExceptionRecord != nullptr &&
           exception->ExceptionRecord->ExceptionCode == STATUS_NONCONTINUABLE_EXCEPTION &&
           exception->ExceptionRecord->ExceptionAddress == nullptr;
}

bool onDump(const wchar_t* /*dumpPath*/, const wchar_t* minidumpId, void* context,
            EXCEPTION_POINTERS* exception, MDRawAssertionInfo* assertion, bool succeeded) {
    auto* dumper = static_cast<CrashDumper*>(context);
    bool handled = false;
    if (assertion == nullptr) {
        handled = dumper->callback(dumper->context, minidumpId, nullptr, succeeded);
    } else {
        const CrashAssertion report{assertion->expression, assertion->function, assertion->file,
                                    assertion->line, assertion->type};
        handled = dumper->callback(dumper->context, minidumpId, &report, succeeded);
    }
    if (isRequested(*dumper, exception, assertion) || assertion != nullptr ||
        dumper->hostFilter == nullptr) {
        return handled;
    }
    g_crashDumpWritten.store(succeeded);
    return false; // on to the host's filter, through passToHost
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
    dumper->handler->WriteMinidumpForException(&pointers);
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

} // namespace

void CrashDumperDeleter::operator()(CrashDumper* dumper) const noexcept {
    if (dumper->ownsAbortSignal) {
        void (*current)(int) = std::signal(SIGABRT, dumper->previousAbortHandler);
        if (current != &onAbortSignal && current != SIG_ERR) {
            std::signal(SIGABRT, current); // a handler installed after ours stays
        }
    }
    const LPTOP_LEVEL_EXCEPTION_FILTER hostFilter = dumper->hostFilter;
    dumper->handler.reset(); // Breakpad restores the filter it replaced: passToHost
    if (hostFilter != nullptr) {
        const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(hostFilter);
        if (current != &passToHost) {
            SetUnhandledExceptionFilter(current); // a filter installed after ours stays
        }
    }
    CrashDumper* expected = dumper;
    g_installed.compare_exchange_strong(expected, nullptr);
    delete dumper;
}

CrashDumperPtr installCrashDumper(const wchar_t* folder, CrashCallback callback, void* context) {
    CrashDumperPtr dumper(new CrashDumper());
    dumper->callback = callback;
    dumper->context = context;
    // The host's filter, if it has one, comes after Breakpad's through passToHost, which
    // Breakpad then records as the filter it replaced.
    dumper->hostFilter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(dumper->hostFilter ? &passToHost : nullptr);
    g_installed.store(dumper.get());
    dumper->handler = std::make_unique<google_breakpad::ExceptionHandler>(
        folder, nullptr, &onDump, dumper.get(), google_breakpad::ExceptionHandler::HANDLER_ALL,
        MiniDumpNormal, static_cast<const wchar_t*>(nullptr), nullptr);
    deferSymbolLoads(); // Breakpad has loaded dbghelp.dll for its dumps
    void (*previous)(int) = std::signal(SIGABRT, &onAbortSignal);
    if (previous != SIG_ERR) {
        dumper->ownsAbortSignal = true;
        dumper->previousAbortHandler = previous;
    }
    return dumper;
}

bool writeCrashDump(CrashDumper& dumper) {
    ++dumper.requests;
    const bool written = dumper.handler->WriteMinidump();
    --dumper.requests;
    return written;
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
