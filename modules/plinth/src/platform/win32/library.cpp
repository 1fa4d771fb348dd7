// Windows: the library's hold on itself for the threads that it starts: a module reference
// of its own, given back once the thread has ended, by a small thread of its own that ends
// in FreeLibraryAndExitThread, which never returns into the DLL.
#include "platform/platform.h"

#include <windows.h>

namespace plinth::platform {

namespace {

const auto kSelf = reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&holdLibrary));

// A thread that has ended and the hold it leaves behind.
struct EndedThreadHold {
    HANDLE thread;
    HMODULE hold;
};

// Waits for the thread to end entirely (its return through the C++ and thread runtimes,
// which free what they kept for it), then gives its hold back. Only system calls: this
// thread has none of the runtimes' per-thread state.
DWORD WINAPI releaseWhenEnded(void* parameter) {
    const EndedThreadHold ended = *static_cast<EndedThreadHold*>(parameter);
    HeapFree(GetProcessHeap(), 0, parameter);
    WaitForSingleObject(ended.thread, INFINITE);
    CloseHandle(ended.thread);
    FreeLibraryAndExitThread(ended.hold, 0);
}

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
    if (hold == nullptr) {
        return;
    }
    // Ending here would skip the runtimes' clean-up of this thread (its closure and thread
    // record, some bytes per thread): the thread returns, and another gives the hold back.
    HANDLE self = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                        SYNCHRONIZE, FALSE, 0)) {
        if (void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(EndedThreadHold))) {
            *static_cast<EndedThreadHold*>(memory) = {self, static_cast<HMODULE>(hold)};
            if (HANDLE helper = CreateThread(nullptr, 64 * 1024, releaseWhenEnded, memory,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)) {
                CloseHandle(helper);
                return;
            }
            HeapFree(GetProcessHeap(), 0, memory);
        }
        CloseHandle(self);
    }
    // No helper to be had: end here, leaving those bytes behind.
    FreeLibraryAndExitThread(static_cast<HMODULE>(hold), 0);
}

} // namespace plinth::platform
