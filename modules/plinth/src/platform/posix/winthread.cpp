// Linux: thread identity from the kernel thread id; priority levels as per-thread nice
// values through setpriority on the thread's id.
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinth::platform {

namespace {

struct LevelNice {
    int level;
    int nice;
    bool relative; // to the process's nice, as Windows levels are to the priority class
};
// Distinct nice values, one per level, mapping back exactly in a process of nice 0: the five
// levels of the priority codes, then the idle (-15) and time-critical (15) levels at the ends
// of the range. The five are taken relative to the process's own nice, so a process started
// with a raised nice value can still give a thread its normal level (going back to the
// process's nice never needs privilege). Near the ends of the range the values are clamped,
// and a value read back names the first level that gives it.
constexpr LevelNice kLevels[] = {{0, 0, true},   {1, -5, true},    {2, -10, true},  {-1, 5, true},
                                 {-2, 10, true}, {-15, 19, false}, {15, -20, false}};

int processNice() noexcept {
    // The main thread's nice when the first level is set or read: the process's base.
    static const int base = [] {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
        return nice == -1 && errno != 0 ? 0 : nice;
    }();
    return base;
}

int niceOf(const LevelNice& entry) noexcept {
    if (!entry.relative) {
        return entry.nice;
    }
    const int nice = processNice() + entry.nice;
    return nice < -20 ? -20 : nice > 19 ? 19 : nice;
}

// The id is asked for on every log record, so each thread keeps it after the first system
// call. The shared object's own TLS model, not initial-exec: a host that loads the library
// late with dlopen may have no static TLS left. So the first read in a thread may allocate
// (the crash callback reads crashThreadId instead). A forked child forgets the parent's id.
thread_local std::uint32_t t_threadId = 0;

void forgetThreadIdInChild() noexcept {
    t_threadId = 0;
}

[[maybe_unused]] const int g_forkHandlerRegistered =
    ::pthread_atfork(nullptr, nullptr, forgetThreadIdInChild);

} // namespace

std::uint32_t currentThreadId() noexcept {
    if (t_threadId == 0) {
        t_threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    }
    return t_threadId;
}

void* threadHandle(std::thread& thread) noexcept {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(thread.native_handle()));
}

bool setThreadLevel(void* /*handle*/, std::uint32_t id, int level) noexcept {
    for (const LevelNice& entry : kLevels) {
        if (entry.level == level) {
            return id != 0 &&
                   ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), niceOf(entry)) == 0;
        }
    }
    return false;
}

int getThreadLevel(void* /*handle*/, std::uint32_t id) noexcept {
    if (id == 0) {
        return kThreadLevelUnknown;
    }
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(id));
    if (nice == -1 && errno != 0) {
        return kThreadLevelUnknown;
    }
    for (const LevelNice& entry : kLevels) {
        if (niceOf(entry) == nice) {
            return entry.level;
        }
    }
    return kThreadLevelUnknown;
}

} // namespace plinth::platform
