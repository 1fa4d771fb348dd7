// One child process's log folder and settings, and the banners and lines of its log file:
// shared by the tests of the file output that run scenarios in children.
#pragma once

#include "child_process.h"
#include "temp_dir.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plinth::test {

// The executable's file name without folder and extension: the log file's stem.
inline std::string executableStem() {
    std::string name = selfExecutable();
    // When the path has no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole name is kept.
    name = name.substr(name.find_last_of("/\\") + 1);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.exe" gives "a.b", and a name without a dot stays whole.
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Local time as mm/dd/yy, the date form the banners are compared with.
inline std::string today() {
    const std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof(date), "%m/%d/%y", std::localtime(&now));
    return date;
}

inline std::string separator() {
    return std::string(37, '-');
}

// The byte order mark has a line of its own before the banner. With an 18-character stem and the
// 8-character date the whole is 124 bytes, and the rotation tests subtract this size from 1024 to
// hit the limit exactly.
inline std::string startBanner(const std::string& stem, const std::string& date) {
    return "\xEF\xBB\xBF\r\n" + separator() + " Start Module: " + stem + " " + date + " " +
           separator() + "\r\n";
}

// The second CR LF leaves an empty line after the banner, which separates one process's records
// from the next one's byte order mark.
inline std::string stopBanner(const std::string& stem, const std::string& date) {
    return separator() + " Stop Module: " + stem + " " + date + " " + separator() + "\r\n\r\n";
}

// The count includes CR LF, so line(5, 'b') is "bbb\r\n". It must be at least 2, because the
// subtraction is unsigned.
inline std::string line(std::size_t bytes, char letter) {
    return std::string(bytes - 2, letter) + "\r\n";
}

// The time and thread fields of every record replaced by [T][ID].
inline std::string withoutStamps(const std::string& text) {
    // Static, so the pattern is compiled once. The thread field matches 4 to 8 lowercase hex
    // digits, so its width may vary.
    static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,8}\])");
    return std::regex_replace(text, stamp, "[T][ID]");
}

// One child's log folder and settings. Linux: a temporary XDG_DATA_HOME and XDG_CONFIG_HOME
// with the settings in user.reg. Windows: the Wine prefix's roaming folder and registry.
class Sandbox {
public:
    // The stem must be that of the program that will run, since the log and backup names are built
    // from it; the default suits children that re-run this executable.
    explicit Sandbox(std::string stem = executableStem()) : m_stem(std::move(stem)) {
#ifdef _WIN32
        CPtr<Plinth::IFileSystem> fileSystem;
        createFileSystem(fileSystem.out());
        CPtr<Plinth::IPath> roaming;
        fileSystem->getAppDataFolder(roaming.out());
        char text[1024] = {};
        roaming->getMultibyte(text, sizeof(text));
        m_folder = std::string(text) + "/Lumafold/logs";
        clearRegistry();
#else
        // These variables are handed to the child only; the test process's own environment is not
        // changed here.
        m_environment = {{"XDG_DATA_HOME", m_home.path() + "/data"},
                         {"XDG_CONFIG_HOME", m_home.path() + "/config"}};
        m_folder = m_home.path() + "/data/Lumafold/logs";
#endif
        // On Windows the folder is not a temporary one, so files from an earlier run could still
        // be there and would be appended to.
        removeFiles();
    }
    ~Sandbox() {
        removeFiles();
#ifdef _WIN32
        clearRegistry();
#endif
    }

    // The two registry values; a missing one is left out.
    void settings(std::optional<std::uint64_t> maxSizeKiB, std::optional<std::uint32_t> level) {
#ifdef _WIN32
        HKEY key = nullptr;
        // A failed ASSERT leaves only this method; the calling test goes on unless it checks for
        // the failure.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Corvane\\Logger", 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (maxSizeKiB) {
            RegSetValueExW(key, L"LogFileMaxSize", 0, REG_QWORD,
                           reinterpret_cast<const BYTE*>(&*maxSizeKiB), 8);
        }
        if (level) {
            RegSetValueExW(key, L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*level),
                           4);
        }
        RegCloseKey(key);
