// Loads the library at run time, writes one record, unloads the library and then appends a
// line of its own to the log file: the stop banner must already stand before that line.
// Arguments: the library's path, the log file's path.
#include <plinth/plinth.h>

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using CreateLogger = Plinth::Result (*)(Plinth::ILogger**);

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
#ifdef _WIN32
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        return 3;
    }
    auto create = reinterpret_cast<CreateLogger>(
        reinterpret_cast<void*>(GetProcAddress(library, "createLogger")));
#else
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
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
    logger->logMultibyte(3, "Plinth", "before unload", nullptr, 0);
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
    FILE* file = std::fopen(argv[2], "ab");
    if (file == nullptr) {
        return 6;
    }
    std::fputs("after unload\n", file);
    std::fclose(file);
    return 0;
}
