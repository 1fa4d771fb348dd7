// The file log output in child processes, each with its own log folder and settings: the
// exact bytes of the file and its backup, rotation, many threads, unload.
#include "child_process.h"
#include "log_sandbox.h"
#include "scenario.h"
#include "temp_dir.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

// The console output as a host that knows its class reaches it: open at slot 4. Not in an
// unnamed namespace: the compiler must not conclude that no object of this type can exist.
class IHostConsoleOutput : public Plinth::ILogOut {
public:
    virtual Plinth::Result open() = 0;
};

namespace {

namespace fs = std::filesystem;
using plinth::test::ChildResult;
using plinth::test::Environment;
using plinth::test::line;
using plinth::test::readFile;
using plinth::test::runAndDate;
using plinth::test::runChild;
using plinth::test::Sandbox;
using plinth::test::selfExecutable;
using plinth::test::startBanner;
using plinth::test::stopBanner;
using plinth::test::today;
using plinth::test::withoutStamps;
using plinth::test::writeFile;

const char kStem[] = "logging_file_tests";
const char kUnloadStem[] = "logging_unload_child";

// ---- Scenarios (run in the child) ----------------------------------------------------------

// A line of `bytes` bytes in the file, CR LF included, made of one repeated letter.
std::string fileLine(std::size_t bytes, char letter) {
    return std::string(bytes - 2, letter) + "\n";
}

CPtr<Plinth::ILogOut> fileOutput() {
    CPtr<Plinth::ILogOut> output;
    createLogOut(Plinth::kLogOutFile, output.out());
    return output;
}

CPtr<Plinth::ILogger> logger() {
    CPtr<Plinth::ILogger> result;
    createLogger(result.out());
    return result;
}

PLINTH_SCENARIO(record) {
    const CPtr<Plinth::ILogger> log = logger();
    log->logMultibyte(2, "Plinth", "first record", "src/app.cpp", 10);
    log->logMultibyte(3, "Plinth", "second record", "src/app.cpp", 11);
    // Line feeds in every text, one after a CR, and a record past the logger's own buffer.
    log->logMultibyte(2, "Plug\nin", "third\r\nrecord\n", "src/\napp.cpp", 12);
    log->logMultibyte(3, nullptr, (std::string(5000, 'x') + "\nlong").c_str(), nullptr, 0);
    return 0;
}

// Writes one line per argument, each of that many bytes in the file.
PLINTH_SCENARIO(lines) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    char letter = 'a';
    for (const std::string& bytes : arguments) {
        output->writeMultibyte(0, fileLine(std::stoul(bytes), letter++).c_str());
    }
    return 0;
}

PLINTH_SCENARIO(unicode) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    output->writeUnicode(0, L"\u00e9\n");
    output->writeUnicode(0, nullptr);
    output->writeMultibyte(0, nullptr);
    // 12,000 bytes as UTF-8: more than the 10,240-byte write buffer holds with a terminator.
    output->writeUnicode(0, std::wstring(6000, L'\u00e9').c_str());
    return 0;
}

// arguments: the blocking directory, then the length of the line that passes the limit.
PLINTH_SCENARIO(move_blocked) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    output->writeMultibyte(0, fileLine(std::stoul(arguments.at(1)), 'a').c_str());
    output->writeMultibyte(0, "dropped while the move fails\n");
    output->writeMultibyte(0, "dropped again\n");
    std::error_code error;
    fs::remove_all(fs::u8path(arguments.at(0)), error);
    output->writeMultibyte(0, "kept after the move\n");
    output->writeMultibyte(0, "kept too\n");
    return error ? 3 : 0;
}

