// Installs the crash handler and writes one dump of this thread, which is inside the library
// when the dump is taken. Exits with 0 when the dump was written.
#include <plinth/plinth.h>

#include <cstdio>

int main() {
    CPtr<Plinth::ICrashHandler> crashHandler;
    if (createCrashHandler(crashHandler.out()) != Plinth::kResultOk) {
        std::printf("no crash handler\n");
        return 1;
    }
    const bool written = crashHandler->writeDump() == Plinth::kResultOk;
    std::printf("dump written: %s\n", written ? "yes" : "no");
    return written ? 0 : 1;
}
