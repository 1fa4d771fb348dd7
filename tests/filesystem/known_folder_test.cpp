// Windows, white-box: the known-folder lookup's diagnostics with unreachable libraries and
// functions, its result, and the log folder below a roaming folder on a share.
#include "filesystem_impl.h"
#include "path_helpers.h"
#include "platform/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using plinth::platform::lookUpKnownFolder;
using plinth::test::narrowPath;
using plinth::test::text;

// Runs the action while the test framework holds standard output, so text the library prints can
// be compared exactly. The framework allows one such capture at a time, so the action must not
// start its own.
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
    // The lookup hands back the system's own spelling, with backslashes; turning them into '/'
    // happens later, when a path object is made from it.
    const std::wstring tail = L"\\AppData\\Roaming";
    ASSERT_GT(folder.size(), tail.size());
    EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
    EXPECT_EQ(folder.find(L'/'), std::wstring::npos);
}

TEST(KnownFolder, MissingShellLibrary) {
    // Starting from a non-empty text makes the later emptiness check prove that the lookup
    // returned an empty string.
    std::wstring folder = L"x";
    const std::string output = captured([&] {
        folder = lookUpKnownFolder(L"nosuchlib.dll", "SHGetKnownFolderPath", L"ole32.dll",
                                   "CoTaskMemFree");
    });
    EXPECT_TRUE(folder.empty());
    // Windows error 126 means the module was not found. The text is compared to the letter,
    // including the library name that follows "dll" without a space.
    EXPECT_EQ(output, "Couldn't load dllnosuchlib.dll | err = 126\n");
}

TEST(KnownFolder, MissingFunction) {
    std::wstring folder = L"x";
    const std::string output = captured([&] {
        folder = lookUpKnownFolder(L"shell32.dll", "NoSuchFunction", L"ole32.dll", "CoTaskMemFree");
    });
    EXPECT_TRUE(folder.empty());
    // shell32.dll loads here, so the lookup gets one step further and fails on the name instead:
    // error 127, procedure not found.
    EXPECT_EQ(output, "GetProcAddress return null | err = 127\n");
}

TEST(KnownFolder, UnreachableReleaseStillGivesTheFolder) {
    std::wstring folder;
    std::string output = captured([&] {
        // Only the library of the release function is unreachable here; the second call below has
        // the library but not the function. Either way the folder is already known, so the
        // diagnostic is printed and the result kept.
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
    // An identifier that stands for no known folder: library and function are found, and the
    // function itself reports the failure.
    const GUID unknown = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    wchar_t* text = nullptr;
    long status = 0;
    const std::string output = captured([&] {
        status = plinth::platform::callKnownFolderFunction(L"shell32.dll", "SHGetKnownFolderPath",
                                                           unknown, &text);
    });
    // A failing HRESULT has its top bit set and so is negative as a long. Diagnostics belong to
    // loading and finding the function, hence the empty output.
    EXPECT_LT(status, 0);
    EXPECT_EQ(output, "");
}

// A roaming folder redirected to a share: the log folder is made on the share by the Windows
// functions, not at the root of the current drive. Under Wine the share \\server\share is the
// folder dosdevices/unc/server/share of the prefix; elsewhere no share is at hand.
TEST(KnownFolder, LogFolderMadeOnAShare) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || prefix[0] != '/') {
        GTEST_SKIP() << "no share to make folders on";
    }
    const std::string server = "plinth-server";
    // The process id keeps runs at the same time from sharing a folder.
    const std::string share = "share-" + std::to_string(GetCurrentProcessId());
    // Wine shows the Unix root as drive Z:, so a prefix /p gives
    // Z:/p/dosdevices/unc/plinth-server.
    const std::string serverFolder = std::string("Z:") + prefix + "/dosdevices/unc/" + server;
    const std::string shareFolder = serverFolder + "/" + share;
    CPtr<Plinth::IFileSystem> fs;
    ASSERT_EQ(createFileSystem(fs.out()), 0u);
    // The share has to exist first, since the call under test makes only the folders below it.
    ASSERT_EQ(fs->createDirectories(narrowPath(shareFolder.c_str()).get()), 0u);

    const std::wstring roaming = L"\\\\" + std::wstring(server.begin(), server.end()) + L"\\" +
                                 std::wstring(share.begin(), share.end()) + L"\\Roaming";
    const CPtr<Plinth::IPath> folder = plinth::filesystem::defaultLogFolder(roaming, true);
    ASSERT_TRUE(folder);
    EXPECT_EQ(text(folder), "//" + server + "/" + share + "/Roaming/Lumafold/logs");
    EXPECT_TRUE(fs->isDirectory(folder.get()));
    // The same folder looked up by its drive path, which shows that the share name reached the
    // real folder.
    EXPECT_TRUE(
        fs->isDirectory(narrowPath((shareFolder + "/Roaming/Lumafold/logs").c_str()).get()));
    // Had the leading "//" been taken as a single root separator, a folder named after the server
    // would have appeared here.
    EXPECT_FALSE(fs->exists(narrowPath(("/" + server).c_str()).get()));

    std::error_code ignored;
    // The overloads with an error code do not throw, and remove() takes away only an empty folder,
    // so another run's share survives.
    std::filesystem::remove_all(shareFolder, ignored);
    std::filesystem::remove(serverFolder, ignored); // when no other run uses it
}

} // namespace
