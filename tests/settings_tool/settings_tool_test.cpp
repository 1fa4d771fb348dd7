// plinth-settings, run as a child process the way a user runs it: its report of the settings
// and paths, its edits of the Linux store (every other byte kept), refusals and bad arguments.
#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef PLINTH_SETTINGS_TOOL
#error "PLINTH_SETTINGS_TOOL must name the built tool"
#endif

namespace {

using plinth::test::ChildResult;
using plinth::test::Environment;

// Takes the arguments by value because the tool's path is inserted in front of them. The output
// comes back without carriage returns, so the expectations can use plain line feeds on both
// platforms.
ChildResult runTool(std::vector<std::string> args, const Environment& environment = {}) {
    args.insert(args.begin(), PLINTH_SETTINGS_TOOL);
    ChildResult result = plinth::test::runChild(args, environment, 60000);
    // Windows consoles end lines with CR LF.
    result.output.erase(std::remove(result.output.begin(), result.output.end(), '\r'),
                        result.output.end());
    return result;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Wrong use of the command line: exit status 2 and the message with the synopsis.
TEST(SettingsTool, BadArguments) {
    // The messages are parts of the expected output. The limit 4194303 is the largest number of
    // KiB whose byte count fits in 32 bits: 4194304 * 1024 is exactly 2^32. The 23-digit number is
    // beyond 64 bits as well, so it must be refused and not wrapped into the range. " 1" shows
    // that leading blanks are not skipped.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frob"}, "unknown command \"frob\""},
        {{"show", "a", "b"}, "at most one program name"},
        {{"show", ""}, "\"\" names no program"},
        {{"show", "/usr/bin/.exe"}, "names no program"},
        {{"set", "LogLevel"}, "set takes a value name and a number"},
        {{"set", "Colour", "1"}, "unknown value \"Colour\""},
        {{"set", "LogLevel", "7"}, "LogLevel must be a number from 0 to 6"},
        {{"set", "LogLevel", "-1"}, "LogLevel must be a number from 0 to 6"},
        {{"set", "LogLevel", " 1"}, "LogLevel must be a number from 0 to 6"},
        {{"set", "LogFileMaxSize", "4194304"}, "LogFileMaxSize must be a number from 0 to 4194303"},
        {{"set", "LogFileMaxSize", "99999999999999999999999"}, "from 0 to 4194303"},
        {{"unset"}, "unset takes a value name"},
        {{"unset", "LogLevel", "5"}, "unset takes a value name"},
    };
    for (const auto& c : cases) {
        const ChildResult result = runTool(c.args);
        // Brackets around each argument make an empty or blank one visible in a failure message.
        std::string line;
        for (const std::string& arg : c.args) {
            line += "[" + arg + "] ";
        }
        EXPECT_EQ(result.exitCode, 2) << line << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << line << result.output;
        // The synopsis must follow every refusal, whatever its reason.
        EXPECT_TRUE(contains(result.output, "Usage: plinth-settings show [<program>]")) << line;
    }
    const ChildResult help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.output, "Exit status: 0 done, 1 failed, 2 bad arguments."));
    const ChildResult version = runTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The macro has to be a string literal, as it is joined to its neighbours when compiled. The
    // line feed after it keeps a longer version text from matching.
    EXPECT_TRUE(contains(version.output, "plinth-settings " PLINTH_EXPECTED_VERSION "\n"))
        << version.output;
}

#ifndef _WIN32

// Widens ASCII to UTF-16LE for file contents. It adds no terminator, unlike text() of the settings
// tests, since a zero character would become part of the file.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Replaces the first match only, so from must be long enough to pick the intended line. A text
// without a match comes back unchanged and is reported as a failure, so an expectation cannot
// quietly equal its input.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Gives each test a home of its own and runs the tool with all three folder variables pointing
// into it, so the developer's own settings are neither read nor changed. Nothing below that home
// exists until a test or the tool creates it, which is what the tests of a first run rely on.
class SettingsToolStore : public ::testing::Test {
protected:
    std::string configHome() const { return m_home.path() + "/config"; }
    std::string dataHome() const { return m_home.path() + "/data"; }
    std::string storeFolder() const { return configHome() + "/plinth"; }
    std::string store() const { return storeFolder() + "/user.reg"; }
    Environment environment() const {
        return {{"HOME", m_home.path()},
                {"XDG_CONFIG_HOME", configHome()},
                {"XDG_DATA_HOME", dataHome()}};
    }
    ChildResult run(const std::vector<std::string>& args) const {
        return runTool(args, environment());
    }
    // Replaces the whole store, creating its folder if needed. A failed ASSERT leaves only this
    // function, and the calling test goes on with the failure recorded.
    void putStore(const std::string& bytes) const {
        std::filesystem::create_directories(storeFolder());
        ASSERT_TRUE(plinth::test::writeFile(store(), bytes));
    }
    // The store's folder holds the store and nothing else (no temporary file left).
    void expectOnlyStore() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(storeFolder())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"user.reg"});
    }

    plinth::test::TempDir m_home;
};