// arguments: threads, records per thread.
PLINTH_SCENARIO(threads) {
    const int threads = std::stoi(arguments.at(0));
    const int records = std::stoi(arguments.at(1));
    const CPtr<Plinth::ILogger> log = logger();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&log, t, records] {
            for (int r = 0; r < records; ++r) {
                if (log->getLevel() >= 3) {
                    Plinth::CLogMsgMultibyte(log.get(), 3, "Plinth", "src/worker.cpp", 42)
                        << "thread " << t << " record " << r << " of " << records;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return 0;
}

// Many threads make the first createLogger calls of the process at the same moment.
PLINTH_SCENARIO(race) {
    const int threads = std::stoi(arguments.at(0));
    std::atomic<int> ready{0};
    std::vector<Plinth::ILogger*> seen(static_cast<std::size_t>(threads), nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {
            }
            Plinth::ILogger* got = nullptr;
            createLogger(&got);
            seen[static_cast<std::size_t>(t)] = got;
            got->logMultibyte(3, "Plinth", "racing", nullptr, 0);
            got->release();
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (Plinth::ILogger* got : seen) {
        if (got == nullptr || got != seen[0]) {
            return 4;
        }
    }
    return 0;
}

// Calls slot 4 of the console output through the host's table, twice, then writes through it.
// The sanitizer's dynamic-type check would reject the call through an interface the object
// does not name.
__attribute__((no_sanitize("vptr"))) Plinth::Result hostOpen(Plinth::ILogOut* output) {
    return reinterpret_cast<IHostConsoleOutput*>(output)->open();
}

PLINTH_SCENARIO(console_open) {
    CPtr<Plinth::ILogOut> console;
    if (createLogOut(Plinth::kLogOutConsole, console.out()) != Plinth::kResultOk) {
        return 3;
    }
    const Plinth::Result first = hostOpen(console.get());
    const Plinth::Result second = hostOpen(console.get());
    console->writeMultibyte(3, "still there");
    std::printf("open=%u,%u\n", first, second);
    return 0;
}

PLINTH_SCENARIO(levels) {
    const CPtr<Plinth::ILogger> log = logger();
    std::printf("level=%d\n", log->getLevel());
    log->logMultibyte(6, "Plinth", "at six", nullptr, 0);
    log->logMultibyte(7, "Plinth", "at seven", nullptr, 0);
    return 0;
}

// ---- Test side --------------------------------------------------------------------------------

TEST(FileOutput, FirstRecordsOfAProcessExactly) {
    Sandbox sandbox;
    const std::string date = runAndDate(sandbox, "record");
    if (date.empty()) {
        GTEST_SKIP() << "midnight passed";
    }
    const std::string records =
        "[T][ID][CRT][Plinth] in {src/app.cpp, line 10} first record\r\n"
        "[T][ID][ERR][Plinth] second record\r\n"
        "[T][ID][CRT][Plug\r\nin] in {src/\r\napp.cpp, line 12} third\r\r\nrecord\r\n\r\n"
        "[T][ID][ERR] " +
        std::string(5000, 'x') + "\r\nlong\r\n";
    const std::string once = startBanner(kStem, date) + records + stopBanner(kStem, date);
    EXPECT_EQ(withoutStamps(sandbox.log()), once);
    EXPECT_FALSE(sandbox.hasBackup());

    // A second process appends its own byte order mark and banner after the first's.
    ASSERT_EQ(runAndDate(sandbox, "record"), date);
    EXPECT_EQ(withoutStamps(sandbox.log()), once + once);
}

TEST(FileOutput, WideTextIsWrittenAsUtf8) {
    Sandbox sandbox;
    const std::string date = runAndDate(sandbox, "unicode");
    if (date.empty()) {
        GTEST_SKIP() << "midnight passed";
    }
    // Null texts write nothing; the long text keeps the whole characters that fit.
    std::string cut;
    for (int i = 0; i < 5119; ++i) {
        cut += "\xC3\xA9";
    }
    EXPECT_EQ(sandbox.log(),
              startBanner(kStem, date) + "\xC3\xA9\r\n" + cut + stopBanner(kStem, date));
}

TEST(FileOutput, Rotation) {
    const std::string date = today();
    const std::string banner = startBanner(kStem, date);
    const std::string stop = stopBanner(kStem, date);
    const std::size_t fill = 1024 - banner.size(); // the line that takes the file to 1024 bytes
    const std::string old(2000, 'x');
    struct Case {
        const char* name;
        std::optional<std::uint64_t> maxSizeKiB;
        std::optional<std::string> existingLog, existingBackup;
        std::vector<std::size_t> lines;
        std::string log;
        std::optional<std::string> backup; // none: no backup file
    } cases[] = {
        {"exactly at the limit stays", 1, {}, {}, {fill}, banner + line(fill, 'a') + stop, {}},
        {"the write past the limit stays in the old file",
         1,
         {},
         {},
         {fill, 5},
         banner + stop,
         banner + line(fill, 'a') + line(5, 'b')},
        {"past the limit by one byte",
         1,
         {},
         std::string("older backup"),
         {fill + 1, 5},
         banner + line(5, 'b') + stop,
         banner + line(fill + 1, 'a')},
        {"already past the limit at opening", 1, old, {}, {5}, banner + line(5, 'a') + stop, old},
        {"limit 0 rotates after every record",
         0,
         {},
         {},
         {5, 6, 7},
         banner + stop,
         banner + line(7, 'c')},
        {"a limit that wraps in 32 bits",
         (std::uint64_t{1} << 22) + 1,
         {},
         {},
         {fill + 1},
         banner + stop,
         banner + line(fill + 1, 'a')},
        {"no setting: 1 MiB",
         {},
         old,
         {},
         {fill + 1},
         old + banner + line(fill + 1, 'a') + stop,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.settings(c.maxSizeKiB, {});
        if (c.existingLog || c.existingBackup) {
            sandbox.prepareFolder();
        }
        if (c.existingLog) {
            ASSERT_TRUE(writeFile(sandbox.logFile(), *c.existingLog));
        }
        if (c.existingBackup) {
            ASSERT_TRUE(writeFile(sandbox.backupFile(), *c.existingBackup));
        }
        std::vector<std::string> arguments;
        for (std::size_t bytes : c.lines) {
            arguments.push_back(std::to_string(bytes));
        }
        if (runAndDate(sandbox, "lines", arguments) != date) {
            GTEST_SKIP() << "midnight passed";
        }
        EXPECT_EQ(sandbox.log(), c.log);
        if (c.backup) {
            EXPECT_EQ(sandbox.backup(), *c.backup);
        } else {
            EXPECT_FALSE(sandbox.hasBackup());
        }
    }
}

TEST(FileOutput, FailedMoveDropsRecordsUntilItSucceeds) {
    Sandbox sandbox;
    sandbox.settings(1, {});
    // A non-empty directory where the backup goes: the move cannot replace it.
    sandbox.prepareFolder();
    fs::create_directories(fs::u8path(sandbox.backupFile() + "/inside"));
    const std::string date = today();
    const std::string banner = startBanner(kStem, date);
    const std::size_t passing = 1024 - banner.size() + 1;
    if (runAndDate(sandbox, "move_blocked", {sandbox.backupFile(), std::to_string(passing)}) !=
        date) {
        GTEST_SKIP() << "midnight passed";
    }
    EXPECT_EQ(sandbox.backup(), banner + line(passing, 'a'));
    EXPECT_EQ(sandbox.log(),
              banner + "kept after the move\r\nkept too\r\n" + stopBanner(kStem, date));
}

// Every line of a log or backup file: a banner, a record of the threads scenario, or the
// empty line after a stop banner; every line end is CR LF.
void expectWholeLines(const std::string& text, std::map<int, std::set<int>>* seen) {
    static const std::regex record(R"(\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,8}\]\[ERR\]\[Plinth\] )"
                                   R"(thread (\d+) record (\d+) of (\d+))");
    static const std::regex banner("(\xEF\xBB\xBF)?-{37} (Start|Stop) Module: " +
                                   std::string(kStem) + R"( \d\d/\d\d/\d\d -{37})");
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::size_t start = 0;
    bool afterStop = false;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string content = text.substr(start, end - start);
        start = end + 2;
        ASSERT_EQ(content.find_first_of("\r\n"), std::string::npos) << content;
        std::smatch match;
        if (content == "\xEF\xBB\xBF") {
            continue; // the byte order mark's own line
        }
        if (content.empty()) {
            EXPECT_TRUE(afterStop);
            afterStop = false;
            continue;
        }
        if (std::regex_match(content, match, record)) {
            if (seen) {
                EXPECT_TRUE((*seen)[std::stoi(match[1])].insert(std::stoi(match[2])).second)
                    << content;
            }
            continue;
        }
        EXPECT_TRUE(std::regex_match(content, banner)) << content;
        afterStop = content.find("Stop Module") != std::string::npos;
    }
}

TEST(FileOutput, ManyThreadsWriteWholeRecords) {
    Sandbox sandbox;
    const ChildResult child = sandbox.run("threads", {"8", "400"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    std::map<int, std::set<int>> seen;
    expectWholeLines(sandbox.log(), &seen);
    ASSERT_EQ(seen.size(), 8u);
    for (const auto& [thread, records] : seen) {
        EXPECT_EQ(records.size(), 400u) << "thread " << thread;
    }
}

TEST(FileOutput, ManyThreadsAcrossRotations) {
    Sandbox sandbox;
    sandbox.settings(4, {});
    const ChildResult child = sandbox.run("threads", {"8", "400"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    ASSERT_TRUE(sandbox.hasBackup());
    expectWholeLines(sandbox.log(), nullptr);
    expectWholeLines(sandbox.backup(), nullptr);
    // Past the limit by the record that crossed it at most, also where lines met in one write.
    EXPECT_LE(sandbox.backup().size(), 4096u + 200u);
}

TEST(FileOutput, ConcurrentFirstCallsInitialiseOnce) {
    Sandbox sandbox;
    const ChildResult child = sandbox.run("race", {"8"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const std::string log = sandbox.log();
    std::size_t banners = 0;
    for (std::size_t at = log.find("Start Module"); at != std::string::npos;
         at = log.find("Start Module", at + 1)) {
        ++banners;
    }
    EXPECT_EQ(banners, 1u) << log;
}

TEST(ConsoleOutput, OpenFollowsTheInterfaceSlots) {
    Sandbox sandbox;
    const ChildResult child = sandbox.run("console_open");
    ASSERT_FALSE(child.signalled) << child.output;
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("open=0,0"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("still there"), std::string::npos) << child.output;
}

TEST(FileOutput, LevelSettingCountsFromTwo) {
    Sandbox sandbox;
    sandbox.settings({}, 4);
    const ChildResult child = sandbox.run("levels");
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("level=6"), std::string::npos) << child.output;
    const std::string log = sandbox.log();
    EXPECT_NE(log.find("[INF][Plinth] at six\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("at seven"), std::string::npos) << log;
}

TEST(FileOutput, UnloadWritesTheStopBannerLast) {
    Sandbox sandbox(kUnloadStem);
    const std::string self = selfExecutable();
    const std::string directory = self.substr(0, self.find_last_of("/\\") + 1);
    const std::string date = today();
    const ChildResult child = sandbox.runProgram(
        {directory + PLINTH_UNLOAD_CHILD, directory + PLINTH_LIBRARY_NAME, sandbox.logFile()});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    if (today() != date) {
        GTEST_SKIP() << "midnight passed";
    }
    // The child appended the last line itself, after the library was gone.
    EXPECT_EQ(withoutStamps(sandbox.log()), startBanner(kUnloadStem, date) +
                                                "[T][ID][ERR][Plinth] before unload\r\n" +
                                                stopBanner(kUnloadStem, date) + "after unload\n");
}

#ifndef _WIN32
TEST(FileOutput, OverlongFolderIsAFailedOpening) {
    plinth::test::TempDir home;
    std::string data = home.path();
    while (data.size() < 1100) {
        data += "/" + std::string(200, 'd');
    }
    const ChildResult child =
        runChild({selfExecutable(), "--scenario", "record"},
                 {{"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", home.path() + "/config"}}, 60000);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    // Nothing was created anywhere for this executable: neither below the folder nor at the
    // root that an emptied path would name.
    EXPECT_FALSE(plinth::test::pathExists(home.path() + "/" + std::string(200, 'd')));
    EXPECT_FALSE(plinth::test::pathExists(std::string("/") + kStem + ".log"));
}
#endif

} // namespace
