// Linux: the executable's path of a program whose file was removed or replaced while it runs,
// and the names built from it. Each case runs a copy of this executable as a child.
#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ExecutablePath, ProgramFileRemovedOrReplacedWhileRunning) {
    const struct {
        const char* mode;
        const char* name;
    } cases[] = {
        {"removed", "copied_tests"},
        {"replaced", "copied_tests"},
        // A program really named so keeps its whole name.
        {"kept", "named (deleted)"},
    };
    for (const auto& c : cases) {
        plinth::test::TempDir dir;
        const std::string copy = dir.file(c.name);
        fs::copy_file(plinth::test::selfExecutable(), copy);
        fs::permissions(copy, fs::perms::owner_all);
        const auto child = plinth::test::runChild({copy, "--child", "without-own-file", c.mode},
                                                  {{"XDG_DATA_HOME", dir.file("data")},
                                                   {"XDG_CONFIG_HOME", dir.file("config")},
                                                   {"ASAN_OPTIONS", "detect_leaks=0"}},
                                                  60000);
        ASSERT_EQ(child.exitCode, 0) << c.mode << "\n" << child.output;
        std::map<std::string, std::string> values;
        std::istringstream lines(child.output);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) {
                values[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        EXPECT_EQ(values["exe"], copy) << c.mode;
        EXPECT_EQ(values["handler-result"], "0") << c.mode;
        const std::string logs = dir.file("data/Lumafold/logs");
        EXPECT_TRUE(fs::is_regular_file(logs + "/" + c.name + ".log")) << c.mode;
        EXPECT_TRUE(fs::is_directory(logs + "/viz/" + c.name)) << c.mode;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(logs, error)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind(c.name, 0) == 0 || name == "viz") << c.mode << ": " << name;
        }
    }
}

} // namespace
