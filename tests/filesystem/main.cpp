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
    const struct {
        const char* name;
        Plinth::Result (Plinth::IFileSystem::*get)(Plinth::IPath**);
    } folders[] = {{"appdata", &Plinth::IFileSystem::getAppDataFolder},
                   {"bin", &Plinth::IFileSystem::getBinFolder},
                   {"log", &Plinth::IFileSystem::getLogFolder}};
    for (const auto& folder : folders) {
        if (!all && folder.get != &Plinth::IFileSystem::getAppDataFolder) {
            continue;
        }
        CPtr<Plinth::IPath> path;
        const Plinth::Result result = (fs.get()->*folder.get)(path.out());
        std::printf("%s-result=%u\n", folder.name, static_cast<unsigned>(result));
        if (path) {
            std::printf("%s=%s\n%s-dir=%d\n", folder.name, plinth::test::text(path).c_str(),
                        folder.name, fs->isDirectory(path.get()) ? 1 : 0);
        }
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
