// Linux: thread identity from the kernel thread id; priority levels as per-thread nice
// values through setpriority on the thread's id.
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinth::platform {

namespace {

struct LevelNice {
    int level;
    int nice;
};
// Distinct nice values, one per level, mapping back exactly: the five levels of the
// priority codes, and the idle (-15) and time-critical (15) levels at the ends of the range.
constexpr LevelNice kLevels[] = {{-15, 19}, {-2, 10}, {-1, 5},  {0, 0},
                                 {1, -5},   {2, -10}, {15, -20}};

} // namespace

std::uint32_t currentThreadId() noexcept {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

void* threadHandle(std::thread& thread) noexcept {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(thread.native_handle()));
}

bool setThreadLevel(void* /*handle*/, std::uint32_t id, int level) noexcept {
    for (const LevelNice& entry : kLevels) {
        if (entry.level == level) {
            return id != 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), entry.nice) == 0;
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
        if (entry.nice == nice) {
            return entry.level;
        }
    }
    return kThreadLevelUnknown;
}

} // namespace plinth::platform
