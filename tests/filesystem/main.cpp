// The tests' main: with "--child <action>" the executable acts as a child process for tests
// of process-wide state and prints what it found; otherwise it runs the tests.
#include "child_process.h"
#include "path_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// One line "name=text" per folder, then "name-dir=1" or 0 for whether it is a directory.
// With `all` false only the application-data folder (nothing else is created).
int printFolders(bool all) {
    CPtr<Plinth::IFileSystem> fs;
    if (createFileSystem(fs.out()) != 0) {
        return 2;
    }
    const auto print = [&fs](const char* name, Plinth::Result result, Plinth::IPath* path) {
        std::printf("%s-result=%u\n", name, static_cast<unsigned>(result));
        if (path != nullptr) {
            std::printf("%s=%s\n%s-dir=%d\n", name, plinth::test::text(path).c_str(), name,
                        fs->isDirectory(path) ? 1 : 0);
        }
    };
    CPtr<Plinth::IPath> appData, bin, log;
    const Plinth::Result appDataResult = fs->getAppDataFolder(appData.out());
    print("appdata", appDataResult, appData.get());
    if (all) {
        const Plinth::Result binResult = fs->getBinFolder(bin.out());
        print("bin", binResult, bin.get());
        const Plinth::Result logResult = fs->getLogFolder(log.out());
        print("log", logResult, log.get());
    }
    std::fflush(stdout);
    return 0;
}

// Removes this program's own file ("removed"), or puts another file in its place
// ("replaced"), or leaves it ("kept"); then prints the executable's path as exe=, and has the
// logger open its file and the crash handler make its dump folder, both named after it.
int runWithoutOwnFile(const std::string& self, const std::string& mode) {
    if (mode != "kept" && std::remove(self.c_str()) != 0) {
        return 4;
    }
    if (mode == "replaced") {
        std::ofstream(self, std::ios::binary) << "not the program";
    }
    CPtr<Plinth::IFileSystem> fs;
    CPtr<Plinth::IPath> executable;
    if (createFileSystem(fs.out()) != 0 || fs->getExecutablePath(executable.out()) != 0) {
        return 5;
    }
    std::printf("exe=%s\n", plinth::test::text(executable).c_str());
    CPtr<Plinth::ILogger> logger;
    if (createLogger(logger.out()) != 0) {
        return 6;
    }
    logger->logMultibyte(1, "test", "running without its file", __FILE__, __LINE__);
    CPtr<Plinth::ICrashHandler> handler;
    std::printf("handler-result=%u\n", static_cast<unsigned>(createCrashHandler(handler.out())));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    plinth::test::childArguments() = {argc, argv};
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        const std::string action = argv[2];
        if (action == "folders" || action == "appdata") {
            return printFolders(action == "folders");
        }
        if (action == "without-own-file" && argc >= 4) {
            return runWithoutOwnFile(argv[0], argv[3]);
        }
        return 3;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
