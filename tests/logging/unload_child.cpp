// Loads the library at run time, writes records, unloads the library, and does so for a
// number of rounds; then appends a line of its own to the log file: the stop banner must
// already stand before that line. After each round the file must end with that round's stop
// banner, and the process must hold no more descriptors (Windows: handles) than before the
// first load.
// Arguments: the library's path, the log file's path, optionally the number of rounds (1).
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

// Open descriptors (Linux) or handles (Windows); -1 when the system does not tell.
long openHandles() {
#ifdef _WIN32
    using HandleCount = BOOL(WINAPI*)(HANDLE, PDWORD);
    const auto count = reinterpret_cast<HandleCount>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessHandleCount")));
    DWORD handles = 0;
    if (count == nullptr || !count(GetCurrentProcess(), &handles)) {
        return -1;
    }
    return static_cast<long>(handles);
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
        if (handles != handlesBefore) {
            std::fprintf(stderr, "round %d: %ld open handles, %ld before the first load\n", number,
                         handles, handlesBefore);
            return 8;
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
