// Linux: Breakpad's Linux client. Dumps of crashes are written from the failing thread's
// signal handler; dumps on request go through a handler of their own, so the installed
// handler's prepared dump path is never rewritten while a crash may read it. That handler is
// made once and declines every signal: Breakpad offers a crash to the handlers it knows, the
// latest first, and one made for each request would take a crash that meets the request for
// that request's. A first-chance
// handler, ahead of Breakpad's, lets one failing thread through: a second one that fails while
// the first is dumped would otherwise be dumped after it, while the process is ending.
#include "platform/platform.h"

#include "client/linux/handler/exception_handler.h"
#include "client/linux/handler/minidump_descriptor.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinth::platform {

// The callback of the dump on request now being written, and its context.
struct Request {
    RequestCallback written = nullptr;
    void* context = nullptr;
};

class CrashDumper {
public:
    CrashCallback callback = nullptr;
    void* context = nullptr;
    std::string folder; // UTF-8
    std::mutex writing; // one dump on request at a time: each one traces the whole process
    Request request;    // guarded by `writing`
    std::atomic<int> requestsActive{0};
    std::atomic<pid_t> requestThread{0};
    std::unique_ptr<google_breakpad::ExceptionHandler> handler;
    // Writes the dumps on request; offered every signal first, it declines each one.
    std::unique_ptr<google_breakpad::ExceptionHandler> requestHandler;
};

namespace {

// The id is the dump's file name without ".dmp", as UTF-16 in `id` (ASCII: a GUID).
void dumpIdFromPath(const char* path, wchar_t (&id)[64]) noexcept {
    id[0] = 0;
    if (path == nullptr) {
        return;
    }
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    std::size_t length = std::strlen(name);
    if (length >= 4 && std::strcmp(name + length - 4, ".dmp") == 0) {
        length -= 4;
    }
    if (length >= 64) {
        length = 63;
    }
    for (std::size_t i = 0; i < length; ++i) {
        id[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    }
    id[length] = 0;
}

// Runs in the failing thread's signal handler: no allocation, no lock.
bool onDump(const google_breakpad::MinidumpDescriptor& descriptor, void* context, bool succeeded) {
    auto* dumper = static_cast<CrashDumper*>(context);
    if (!succeeded && descriptor.path() != nullptr) {
        ::unlink(descriptor.path()); // no partial dump stays behind
    }
    wchar_t id[64];
    dumpIdFromPath(descriptor.path(), id);
    return dumper->callback(dumper->context, id, nullptr, succeeded);
}

// A request's own callback and its context, on the requesting thread.
// On the requesting thread, after its dump.
bool onRequestDump(const google_breakpad::MinidumpDescriptor& descriptor, void* context,
                   bool succeeded) {
    const Request& request = static_cast<const CrashDumper*>(context)->request;
    if (!succeeded && descriptor.path() != nullptr) {
        ::unlink(descriptor.path());
    }
    wchar_t id[64];
    dumpIdFromPath(descriptor.path(), id);
    request.written(request.context, id);
    return succeeded;
}

// The request handler's filter: no signal is its to dump.
bool declineSignal(void* /*context*/) {
    return false;
}

pid_t currentThread() noexcept {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

long long monotonicMs() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pauseMs(long milliseconds) noexcept {
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The installed dumper, for the first-chance handler, which gets no context.
std::atomic<CrashDumper*> g_installed{nullptr};
// The thread whose crash is being dumped; 0 while none is.
std::atomic<pid_t> g_crashThread{0};

// Ends the process by `signal`, as the failure would have without a handler: the signal is
// delivered once the handler returns.
void endBy(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), currentThread(), signal);
}

// Ahead of Breakpad's signal handler, in the failing thread: true when the failure is not
// Breakpad's to dump. Async-signal-safe: atomics, nanosleep, sigaction, tgkill.
bool onFirstChance(int signal, siginfo_t* /*info*/, void* /*context*/) {
    CrashDumper* dumper = g_installed.load();
    if (dumper == nullptr) {
        return false;
    }
    const pid_t self = currentThread();
    pid_t owner = 0;
    if (!g_crashThread.compare_exchange_strong(owner, self)) {
        if (owner != self) {
            // Another thread's crash is being dumped, and the process ends with it.
            pauseMs(static_cast<long>(kCrashWaitMs));
        }
        endBy(signal);
        return true;
    }
    // A dump on request under way is let finish and log, and none starts after.
    const long long start = monotonicMs();
    while (dumper->requestsActive.load() > 0 && dumper->requestThread.load() != self &&
           monotonicMs() - start < kCrashWaitMs / 2) {
        pauseMs(5);
    }
    return false;
}

// Seconds east of UTC, as localtime_r last gave them.
std::atomic<long> g_utcOffset{0};

} // namespace

void CrashDumperDeleter::operator()(CrashDumper* dumper) const noexcept {
    CrashDumper* expected = dumper;
    if (g_installed.compare_exchange_strong(expected, nullptr)) {
        google_breakpad::SetFirstChanceExceptionHandler(nullptr);
    }
    delete dumper; // Breakpad's destructor restores the signal handlers it replaced
}

CrashDumperPtr installCrashDumper(const wchar_t* folder, CrashCallback callback, void* context) {
    std::size_t length = 0;
    while (folder[length] != 0) {
        ++length;
    }
    CrashDumperPtr dumper(new CrashDumper());
    dumper->callback = callback;
    dumper->context = context;
    if (length > 0) {
        const std::size_t needed = utf16ToUtf8(folder, length, nullptr, 0);
        if (needed == 0) {
            return nullptr;
        }
        dumper->folder.resize(needed);
        utf16ToUtf8(folder, length, &dumper->folder[0], needed);
    }
    dumper->handler = std::make_unique<google_breakpad::ExceptionHandler>(
        google_breakpad::MinidumpDescriptor(dumper->folder), nullptr, &onDump, dumper.get(), true,
        -1);
    dumper->requestHandler = std::make_unique<google_breakpad::ExceptionHandler>(
        google_breakpad::MinidumpDescriptor(dumper->folder), &declineSignal, &onRequestDump,
        dumper.get(), false, -1);
    g_installed.store(dumper.get());
    google_breakpad::SetFirstChanceExceptionHandler(&onFirstChance);
    return dumper;
}

bool writeCrashDump(CrashDumper& dumper, RequestCallback written, void* context) {
    std::lock_guard<std::mutex> lock(dumper.writing);
    ++dumper.requestsActive;
    if (g_crashThread.load() != 0) {
        --dumper.requestsActive;
        return false; // the crash's dump comes first, and the process ends with it
    }
    dumper.requestThread.store(currentThread());
    dumper.request = Request{written, context};
    const bool done = dumper.requestHandler->WriteMinidump();
    dumper.requestThread.store(0);
    --dumper.requestsActive;
    return done;
}

void refreshCrashClock() noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    if (::localtime_r(&now, &fields) != nullptr) {
        g_utcOffset.store(fields.tm_gmtoff, std::memory_order_relaxed);
    }
}

CrashClockTime crashClockTime() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr long long kDay = 24LL * 60 * 60;
    long long seconds =
        (static_cast<long long>(now.tv_sec) + g_utcOffset.load(std::memory_order_relaxed)) % kDay;
    if (seconds < 0) {
        seconds += kDay;
    }
    CrashClockTime time;
    time.hour = static_cast<int>(seconds / 3600);
    time.minute = static_cast<int>(seconds / 60 % 60);
    time.second = static_cast<int>(seconds % 60);
    time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return time;
}

std::uint32_t crashThreadId() noexcept {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

} // namespace plinth::platform
