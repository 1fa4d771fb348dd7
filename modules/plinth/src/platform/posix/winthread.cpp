// Linux: thread identity from the kernel thread id.
#include "platform/platform.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace plinth::platform {

std::uint32_t currentThreadId() noexcept {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

} // namespace plinth::platform
