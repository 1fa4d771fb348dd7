// Loads the library at run time, writes records, unloads the library, and does so for a
// number of rounds; then appends a line of its own to the log file: the stop banner must
// already stand before that line. After each round the file must end with that round's stop
// banner, and the process must hold no more descriptors than before the first load
// (Windows: no more handles than the system and the thread runtime keep, see below).
// Arguments: the library's path, the log file's path, optionally the number of rounds (1).
#include "heap_in_use.h"

#include <plinth/plinth.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif

namespace {

using CreateLogger = Plinth::Result (*)(Plinth::ILogger**);

std::string readFile(const char* path) {
    std::string bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.append(chunk, n);
        }
        std::fclose(file);
    }
    return bytes;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

#ifdef _WIN32
// This process's entries in the system's handle table; -1 when it cannot be read. Wine's
// GetProcessHandleCount reports 0 whatever the process holds, while the table is kept.
long handlesInSystemTable() {
    struct Entry {
        ULONG process;
        BYTE type;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    struct Table {
        ULONG count;
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) {
        return -1;
    }
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    std::string buffer(1 << 16, '\0');
    for (;;) {
        ULONG needed = 0;
        const LONG status =
            query(kSystemHandleInformation, &buffer[0], static_cast<ULONG>(buffer.size()), &needed);
        if (status == kLengthMismatch && buffer.size() < (64u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            return -1;
        }
        break;
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    const ULONG self = GetCurrentProcessId();
    long handles = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        handles += table->entries[i].process == self ? 1 : 0;
    }
    return handles;
}
#endif

// Open descriptors (Linux) or handles (Windows); -1 when the system does not tell.
long openHandles() {
#ifdef _WIN32
    using HandleCount = BOOL(WINAPI*)(HANDLE, PDWORD);
    const auto count = reinterpret_cast<HandleCount>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessHandleCount")));
    DWORD handles = 0;
    if (count != nullptr && count(GetCurrentProcess(), &handles) && handles != 0) {
        return static_cast<long>(handles);
    }
    const long inTable = handlesInSystemTable();
    return inTable > 0 ? inTable : -1;
#else
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    long entries = 0;
    while (readdir(folder) != nullptr) {
        ++entries;
    }
    closedir(folder);
    return entries;
#endif
}

// One round: load, write, unload. 0 or the failing step's exit code.
int round(const char* libraryPath, int number) {
#ifdef _WIN32
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, libraryPath, -1, nullptr, 0);
    std::wstring widePath(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, libraryPath, -1, &widePath[0], wideLength);
    HMODULE library = LoadLibraryW(widePath.c_str());
    if (library == nullptr) {
        return 3;
    }
    auto create = reinterpret_cast<CreateLogger>(
        reinterpret_cast<void*>(GetProcAddress(library, "createLogger")));
#else
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto create = reinterpret_cast<CreateLogger>(dlsym(library, "createLogger"));
#endif
    if (create == nullptr) {
        return 4;
    }
    Plinth::ILogger* logger = nullptr;
    create(&logger);
    const std::string text = number == 0 ? "before unload" : "round " + std::to_string(number);
    logger->logMultibyte(3, "Plinth", text.c_str(), nullptr, 0);
    logger->release();
#ifdef _WIN32
    if (!FreeLibrary(library)) {
        return 5;
    }
#else
    if (dlclose(library) != 0) {
        return 5;
    }
#endif
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const int rounds = argc == 4 ? std::atoi(argv[3]) : 1;
    const long handlesBefore = openHandles();
    long allowed = handlesBefore;
    constexpr int kSettledRounds = 10; // the heap is compared from here on
    long long heapSettled = 0;
    for (int number = 1; number <= rounds; ++number) {
        if (const int failed = round(argv[1], rounds == 1 ? 0 : number)) {
            return failed;
        }
        const std::string log = readFile(argv[2]);
        if (countOf(log, "Stop Module: ") != static_cast<std::size_t>(number) || log.size() < 5 ||
            log.compare(log.size() - 5, 5, "-\r\n\r\n") != 0) {
            std::fprintf(stderr, "round %d: the log file does not end with its stop banner\n",
                         number);
            return 7;
        }
        const long handles = openHandles();
#ifdef _WIN32
        // The system libraries of the first round's folder lookup keep the process's window
        // station and desktop open after they go. And each load of the DLL leaves handles
        // of its statically linked thread runtime behind: the record it makes for the
        // loading thread (an event and the thread's handle, closed only when that thread
        // ends) and a condition of its own first used while the DLL detaches (two
        // semaphores). Anything beyond that is the library's own.
        constexpr long kRuntimeHandlesPerLoad = 4;
        allowed = number == 1 ? handles : allowed + kRuntimeHandlesPerLoad;
        if (number == 2) {
            std::printf("first round: +%ld handles; second round: +%ld\n",
                        allowed - kRuntimeHandlesPerLoad - handlesBefore,
                        handles - (allowed - kRuntimeHandlesPerLoad));
        }
#endif
        if (handles > allowed || handles < 0) {
            std::fprintf(stderr, "round %d: %ld open handles, at most %ld expected\n", number,
                         handles, allowed);
            return 8;
        }
        if (number == kSettledRounds) {
            heapSettled = plinth::test::heapInUse();
        }
    }
    if (rounds > 2 * kSettledRounds) {
        const long long perRound =
            (plinth::test::heapInUse() - heapSettled) / (rounds - kSettledRounds);
        std::printf("heap growth per round: %lld bytes\n", perRound);
#ifdef _WIN32
        // The thread runtime's record of the loading thread (see above), freed only when
        // that thread ends.
        constexpr long long kAllowedPerRound = 1024;
#else
        constexpr long long kAllowedPerRound = 64; // the loader's own bookkeeping
#endif
        if (perRound > kAllowedPerRound) {
            std::fprintf(stderr, "the heap grows by %lld bytes with each load\n", perRound);
            return 9;
        }
    }
    FILE* file = std::fopen(argv[2], "ab");
    if (file == nullptr) {
        return 6;
    }
    std::fputs("after unload\n", file);
    std::fclose(file);
    std::printf("handles=%ld\n", handlesBefore);
    return 0;
}
