// Linux: the roaming folder follows XDG_DATA_HOME and HOME; each case in a child process.
#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, std::string> folders(const plinth::test::Environment& environment,
                                           const char* action = "folders") {
    auto result = plinth::test::runChild({plinth::test::selfExecutable(), "--child", action},
                                         environment, 30000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> values;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

TEST(XdgFolders, DataHomeIsTheRoamingFolderAndIsCreated) {
    plinth::test::TempDir dir;
    const std::string data = dir.file("data/deeper");
    auto values = folders({{"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", dir.file("config")}});
    EXPECT_EQ(values["appdata"], data);
    EXPECT_EQ(values["appdata-dir"], "1");
    EXPECT_EQ(values["bin"], data + "/bin");
    EXPECT_EQ(values["bin-dir"], "0");
    EXPECT_EQ(values["log-result"], "0");
    EXPECT_EQ(values["log"], data + "/Lumafold/logs");
    EXPECT_EQ(values["log-dir"], "1");
}

// A data folder written with a leading double separator (a share, where that means one) keeps
// it in every folder built on it, and the folders are made.
TEST(XdgFolders, DataHomeOnAShare) {
    plinth::test::TempDir dir;
    const std::string data = "/" + dir.file("data");
    auto values = folders({{"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", dir.file("config")}});
    EXPECT_EQ(values["appdata"], data);
    EXPECT_EQ(values["appdata-dir"], "1");
    EXPECT_EQ(values["log"], data + "/Lumafold/logs");
    EXPECT_EQ(values["log-dir"], "1");
}

TEST(XdgFolders, RelativeDataHomeFallsBackToHome) {
    plinth::test::TempDir dir;
    for (const char* data : {"relative/data", ""}) {
        auto values = folders({{"XDG_DATA_HOME", data},
                               {"HOME", dir.file("home")},
                               {"XDG_CONFIG_HOME", dir.file("config")}});
        EXPECT_EQ(values["appdata"], dir.file("home/.local/share")) << data;
        EXPECT_EQ(values["log"], dir.file("home/.local/share/Lumafold/logs")) << data;
    }
}

TEST(XdgFolders, WithoutHomeThePasswordDatabaseAnswers) {
    const passwd* user = getpwuid(getuid());
    if (user == nullptr || user->pw_dir == nullptr) {
        GTEST_SKIP() << "no password database entry";
    }
    plinth::test::TempDir dir;
    // The log folder would be made in the real home: only the roaming folder is compared.
    auto values = folders({{"XDG_DATA_HOME", ""}, {"HOME", ""}, {"XDG_CONFIG_HOME", dir.file("c")}},
                          "appdata");
    EXPECT_EQ(values.count("log"), 0u);
    EXPECT_EQ(values["appdata"], std::string(user->pw_dir) + "/.local/share");
}

} // namespace
