// Linux: thread identity from the kernel thread id; priority levels as per-thread nice
// values through setpriority on the thread's id.
#include "platform/platform.h"
#include "platform/posix/signal_stack.h"
#include "spin_guard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace plinth::platform {

namespace {

struct LevelNice {
    int level;
    int nice;
    bool relative; // to the process's nice, as Windows levels are to the priority class
};
// Distinct nice values, one per level, mapping back exactly: the five levels of the priority
// codes, then the idle (-15) and time-critical (15) levels at the ends of the range. The five
// are taken relative to the process's own nice, so a process started with a raised nice value
// can still give a thread its normal level (going back to the process's nice never needs
// privilege). A value read back names the level last set on the thread when it gave that
// value, else the first level that gives it.
constexpr LevelNice kLevels[] = {{0, 0, true},   {1, -5, true},    {2, -10, true},  {-1, 5, true},
                                 {-2, 10, true}, {-15, 19, false}, {15, -20, false}};
constexpr int kLowestNice = -20;
constexpr int kHighestNice = 19;

int processNice() noexcept {
    // The main thread's nice when the first level is set or read: the process's base.
    static const int base = [] {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
        return nice == -1 && errno != 0 ? 0 : nice;
    }();
    return base;
}

// A relative level's nice value, kept inside the range and apart from its neighbours: the
// five in nice order are capped at 15..19 and floored at -20..-16, so near an end of the range
// each level that would fall outside takes the last free value and pushes the next one in
// (a process at nice 15 gives 15, 10, 5, 18, 19). The normal level always stays at the
// process's nice, so giving a thread its normal level never needs privilege; beyond a process
// nice of 17 (or below -18) levels then share a value, and the level last set tells them apart.
int niceOf(const LevelNice& entry) noexcept {
    if (!entry.relative) {
        return entry.nice;
    }
    const int base = processNice();
    const int rank = entry.nice / 5 + 2; // 0 for highest .. 4 for lowest
    int nice = base + entry.nice;
    if (rank > 2) {
        nice = std::max(std::min(nice, kHighestNice - (4 - rank)), base);
    } else if (rank < 2) {
        nice = std::min(std::max(nice, kLowestNice + rank), base);
    }
    return nice;
}

// The level last set on each of the most recent threads, with the nice value it gave: where
// levels share a value, a value read back names the level that was set. A fixed ring under a
// spin flag: no allocation, and a thread id the kernel reuses only matters while its nice
// value is still the remembered one.
struct SetLevel {
    std::uint32_t id = 0;
    int level = 0;
    int nice = 0;
};
constexpr std::size_t kRememberedLevels = 64;
SetLevel g_setLevels[kRememberedLevels];
std::size_t g_nextSetLevel = 0;
std::atomic<std::uint32_t> g_setLevelsSpin{0};

void rememberLevel(std::uint32_t id, int level, int nice) noexcept {
    const plinth::CSpinGuard lock(g_setLevelsSpin);
    SetLevel* slot = nullptr;
    for (SetLevel& entry : g_setLevels) {
        if (entry.id == id) {
            slot = &entry;
            break;
        }
    }
    if (slot == nullptr) {
        slot = &g_setLevels[g_nextSetLevel];
        g_nextSetLevel = (g_nextSetLevel + 1) % kRememberedLevels;
    }
    *slot = SetLevel{id, level, nice};
}

bool rememberedLevel(std::uint32_t id, int nice, int& level) noexcept {
    const plinth::CSpinGuard lock(g_setLevelsSpin);
    for (const SetLevel& entry : g_setLevels) {
        if (entry.id == id && entry.nice == nice) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

// The id is asked for on every log record, so each thread keeps it after the first system
// call. The shared object's own TLS model, not initial-exec: a host that loads the library
// late with dlopen may have no static TLS left. So the first read in a thread may allocate
// (the crash callback reads crashThreadId instead). A forked child forgets the parent's id.
// The first read is also the thread's first call into the library, where a host thread
// gets its signal stack: the check costs a record nothing more.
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
        giveHostThreadSignalStack();
    }
    return t_threadId;
}

void enterLibrary() noexcept {
    currentThreadId();
}

void* threadHandle(std::thread& thread) noexcept {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(thread.native_handle()));
}

void freeNativeLock(std::recursive_mutex& /*mutex*/) noexcept {}

bool setThreadLevel(void* /*handle*/, std::uint32_t id, int level) noexcept {
    for (const LevelNice& entry : kLevels) {
        if (entry.level == level) {
            const int nice = niceOf(entry);
            if (id == 0 || ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice) != 0) {
                return false;
            }
            rememberLevel(id, level, nice);
            return true;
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
    if (int level = 0; rememberedLevel(id, nice, level)) {
        return level;
    }
    for (const LevelNice& entry : kLevels) {
        if (niceOf(entry) == nice) {
            return entry.level;
        }
    }
    return kThreadLevelUnknown;
}

bool callGuarded(void (*function)(void*), void* context) {
    // One runtime unwinds every C++ frame here: nothing of another language to catch.
    function(context);
    return true;
}

} // namespace plinth::platform
