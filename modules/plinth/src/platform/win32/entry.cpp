// Windows: the DLL entry point, which turns off the per-thread notifications, and the C++
// runtime's emergency exception arena, freed at unload. Static construction runs before the
// entry point on attach and static destruction after it on detach.
#include <windows.h>

namespace __gnu_cxx {
// The C++ runtime's own: frees its emergency exception arena.
void __freeres() noexcept; // NOLINT(bugprone-reserved-identifier)
} // namespace __gnu_cxx

namespace {

// The C++ runtime is linked into the DLL, and with it an arena for exceptions thrown when
// memory runs out, which it never frees: a host that loads and unloads the DLL again and
// again would lose it with every round. Built before and destroyed after every other static
// object of the DLL, so no destructor can still need it.
struct CRuntimeArena {
    ~CRuntimeArena() { __gnu_cxx::__freeres(); }
};
__attribute__((init_priority(101))) CRuntimeArena g_runtimeArena;

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}
