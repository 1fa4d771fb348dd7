// Linux: Breakpad's Linux client. Dumps of crashes are written from the failing thread's
// signal handler; dumps on request go through a handler of their own, so the installed
// handler's prepared dump path is never rewritten while a crash may read it.
#include "platform/platform.h"

#include "client/linux/handler/exception_handler.h"
#include "client/linux/handler/minidump_descriptor.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinth::platform {

class CrashDumper {
public:
    CrashCallback callback = nullptr;
    void* context = nullptr;
    std::string folder; // UTF-8
    std::mutex writing; // one dump on request at a time: each one traces the whole process
    std::unique_ptr<google_breakpad::ExceptionHandler> handler;
};

namespace {

// The id is the dump's file name without ".dmp", widened into `id` (ASCII: a GUID).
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
    wchar_t id[64];
    dumpIdFromPath(descriptor.path(), id);
    return dumper->callback(dumper->context, id, nullptr, succeeded);
}

// Seconds east of UTC, as localtime_r last gave them.
std::atomic<long> g_utcOffset{0};

} // namespace

void CrashDumperDeleter::operator()(CrashDumper* dumper) const noexcept {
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
    return dumper;
}

bool writeCrashDump(CrashDumper& dumper) {
    std::lock_guard<std::mutex> lock(dumper.writing);
    return google_breakpad::ExceptionHandler::WriteMinidump(dumper.folder, &onDump, &dumper);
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
    constexpr long long kDay = 24 * 60 * 60;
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
