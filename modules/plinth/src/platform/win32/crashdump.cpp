// Windows: Breakpad's Windows client, which writes each dump on its own handler thread
// while the failing thread waits. The run-time library's abort (also where std::terminate
// ends) raises a signal that Breakpad does not see; a signal handler turns it into an
// exception that Breakpad does see.
#include "platform/platform.h"

#include <windows.h>

#include "client/windows/handler/exception_handler.h"

#include <csignal>

namespace plinth::platform {

class CrashDumper {
public:
    CrashCallback callback = nullptr;
    void* context = nullptr;
    std::unique_ptr<google_breakpad::ExceptionHandler> handler;
    bool ownsAbortSignal = false;
    void (*previousAbortHandler)(int) = SIG_DFL;
};

namespace {

// The exception that a fail-fast abort raises: STATUS_STACK_BUFFER_OVERRUN with the
// sub-code FAST_FAIL_FATAL_APP_EXIT.
constexpr DWORD kFailFastCode = 0xC0000409u;
constexpr ULONG_PTR kFatalAppExit = 7;

bool onDump(const wchar_t* /*dumpPath*/, const wchar_t* minidumpId, void* context,
            EXCEPTION_POINTERS* /*exception*/, MDRawAssertionInfo* assertion, bool succeeded) {
    auto* dumper = static_cast<CrashDumper*>(context);
    if (assertion == nullptr) {
        return dumper->callback(dumper->context, minidumpId, nullptr, succeeded);
    }
    const CrashAssertion report{assertion->expression, assertion->function, assertion->file,
                                assertion->line, assertion->type};
    return dumper->callback(dumper->context, minidumpId, &report, succeeded);
}

// An abort becomes the exception that a fail-fast abort raises, so it takes the path of
// every other crash: Breakpad's filter writes the dump from the exception's own context and
// the process then ends with the exception code; a dump that fails is passed on to the
// filter that was installed before Breakpad's.
void onAbortSignal(int) {
    const ULONG_PTR subCode = kFatalAppExit;
    RaiseException(kFailFastCode, EXCEPTION_NONCONTINUABLE, 1, &subCode);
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
    delete dumper; // Breakpad's destructor restores the handlers it replaced
}

CrashDumperPtr installCrashDumper(const wchar_t* folder, CrashCallback callback, void* context) {
    CrashDumperPtr dumper(new CrashDumper());
    dumper->callback = callback;
    dumper->context = context;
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
    return dumper.handler->WriteMinidump();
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
