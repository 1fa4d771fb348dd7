// White-box: the "logger-folder" entry as the log-folder lookup reads it from a dictionary,
// and the folder it gives.
#include "filesystem_impl.h"
#include "path_helpers.h"
#include "settings_impl.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Two steps are checked here: logFolderSetting turns a dictionary entry into wide text, and
// logFolderFor turns such text into a path, with empty text meaning that nothing is configured.
// The fixture gives each test a fresh dictionary, and put() stores raw bytes under a chosen type,
// so type, size and terminator can be varied separately. The LogFolder tests use no dictionary:
// they pass the text straight in and compare the resulting path, which comes back with forward
// slashes.
class LogFolderSetting : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createDictionary(m_dictionary.out()), 0u); }

    // The name should be absent beforehand, so tests storing a second value call clear() first or
    // fetch the entry with getEntry. A failed ASSERT leaves only this helper; the calling test
    // runs on.
    void put(std::uint32_t type, const void* bytes, std::uint32_t size) {
        CPtr<Plinth::IEntry> entry;
        ASSERT_EQ(m_dictionary->createEntry("logger-folder", type, entry.out()), 0u);
        ASSERT_EQ(entry->setValue(bytes, size), 0u);
    }

    CPtr<Plinth::IDictionary> m_dictionary;
};

TEST_F(LogFolderSetting, TextUpToTheFirstZeroUnit) {
    const std::uint16_t units[] = {'D', ':', '\\', 'L', 'o', 'g', 's', '\\', 0, 'x', 0};
    // The size is in bytes: 11 units make 22. The zero at index 8 ends the text, so the 'x' behind
    // it is dropped.
    put(2, units, sizeof(units));
    EXPECT_EQ(plinth::logging::logFolderSetting(m_dictionary.get()), L"D:\\Logs\\");
}

TEST_F(LogFolderSetting, UnterminatedAndOddSizedValues) {
    const std::uint16_t units[] = {'a', 0xE9, 0xD83D, 0xDE00};
    put(2, units, sizeof(units));
    // Each 16-bit unit becomes one wchar_t, so the surrogate pair stays two elements even where
    // wchar_t is 32 bits wide.
    const std::wstring expected{L'a', static_cast<wchar_t>(0xE9), static_cast<wchar_t>(0xD83D),
                                static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(plinth::logging::logFolderSetting(m_dictionary.get()), expected);
    // An odd byte count leaves the last unit half filled; nothing is read beyond the value.
    CPtr<Plinth::IEntry> entry;
    ASSERT_EQ(m_dictionary->getEntry("logger-folder", entry.out()), 0u);
    // The first two bytes form 'a'; the lone third byte counts as a unit whose high byte is zero,
    // giving 'b'.
    const unsigned char bytes[] = {'a', 0, 'b'};
    ASSERT_EQ(entry->setValue(bytes, 3), 0u);
    EXPECT_EQ(plinth::logging::logFolderSetting(m_dictionary.get()), L"ab");
}

TEST_F(LogFolderSetting, AbsentWhenNotUsableText) {
    EXPECT_EQ(plinth::logging::logFolderSetting(nullptr), L"");
    EXPECT_EQ(plinth::logging::logFolderSetting(m_dictionary.get()), L"");
    const std::uint16_t empty[] = {0, 'x', 0};
    put(2, empty, sizeof(empty));
    EXPECT_EQ(plinth::logging::logFolderSetting(m_dictionary.get()), L"");
    m_dictionary->clear();
    put(2, empty, 0);
    EXPECT_EQ(plinth::logging::logFolderSetting(m_dictionary.get()), L"");
    m_dictionary->clear();
    put(1, "C:\\Logs", 8); // narrow text is another type
    EXPECT_EQ(plinth::logging::logFolderSetting(m_dictionary.get()), L"");
}

TEST(LogFolder, ConfiguredTextIsNormalisedAndNotCreated) {
    plinth::test::TempDir dir;
    std::wstring configured;
    for (const char c : dir.path()) { // the temporary folder's path is ASCII
        configured += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    // The trailing separator must disappear from the result.
    configured += L"\\Logs\\";
    CPtr<Plinth::IPath> folder;
    ASSERT_EQ(plinth::filesystem::logFolderFor(configured, folder.out()), 0u);
    EXPECT_EQ(plinth::test::text(folder), dir.file("Logs"));
    EXPECT_FALSE(plinth::test::pathExists(dir.file("Logs")));

    CPtr<Plinth::IPath> other;
    ASSERT_EQ(plinth::filesystem::logFolderFor(L"D:\\Logs\\", other.out()), 0u);
    EXPECT_EQ(plinth::test::text(other), "D:/Logs");
    EXPECT_EQ(plinth::filesystem::logFolderFor(L"D:\\Logs", nullptr), 1u);
}

TEST(LogFolder, WithoutSettingTheRoamingFolder) {
    CPtr<Plinth::IFileSystem> fs;
    ASSERT_EQ(createFileSystem(fs.out()), 0u);
    CPtr<Plinth::IPath> appData, folder;
    ASSERT_EQ(fs->getAppDataFolder(appData.out()), 0u);
    ASSERT_EQ(plinth::filesystem::logFolderFor(L"", folder.out()), 0u);
    EXPECT_EQ(plinth::test::text(folder), plinth::test::text(appData) + "/Lumafold/logs");
    // Unlike a configured folder, the default one must exist after the call.
    EXPECT_TRUE(fs->isDirectory(folder.get()));
    EXPECT_EQ(plinth::filesystem::logFolderFor(L"", nullptr), 1u);
}

// A roaming folder redirected to a share keeps it: the text that reaches the system begins
// with two separators, never with one (the root of the current drive).
TEST(LogFolder, UnderARoamingFolderOnAShare) {
    const CPtr<Plinth::IPath> folder = plinth::filesystem::defaultLogFolder(
        L"\\\\server\\share\\Users\\a\\AppData\\Roaming", false);
    ASSERT_TRUE(folder);
    EXPECT_EQ(plinth::test::text(folder), "//server/share/Users/a/AppData/Roaming/Lumafold/logs");
    EXPECT_EQ(plinth::test::units(folder.get()).substr(0, 3), u"//s");
    // Without a roaming folder there is nothing to build on, so the result is a null pointer.
    EXPECT_FALSE(plinth::filesystem::defaultLogFolder(L"", false));
}

} // namespace
