// Windows: the library's hold on itself for the threads that it starts: a module reference
// of its own, given back with FreeLibraryAndExitThread, which never returns into the DLL.
#include "platform/platform.h"

#include <windows.h>

namespace plinth::platform {

namespace {

const auto kSelf = reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&holdLibrary));

} // namespace

void* holdLibrary() noexcept {
    HMODULE self = nullptr;
    // Linked into the program (the static variant): the program never goes.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            kSelf, &self) ||
        self == GetModuleHandleW(nullptr)) {
        return nullptr;
    }
    HMODULE held = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, kSelf, &held) ? held
                                                                                    : nullptr;
}

void releaseLibrary(void* hold) noexcept {
    if (hold != nullptr) {
        FreeLibrary(static_cast<HMODULE>(hold));
    }
}

void releaseLibraryAtThreadEnd(void* hold) noexcept {
    if (hold != nullptr) {
        FreeLibraryAndExitThread(static_cast<HMODULE>(hold), 0);
    }
}

} // namespace plinth::platform
