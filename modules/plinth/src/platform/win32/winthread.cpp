// Windows: thread identity.
#include "platform/platform.h"

#include <windows.h>

namespace plinth::platform {

std::uint32_t currentThreadId() noexcept {
    return GetCurrentThreadId();
}

} // namespace plinth::platform
