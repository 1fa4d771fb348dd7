// A host that loads the library late, with dlopen, after other libraries have used up the
// loader's reserve of static TLS: the load must still succeed, and the thread id (the
// library's thread-local) must work on the loading thread and on a new one.
// Arguments: the library, a folder for copies, then the hog libraries from the largest
// block to the smallest. Each hog is loaded again and again, under a new name each time,
// until the loader refuses it; after the smallest, less than its block is left.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Loads copies of `hog` until the loader refuses one; the number loaded, -1 when a copy
// cannot be made.
int loadUntilRefused(const std::string& hog, const std::string& folder, int& serial) {
    for (int loaded = 0;; ++loaded) {
        const std::string copy = folder + "/hog" + std::to_string(serial++) + ".so";
        std::error_code failed;
        fs::copy_file(hog, copy, fs::copy_options::overwrite_existing, failed);
        if (failed) {
            return -1;
        }
        if (dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            return loaded; // kept open: the host's other libraries stay loaded
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const std::string folder = argv[2];
    int serial = 0;
    for (int i = 3; i < argc; ++i) {
        const int loaded = loadUntilRefused(argv[i], folder, serial);
        if (loaded < 0) {
            return 3;
        }
        std::printf("%s: %d loaded\n", argv[i], loaded);
    }
    if (loadUntilRefused(argv[argc - 1], folder, serial) != 0) {
        std::fprintf(stderr, "static TLS was not used up\n");
        return 4;
    }

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 5;
    }
    using ThreadId = std::uint32_t (*)();
    const auto threadId = reinterpret_cast<ThreadId>(dlsym(library, "getIdThread"));
    if (threadId == nullptr) {
        return 6;
    }
    const std::uint32_t mine = threadId();
    std::uint32_t other = 0;
    std::thread([&] { other = threadId(); }).join();
    std::printf("ids %u %u\n", mine, other);
    if (mine == 0 || other == 0 || mine == other || threadId() != mine) {
        return 7;
    }
    return dlclose(library) == 0 ? 0 : 8;
}