TEST_F(SettingsToolStore, ShowsDefaultsAndPathsWithoutCreatingThem) {
    const ChildResult result = run({"show", "app.exe"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string logs = dataHome() + "/Lumafold/logs";
    // The whole output is compared, so an extra line or changed spacing fails too. The program
    // name loses its .exe: app.exe gives app.log, app.bak and the folder viz/app.
    EXPECT_EQ(result.output, "store:          " + store() +
                                 " (no file yet)\n"
                                 "LogLevel:       not set\n"
                                 "LogFileMaxSize: not set\n"
                                 "level:          7 DBG (default)\n"
                                 "size limit:     1048576 bytes (default)\n"
                                 "log folder:     " +
                                 logs + "\nlog file:       " + logs +
                                 "/app.log\n"
                                 "backup file:    " +
                                 logs + "/app.bak\ndump folder:    " + logs + "/viz/app\n");
    // Showing the paths must not create them; neither the data folder nor the store's folder may
    // be there afterwards.
    EXPECT_FALSE(plinth::test::pathExists(dataHome()));
    EXPECT_FALSE(plinth::test::pathExists(configHome()));

    // A program given with its folder, in either separator.
    const ChildResult windowsPath = run({"show", "C:\\Apps\\My Tool.exe"});
    EXPECT_TRUE(contains(windowsPath.output, "log file:       " + logs + "/My Tool.log\n"))
        << windowsPath.output;
    const ChildResult noProgram = run({"show"});
    EXPECT_EQ(noProgram.exitCode, 0);
    // Without a program there is no name to build a log file path from, so the line is left out.
    EXPECT_FALSE(contains(noProgram.output, "log file:"));
}

// The effective values are what the library makes of the stored ones.
TEST_F(SettingsToolStore, ShowsWhatTheLibraryReads) {
    putStore("Windows Registry Editor Version 5.00\n\n"
             "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n"
             "\"LogLevel\"=dword:00000003\n"
             // 2^32 + 1024 KiB: only the low 32 bits count.
             "\"LogFileMaxSize\"=hex(b):00,04,00,00,01,00,00,00\n");
    // The stored line shows the full 64-bit number, the effective line what is left of it:
    // 4294968320 - 2^32 = 1024 KiB, or 1048576 bytes. That equals the default, so only the absence
    // of "(default)" shows that the value was used. The effective level is the stored one plus 2,
    // here 3 + 2 = 5.
    ChildResult result = run({"show"});
    EXPECT_TRUE(contains(result.output, "LogLevel:       3\n"
                                        "LogFileMaxSize: 4294968320 KiB\n"
                                        "level:          5 NTC\n"
                                        "size limit:     1048576 bytes\n"))
        << result.output;

    putStore("Windows Registry Editor Version 5.00\n\n"
             "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n"
             "\"LogLevel\"=\"5\"\n"
             "\"LogFileMaxSize\"=dword:00000800\n");
    // The text "5" takes 4 bytes: one UTF-16 character and its terminator, 2 bytes each. So it has
    // the size of a dword, and only its type gives it away.
    result = run({"show"});
    EXPECT_TRUE(contains(result.output,
                         "LogLevel:       ignored: type 1, 4 bytes (must be REG_DWORD)\n"
                         "LogFileMaxSize: ignored: type 4, 4 bytes (must be REG_QWORD)\n"
                         "level:          7 DBG (default)\n"))
        << result.output;
}

TEST_F(SettingsToolStore, CreatesTheStore) {
    // Neither the store nor its folder exists yet, so the tool has to create both.
    const ChildResult result = run({"set", "LogFileMaxSize", "2048"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // 2048 KiB * 1024 = 2097152 bytes.
    EXPECT_TRUE(contains(result.output, "rotated past 2097152 bytes")) << result.output;
    // A new store uses line feeds alone. The number is written as eight bytes, lowest first: 2048
    // is 0x800, hence 00,08.
    EXPECT_EQ(plinth::test::readFile(store()),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n"
              "\"LogFileMaxSize\"=hex(b):00,08,00,00,00,00,00,00\n");
    expectOnlyStore();
    const ChildResult shown = run({"show"});
    EXPECT_TRUE(contains(shown.output, "size limit:     2097152 bytes\n")) << shown.output;

    // Removing what is not there changes nothing; neither does setting what is there.
    const std::string before = plinth::test::readFile(store());
    EXPECT_EQ(run({"unset", "LogLevel"}).exitCode, 0);
    // The name matches without regard to case, and the file keeps the spelling it had.
    EXPECT_EQ(run({"set", "logfilemaxsize", "2048"}).exitCode, 0);
    EXPECT_EQ(plinth::test::readFile(store()), before);
}

// A hand-kept store: other keys before and after, comments, a hex list over several lines,
// other values in the key itself. Each edit touches the one value's line.
TEST_F(SettingsToolStore, KeepsEverythingElseByteForByte) {
    // A continuation line that looks like the key's section is none: the value after it
    // belongs to the other key.
    const std::string other = "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                              "\"Data\"=hex:01,02,\\\r\n"
                              "  [HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\r\n"
                              "\"LogLevel\"=dword:00000006\r\n";
    // Each part can mislead a simple search: bytes outside ASCII, the key spelled "Software", an
    // indented value, escaped quotes, a list continued on the next line, and a subkey with a
    // LogLevel of its own. Three lines set LogLevel, to 6, 1 and 2, and only the one with 1
    // belongs to the key.
    const std::string original = "Windows Registry Editor Version 5.00\r\n"
                                 "\r\n"
                                 "; kept by hand \xc3\xa9\r\n" +
                                 other +
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Corvane\\Logger]\r\n"
                                 "\"Comment\"=\"say \\\"hi\\\"\"\r\n"
                                 "  \"LogLevel\"=dword:00000001\r\n"
                                 "\"Blob\"=hex:00,01,\\\r\n"
                                 "  02,03\r\n"
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger\\Sub]\r\n"
                                 "\"LogLevel\"=dword:00000002\r\n";
    putStore(original);
    // An unusual mode, so that the check at the end can tell whether the edits carried it over.
    ASSERT_EQ(::chmod(store().c_str(), 0640), 0);

    ChildResult result = run({"set", "LogLevel", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Only the digits change; the two leading blanks and the CR LF stay.
    const std::string level4 = replaced(original, "  \"LogLevel\"=dword:00000001\r\n",
                                        "  \"LogLevel\"=dword:00000004\r\n");
    EXPECT_EQ(plinth::test::readFile(store()), level4);

    result = run({"set", "LogFileMaxSize", "16"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The new value goes after the last line of the key's own values, here the second line of
    // Blob, and before the blank line that precedes the subkey. 16 is 0x10, so the list starts
    // with 10.
    const std::string withSize = replaced(
        level4, "  02,03\r\n", "  02,03\r\n\"LogFileMaxSize\"=hex(b):10,00,00,00,00,00,00,00\r\n");
    EXPECT_EQ(plinth::test::readFile(store()), withSize);
    // Level 4 is shown as 4 + 2 = 6, and 16 KiB as 16384 bytes.
    EXPECT_TRUE(contains(run({"show"}).output, "level:          6 INF\n"
                                               "size limit:     16384 bytes\n"));

    // Removing both values leaves the original less its LogLevel line. The line goes entirely,
    // with its indentation and line end, and the added size limit leaves no trace.
    EXPECT_EQ(run({"unset", "LogLevel"}).exitCode, 0);
    EXPECT_EQ(run({"unset", "LogFileMaxSize"}).exitCode, 0);
    EXPECT_EQ(plinth::test::readFile(store()),
              replaced(original, "  \"LogLevel\"=dword:00000001\r\n", ""));
    struct stat info {};
    ASSERT_EQ(::stat(store().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    expectOnlyStore();
}

// A registry editor's own export: UTF-16LE with BOM and CR LF.
TEST_F(SettingsToolStore, KeepsAUtf16Export) {
    const std::string original =
        plinth::test::readFile(std::string(PLINTH_SETTINGS_DATA_DIR) + "/regedit_export.reg");
    // Guards the fixture: without the byte order mark the test would no longer cover the UTF-16
    // path.
    ASSERT_EQ(original.substr(0, 2), "\xFF\xFE");
    putStore(original);
    ASSERT_EQ(run({"set", "LogLevel", "0"}).exitCode, 0);
    // The search texts are widened as well, because the file is compared in its own encoding, byte
    // order mark included.
    EXPECT_EQ(plinth::test::readFile(store()),
              replaced(original, utf16("\"LogLevel\"=dword:00000005\r\n"),
                       utf16("\"LogLevel\"=dword:00000000\r\n")));
    ASSERT_EQ(run({"unset", "LogFileMaxSize"}).exitCode, 0);
    const ChildResult shown = run({"show"});
    // The fixture's size limit also came to 1048576 bytes, its low 32 bits being 1024 KiB, so
    // "(default)" is what proves that the value is gone.
    EXPECT_TRUE(contains(shown.output, "level:          2 CRT\n"
                                       "size limit:     1048576 bytes (default)\n"))
        << shown.output;
    // The inner call repeats the level edit and the outer one takes out the size limit's line, so
    // both edits are checked against the fixture.
    EXPECT_EQ(plinth::test::readFile(store()),
              replaced(replaced(original, utf16("\"LogLevel\"=dword:00000005\r\n"),
                                utf16("\"LogLevel\"=dword:00000000\r\n")),
                       utf16("\"LogFileMaxSize\"=hex(b):00,04,00,00,01,00,00,00\r\n"), ""));
}

// Without the key's section, it is added at the end; the encoding and line ends stay.
TEST_F(SettingsToolStore, AddsTheSectionAtTheEnd) {
    // The first text ends without a line end, so the tool must finish that line before adding a
    // blank one and the section. The second already ends in a blank line, and no other is added.
    // Line feeds or CR LF follow what the file uses.
    const struct {
        std::string original;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB\xBFREGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n\"A\"=\"b\"",
         "\xEF\xBB\xBFREGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n\"A\"=\"b\"\n\n"
         "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n\"LogLevel\"=dword:00000003\n"},
        {"\xFF\xFE" + utf16("Windows Registry Editor Version 5.00\r\n\r\n"),
         "\xFF\xFE" + utf16("Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\r\n"
                            "\"LogLevel\"=dword:00000003\r\n")},
        // An empty file is a new store.
        {"", "Windows Registry Editor Version 5.00\n\n"
             "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n\"LogLevel\"=dword:00000003\n"},
    };
    for (const auto& c : cases) {
        putStore(c.original);
        const ChildResult result = run({"set", "LogLevel", "3"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(plinth::test::readFile(store()), c.expected);
        // Reading the store back shows that the library accepts each encoding the tool wrote:
        // level 3 appears as 5.
        EXPECT_TRUE(contains(run({"show"}).output, "level:          5 NTC\n"));
    }
}

// What cannot be edited safely is left alone: exit status 1, the file as it was.
TEST_F(SettingsToolStore, RefusesWhatItCannotParse) {
    // The second text has 2 bytes of mark, 20 for the ten characters and the lone x, 23 in all, so
    // it cannot be whole UTF-16 units. The third deletes the parent key, which affects the
    // logger's key too, although that key is not named.
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n\"LogLevel\"=dword:00000001\n",
         "not a registry file"},
        {"\xFF\xFE" + utf16("REGEDIT4\r\n") + "x", "odd number of bytes"},
        {"REGEDIT4\n[-HKEY_CURRENT_USER\\SOFTWARE\\Corvane]\n", "deletes the key"},
        // The last line asks for a continuation: a line after it would be swallowed.
        {"REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n\"B\"=hex:01,\\",
         "would not read back as intended"},
    };
    for (const auto& c : cases) {
        putStore(c.bytes);
        const ChildResult result = run({"set", "LogLevel", "2"});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.reason)) << result.output;
        EXPECT_TRUE(contains(result.output, "left unchanged")) << result.output;
        // The file must be unchanged to the byte, not just reported so.
        EXPECT_EQ(plinth::test::readFile(store()), c.bytes);
        expectOnlyStore();
    }

    // Not a plain file.
    std::filesystem::remove(store());
    std::filesystem::create_directories(store());
    const ChildResult folder = run({"set", "LogLevel", "2"});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_TRUE(contains(folder.output, "cannot read " + store())) << folder.output;
    // The refusal must not have replaced the folder by a file.
    EXPECT_TRUE(std::filesystem::is_directory(store()));
}

// A store that is a link stays one; the file it names is replaced.
TEST_F(SettingsToolStore, FollowsALinkedStore) {
    const std::string target = m_home.file("kept.reg");
    ASSERT_TRUE(plinth::test::writeFile(target, "REGEDIT4\n"));
    // The link needs its folder to exist, and putStore, which normally creates it, is not used
    // here.
    std::filesystem::create_directories(storeFolder());
    std::filesystem::create_symlink(target, store());
    ASSERT_EQ(run({"set", "LogLevel", "1"}).exitCode, 0);
    // is_symlink looks at the link itself. A tool that renamed its new file onto the store's path
    // would leave a plain file here and the target unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(store()));
    EXPECT_EQ(plinth::test::readFile(target),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n"
              "\"LogLevel\"=dword:00000001\n");
}

#else

// win32: the Wine prefix's registry, read and changed through the registry functions.
class SettingsToolRegistry : public ::testing::Test {
protected:
    // Cleared before and after each test, so a run that broke off earlier leaves nothing behind
    // for the next. Only the current user's hive is touched.
    SettingsToolRegistry() { RegDeleteTreeW(HKEY_CURRENT_USER, kVendorKey); }
    ~SettingsToolRegistry() override { RegDeleteTreeW(HKEY_CURRENT_USER, kVendorKey); }

    // Creates the key on the first call and opens it on later ones, so values add up until the
    // fixture clears them. The caller gives the size in bytes, not characters.
    static void setValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kLoggerKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    // The value's type and bytes, or type 0 when it is absent.
    static std::pair<DWORD, std::string> value(const wchar_t* name) {
        // A value of more than 64 bytes makes the call fail and would be reported as absent, so
        // this suits the short values used here.
        BYTE data[64] = {};
        DWORD size = sizeof data;
        DWORD type = 0;
        // Accepts every type, so that a value stored with the wrong one is seen as it is, and
        // leaves environment variables in expandable strings as they stand.
        if (RegGetValueW(HKEY_CURRENT_USER, kLoggerKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                         data, &size) != ERROR_SUCCESS) {
            return {0, {}};
        }
        // Built with the length, since the data contains zero bytes.
        return {type, std::string(reinterpret_cast<const char*>(data), size)};
    }

    static constexpr const wchar_t* kVendorKey = L"SOFTWARE\\Corvane";
    static constexpr const wchar_t* kLoggerKey = L"SOFTWARE\\Corvane\\Logger";
};

TEST_F(SettingsToolRegistry, ShowsTheRegistry) {
    const DWORD level = 6;
    // Eight bytes, the size of a REG_QWORD.
    const unsigned long long size = 512;
    setValue(L"LogLevel", REG_DWORD, &level, sizeof level);
    setValue(L"LogFileMaxSize", REG_QWORD, &size, sizeof size);

    const ChildResult result = runTool({"show", "app.exe"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // 6 + 2 = 8 for the level, and 512 * 1024 = 524288 bytes.
    EXPECT_TRUE(contains(result.output, "LogLevel:       6\n"
                                        "LogFileMaxSize: 512 KiB\n"
                                        "level:          8 TRC\n"
                                        "size limit:     524288 bytes\n"))
        << result.output;
    // Only the ends of the paths are compared, because this run sets no data folder and the
    // beginning depends on the machine.
    EXPECT_TRUE(contains(result.output, "/Lumafold/logs/app.log\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "/Lumafold/logs/viz/app\n")) << result.output;
}

TEST_F(SettingsToolRegistry, ChangesTheTwoValuesOnly) {
    // 10 bytes are five 2-byte characters: "kept" and its terminator.
    setValue(L"Other", REG_SZ, L"kept", 10);
    ASSERT_EQ(runTool({"set", "LogLevel", "5"}).exitCode, 0);
    ASSERT_EQ(runTool({"set", "LogFileMaxSize", "2048"}).exitCode, 0);
    // The explicit length 4 is needed: without it the string would end at the first zero byte and
    // hold \x05 alone.
    EXPECT_EQ(value(L"LogLevel"), std::make_pair(DWORD(REG_DWORD), std::string("\x05\0\0\0", 4)));
    EXPECT_EQ(value(L"LogFileMaxSize"),
              std::make_pair(DWORD(REG_QWORD), std::string("\0\x08\0\0\0\0\0\0", 8)));
    EXPECT_TRUE(contains(runTool({"show"}).output, "level:          7 DBG\n"
                                                   "size limit:     2097152 bytes\n"));
    ASSERT_EQ(runTool({"unset", "LogLevel"}).exitCode, 0);
    // value() gives type 0 when the value cannot be read, here because it was removed.
    EXPECT_EQ(value(L"LogLevel").first, 0u);
    // Removing it a second time still counts as done.
    EXPECT_EQ(runTool({"unset", "LogLevel"}).exitCode, 0);
    // The neighbouring value must come through all the edits with its type, its bytes and its
    // terminator.
    EXPECT_EQ(value(L"Other"), std::make_pair(DWORD(REG_SZ), std::string("k\0e\0p\0t\0\0\0", 10)));
}

#endif

} // namespace
