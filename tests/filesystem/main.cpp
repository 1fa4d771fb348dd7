// The tests' main: with "--child <action>" the executable acts as a child process for tests
// of process-wide state and prints what it found; otherwise it runs the tests.
#include "child_process.h"
#include "path_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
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

} // namespace

int main(int argc, char** argv) {
    plinth::test::childArguments() = {argc, argv};
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        const std::string action = argv[2];
        if (action == "folders" || action == "appdata") {
            return printFolders(action == "folders");
        }
        return 3;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
