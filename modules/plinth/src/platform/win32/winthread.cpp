// Windows: thread identity and the thread priority levels.
#include "platform/platform.h"

#include <pthread.h>
#include <windows.h>

namespace plinth::platform {

std::uint32_t currentThreadId() noexcept {
    return GetCurrentThreadId();
}

void* threadHandle(std::thread& thread) noexcept {
    return pthread_gethandle(thread.native_handle());
}

void freeNativeLock(std::recursive_mutex& mutex) noexcept {
    // The mutex is free and goes next; its destructor does nothing more.
    pthread_mutex_destroy(mutex.native_handle());
}

bool setThreadLevel(void* handle, std::uint32_t /*id*/, int level) noexcept {
    return handle != nullptr && SetThreadPriority(handle, level) == 1;
}

int getThreadLevel(void* handle, std::uint32_t /*id*/) noexcept {
    if (handle == nullptr) {
        return kThreadLevelUnknown;
    }
    const int level = GetThreadPriority(handle);
    return level == THREAD_PRIORITY_ERROR_RETURN ? kThreadLevelUnknown : level;
}

} // namespace plinth::platform
