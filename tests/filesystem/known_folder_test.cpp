// Windows, white-box: the known-folder lookup's diagnostics with unreachable libraries and
// functions, and its result.
#include "platform/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using plinth::platform::lookUpKnownFolder;

std::string captured(const std::function<void()>& action) {
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
}

TEST(KnownFolder, RoamingFolderAsTheSystemGivesIt) {
    std::wstring folder;
    const std::string output =
        captured([&] { folder = plinth::platform::getRoamingAppDataFolder(); });
    EXPECT_EQ(output, "");
    ASSERT_FALSE(folder.empty());
    const std::wstring tail = L"\\AppData\\Roaming";
    ASSERT_GT(folder.size(), tail.size());
    EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
    EXPECT_EQ(folder.find(L'/'), std::wstring::npos);
}

TEST(KnownFolder, MissingShellLibrary) {
    std::wstring folder = L"x";
    const std::string output = captured([&] {
        folder = lookUpKnownFolder(L"nosuchlib.dll", "SHGetKnownFolderPath", L"ole32.dll",
                                   "CoTaskMemFree");
    });
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(output, "Couldn't load dllnosuchlib.dll | err = 126\n");
}

TEST(KnownFolder, MissingFunction) {
    std::wstring folder = L"x";
    const std::string output = captured([&] {
        folder = lookUpKnownFolder(L"shell32.dll", "NoSuchFunction", L"ole32.dll", "CoTaskMemFree");
    });
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(output, "GetProcAddress return null | err = 127\n");
}

TEST(KnownFolder, UnreachableReleaseStillGivesTheFolder) {
    std::wstring folder;
    std::string output = captured([&] {
        folder = lookUpKnownFolder(L"shell32.dll", "SHGetKnownFolderPath", L"nosuchlib.dll",
                                   "CoTaskMemFree");
    });
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(output, "Couldn't load dllnosuchlib.dll | err = 126\n");
    output = captured([&] {
        folder =
            lookUpKnownFolder(L"shell32.dll", "SHGetKnownFolderPath", L"ole32.dll", "NoSuchFree");
    });
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(output, "GetProcAddress return null | err = 127\n");
}

TEST(KnownFolder, FailureStatusWritesNothing) {
    const GUID unknown = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    wchar_t* text = nullptr;
    long status = 0;
    const std::string output = captured([&] {
        status = plinth::platform::callKnownFolderFunction(L"shell32.dll", "SHGetKnownFolderPath",
                                                           unknown, &text);
    });
    EXPECT_LT(status, 0);
    EXPECT_EQ(output, "");
}

} // namespace