#else
        std::ostringstream text;
        text << "Windows Registry Editor Version 5.00\r\n\r\n"
             << "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\r\n";
        if (maxSizeKiB) {
            // hex(b) is the registry file form of a 64-bit value: eight bytes, lowest first.
            // 4194305 (0x400001) becomes 01,00,40,00,00,00,00,00.
            text << "\"LogFileMaxSize\"=hex(b):";
            for (int i = 0; i < 8; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof(byte), "%02x", unsigned(*maxSizeKiB >> (8 * i)) & 0xFF);
                text << (i ? "," : "") << byte;
            }
            text << "\r\n";
        }
        if (level) {
            char value[16];
            // A dword is written as eight hex digits in reading order, so level 4 becomes
            // 00000004.
            std::snprintf(value, sizeof(value), "%08x", *level);
            text << "\"LogLevel\"=dword:" << value << "\r\n";
        }
        std::filesystem::create_directories(
            std::filesystem::u8path(m_home.path() + "/config/plinth"));
        ASSERT_TRUE(writeFile(m_home.path() + "/config/plinth/user.reg", text.str()));
#endif
    }

#ifndef _WIN32
    // The settings file as it stands, whatever it holds.
    void settingsFile(const std::string& bytes) {
        // Unlike settings(), this adds no header or key line, so a test can supply malformed
        // content too.
        std::filesystem::create_directories(
            std::filesystem::u8path(m_home.path() + "/config/plinth"));
        ASSERT_TRUE(writeFile(m_home.path() + "/config/plinth/user.reg", bytes));
    }
#endif

    // Starts this same executable again with --scenario, followed by the scenario's name and its
    // arguments.
    ChildResult run(const std::string& scenario, std::vector<std::string> arguments = {}) {
        std::vector<std::string> args = {selfExecutable(), "--scenario", scenario};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return runChild(args, m_environment, 120000);
    }
    // The first element is the program to start; no scenario switch is added.
    ChildResult runProgram(std::vector<std::string> args) {
        return runChild(args, m_environment, 120000);
    }

    const std::string& folder() const {
        return m_folder;
    }
    std::string logFile() const {
        return m_folder + "/" + m_stem + ".log";
    }
    std::string backupFile() const {
        return m_folder + "/" + m_stem + ".bak";
    }
    std::string log() const {
        return readFile(logFile());
    }
    std::string backup() const {
        return readFile(backupFile());
    }
    bool hasBackup() const {
        return plinth::test::pathExists(backupFile());
    }
    const std::string& stem() const {
        return m_stem;
    }

    // The constructor does not create the log folder, so a test that plants a log or backup calls
    // this before writing it.
    void prepareFolder() const {
        std::filesystem::create_directories(std::filesystem::u8path(m_folder));
    }

private:
    void removeFiles() {
        std::error_code ignored;
        // remove_all rather than remove, because a test may have put a non-empty directory at the
        // backup path. The error_code form reports failure without a filesystem exception, which
        // matters as the destructor calls this too.
        std::filesystem::remove_all(std::filesystem::u8path(logFile()), ignored);
        std::filesystem::remove_all(std::filesystem::u8path(backupFile()), ignored);
    }
#ifdef _WIN32
    static void clearRegistry() {
        HKEY key = nullptr;
        // Opens the key without creating it; if it does not exist there is nothing to clear. The
        // key itself stays, only the two values go.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Corvane\\Logger", 0, KEY_SET_VALUE,
                          &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"LogFileMaxSize");
            RegDeleteValueW(key, L"LogLevel");
            RegCloseKey(key);
        }
    }
#endif

    std::string m_stem;
    plinth::test::TempDir m_home;
    // Filled on Linux only; on Windows it stays empty and the child is steered through the
    // registry instead.
    Environment m_environment;
    std::string m_folder;
};

// Runs the scenario and returns the date of its banners, checking that no midnight fell
// between; empty when one did (the caller then skips its exact comparison).
inline std::string runAndDate(Sandbox& sandbox, const std::string& scenario,
                              std::vector<std::string> arguments = {}) {
    const std::string before = today();
    const ChildResult child = sandbox.run(scenario, std::move(arguments));
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // child the date is still returned and the caller's comparisons run.
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string after = today();
    return before == after ? before : std::string();
}

} // namespace plinth::test
