// Linux: where the store file is looked for, and store files that are not plain files.
#include "settings_store.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#ifndef PLINTH_SETTINGS_DATA_DIR
#error "PLINTH_SETTINGS_DATA_DIR must name the folder of the committed fixtures"
#endif

namespace settings_test {

namespace {

// A single LogLevel of 4 with CR LF line ends. The oversized and at-the-limit stores below are
// built from the same text.
const std::string kStore = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\r\n"
                           "\"LogLevel\"=dword:00000004\r\n";
// The dword 00000004 is printed as its bytes, lowest first, hence 04000000. The last line is what
// childMain appends after the entries.
const std::string kRead = "count=1\nlogger-level 3 04000000\nunsupported=1 null=1\n";
const std::string kNothing = "count=0\nunsupported=1 null=1\n";

void putStore(const std::string& configHome, const std::string& bytes) {
    std::filesystem::create_directories(configHome + "/plinth");
    ASSERT_TRUE(plinth::test::writeFile(configHome + "/plinth/user.reg", bytes));
}

TEST(SettingsStoreFile, Location) {
    plinth::test::TempDir home;
    // The home store exists before the first run, so kNothing there proves that an absolute
    // XDG_CONFIG_HOME is not backed up by the home folder.
    putStore(home.path() + "/.config", kStore);
    plinth::test::TempDir config;
    // XDG_CONFIG_HOME first; the home folder's .config without it or when it is relative.
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", config.path()}, {"HOME", home.path()}}),
              kNothing);
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", ""}, {"HOME", home.path()}}), kRead);
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", "relative"}, {"HOME", home.path()}}), kRead);
    putStore(config.path(), kStore);
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", config.path()}, {"HOME", ""}}), kRead);
}

TEST(SettingsStoreFile, RegistryEditorExport) {
    plinth::test::TempDir config;
    putStore(config.path(),
             plinth::test::readFile(std::string(PLINTH_SETTINGS_DATA_DIR) + "/regedit_export.reg"));
    EXPECT_EQ(
        runSettingsChild({{"XDG_CONFIG_HOME", config.path()}}),
        "count=2\nlogger-level 3 05000000\nlogger-maxsize 3 00040000\nunsupported=1 null=1\n");
}

// Not a plain file, or larger than any settings file: nothing is read, nothing hangs.
TEST(SettingsStoreFile, StoreThatIsNoPlainFile) {
    plinth::test::TempDir config;
    const std::string path = config.path() + "/plinth/user.reg";
    // Makes user.reg itself a folder, not just its parent.
    std::filesystem::create_directories(path);
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", config.path()}}), kNothing) << "folder";
    std::filesystem::remove(path);
    // Opening a FIFO for reading blocks until a writer comes, so a reader that simply opened it
    // would run into the child's timeout.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", config.path()}}), kNothing) << "FIFO";
    // The FIFO must go first: opening it for writing with no reader would block this test.
    std::filesystem::remove(path);
    // The semicolons form one comment line, so the store still parses and only its size can make
    // it be ignored.
    putStore(config.path(), kStore + std::string((8u << 20) + 1, ';') + "\r\n");
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", config.path()}}), kNothing) << "oversized";
    // The 2 is the closing CR LF, which brings the file to exactly 8 << 20 = 8388608 bytes.
    putStore(config.path(), kStore + std::string((8u << 20) - kStore.size() - 2, ';') + "\r\n");
    EXPECT_EQ(runSettingsChild({{"XDG_CONFIG_HOME", config.path()}}), kRead) << "at the limit";
}

} // namespace

} // namespace settings_test
