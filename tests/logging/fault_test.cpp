// The file output under faults of the file system, each in a child process of its own:
// the fault drops records without a crash or a hang, and once it clears logging resumes
// by itself with a start banner. Also damaged settings files, which leave the defaults.
#include "child_process.h"
#include "log_sandbox.h"
#include "scenario.h"
#include "temp_dir.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace plinth::test;

CPtr<Plinth::ILogOut> fileOutput() {
    CPtr<Plinth::ILogOut> output;
    createLogOut(Plinth::kLogOutFile, output.out());
    return output;
}

// ---- Scenarios (run in the child) ----------------------------------------------------------

// arguments: the place of the log folder, where the parent put a file.
PLINTH_SCENARIO(folder_is_file) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    output->writeMultibyte(0, "dropped while a file stands there\n");
    output->writeMultibyte(0, "dropped again\n");
    std::error_code error;
    if (!fs::remove(fs::u8path(arguments.at(0)), error)) {
        return 3;
    }
    output->writeMultibyte(0, "kept once the place is free\n");
    output->writeMultibyte(0, "kept too\n");
    return 0;
}

#ifndef _WIN32

// Permission bits bind root only without the capability to override them. Capabilities
// belong to the thread on Linux, and the output writes on its caller's thread, so dropping
// them from this thread's effective set makes the folder's mode a real fault for root too.
bool dropPermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return syscall(SYS_capset, &header, data) == 0;
}

// arguments: the log folder, which exists and holds no log file yet.
PLINTH_SCENARIO(unwritable_folder) {
    const std::string folder = arguments.at(0);
    if (::chmod(folder.c_str(), 0500) != 0 || !dropPermissionOverride()) {
        return 3;
    }
    // The fault must be real: nothing can be created in the folder now.
    const std::string probe = folder + "/probe";
    const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
    if (descriptor >= 0 || errno != EACCES) {
        std::fprintf(stderr, "the folder's mode does not stop this process\n");
        return 4;
    }
    const CPtr<Plinth::ILogOut> output = fileOutput();
    output->writeMultibyte(0, "dropped while the folder is read-only\n");
    output->writeMultibyte(0, "dropped again\n");
    if (::chmod(folder.c_str(), 0700) != 0) {
        return 5;
    }
    output->writeMultibyte(0, "kept once it is writable\n");
    output->writeMultibyte(0, "kept too\n");
    return 0;
}

// arguments: the log file's place, where the parent made a FIFO that nobody reads.
PLINTH_SCENARIO(fifo_in_place) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    output->writeMultibyte(0, "dropped while the FIFO stands there\n");
    if (::unlink(arguments.at(0).c_str()) != 0) {
        return 3;
    }
    output->writeMultibyte(0, "kept once it went\n");
    return 0;
}

// A file size cap set while the process logs stands in for a disk that fills up: a line gets
// only its first part through. The signal that a write past the cap raises keeps its default
// action, which would end the process. arguments: the log file.
PLINTH_SCENARIO(size_cap) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    output->writeMultibyte(0, "before the cap\n");
    struct stat status {};
    rlimit limit{};
    if (::stat(arguments.at(0).c_str(), &status) != 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 3;
    }
    const rlimit uncapped = limit;
    // Room for ten more bytes: the next line gets only its first part through.
    limit.rlim_cur = static_cast<rlim_t>(status.st_size) + 10;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 4;
    }
    output->writeMultibyte(0, "a line longer than the room that is left\n");
    output->writeMultibyte(0, "dropped\n");
    output->writeMultibyte(0, "dropped again\n");
    if (::setrlimit(RLIMIT_FSIZE, &uncapped) != 0) {
        return 5;
    }
    output->writeMultibyte(0, "kept once the cap is lifted\n");
    return 0;
}

// Sets the file size cap and runs capped_records in this executable started anew, as a host
// started under `ulimit -f`. arguments: the cap in bytes, the number of records.
PLINTH_SCENARIO(start_with_cap) {
    const rlimit limit{static_cast<rlim_t>(std::stoul(arguments.at(0))),
                       static_cast<rlim_t>(std::stoul(arguments.at(0)))};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 3;
    }
    std::string self = selfExecutable();
    std::string flag = "--scenario";
    std::string name = "capped_records";
    std::string count = arguments.at(1);
    char* const argv[] = {&self[0], &flag[0], &name[0], &count[0], nullptr};
    ::execv(self.c_str(), argv);
    return 4;
}

// arguments: the number of records.
PLINTH_SCENARIO(capped_records) {
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    const int records = std::stoi(arguments.at(0));
    for (int r = 0; r < records; ++r) {
        Plinth::CLogMsgMultibyte(logger.get(), 3, "Plinth", "src/app.cpp", 5) << "record " << r;
    }
    std::printf("done\n");
    return 0;
}

#else

// The log file held open without delete sharing, as another program may hold it: the
// rotation's move fails until it lets go. arguments: the log file, the length of the line
// that passes the limit.
PLINTH_SCENARIO(move_locked) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    const std::wstring path = std::filesystem::u8path(arguments.at(0)).wstring();
    const HANDLE holder =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (holder == INVALID_HANDLE_VALUE) {
        return 3;
    }
    const std::string passing(std::stoul(arguments.at(1)) - 2, 'a');
    output->writeMultibyte(0, (passing + "\n").c_str());
    output->writeMultibyte(0, "dropped while the move fails\n");
    output->writeMultibyte(0, "dropped again\n");
    CloseHandle(holder);
    output->writeMultibyte(0, "kept after the move\n");
    output->writeMultibyte(0, "kept too\n");
    return 0;
}

#endif

// The log file, or its folder, taken away while the process logs. arguments: what to take
// away, where to ("" removes it), the log file, then "pause" (the next record comes a while
// later) or "burst" (records follow each other without a break until the output has brought
// the log file back, then "last"). The burst ends on what it waits for, not after a time: on a
// loaded machine the process may get little of any stretch of time it is given.
PLINTH_SCENARIO(removed_while_logging) {
    const CPtr<Plinth::ILogOut> output = fileOutput();
    output->writeMultibyte(0, "before\n");
    std::error_code error;
    if (!arguments.at(1).empty()) {
        fs::rename(fs::u8path(arguments.at(0)), fs::u8path(arguments.at(1)), error);
    } else if (fs::remove_all(fs::u8path(arguments.at(0)), error) == 0) {
        return 3;
    }
    if (error) {
        return 4;
    }
    if (arguments.at(3) == "pause") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        output->writeMultibyte(0, "after\n");
        return 0;
    }
    // The output writes under its own lock before it returns, so once the log file is there
    // again the record that brought it back is in it. Every few records is often enough to
    // look, and keeps the burst a burst.
    const fs::path logFile = fs::u8path(arguments.at(2));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int n = 0;; ++n) {
        output->writeMultibyte(0, ("burst " + std::to_string(n) + "\n").c_str());
        if (n % 16 != 0) {
            continue;
        }
        if (fs::exists(logFile, error)) {
            break;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "the log file did not come back within 30 s\n");
            return 5;
        }
    }
    output->writeMultibyte(0, "last\n");
    return 0;
}

// arguments: the length of the line that passes the default size limit.
PLINTH_SCENARIO(defaults) {
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    std::printf("level=%d\n", logger->getLevel());
    const std::string text(std::stoul(arguments.at(0)) - 2, 'a');
    fileOutput()->writeMultibyte(0, (text + "\n").c_str());
    return 0;
}

// ---- Test side --------------------------------------------------------------------------------

// Runs a fault scenario and expects the log file to hold only the records written after the
// fault cleared, after one start banner.
void expectResumed(Sandbox& sandbox, const std::string& scenario, const std::string& argument,
                   const std::string& kept) {
    const std::string date = today();
    const ChildResult child = sandbox.run(scenario, {argument});
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    if (today() != date) {
        GTEST_SKIP() << "midnight passed";
    }
    EXPECT_EQ(sandbox.log(),
              startBanner(sandbox.stem(), date) + kept + stopBanner(sandbox.stem(), date));
    EXPECT_FALSE(sandbox.hasBackup());
}

TEST(FileOutputFaults, FileInThePlaceOfTheFolder) {
    Sandbox sandbox;
    const fs::path folder = fs::u8path(sandbox.folder());
    fs::create_directories(folder.parent_path());
#ifdef _WIN32
    // The Wine prefix's log folder is shared with the other tests: set it aside meanwhile.
    const fs::path aside = folder.parent_path() / ("logs-aside-" + executableStem());
    std::error_code error;
    fs::remove_all(aside, error);
    if (fs::exists(folder)) {
        fs::rename(folder, aside, error);
        ASSERT_FALSE(error) << error.message();
    }
#endif
    ASSERT_TRUE(writeFile(sandbox.folder(), "not a folder"));
    expectResumed(sandbox, "folder_is_file", sandbox.folder(),
                  "kept once the place is free\r\nkept too\r\n");
#ifdef _WIN32
    if (fs::exists(aside)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(aside, error)) {
            fs::rename(entry.path(), folder / entry.path().filename(), error);
        }
        fs::remove_all(aside, error);
    }
#endif
}

// A user or a cleaner removes the log file or its whole folder while the process logs, or
// moves the file away: the output notices within moments, brings the folder back and starts
// a new file with a banner.
TEST(FileOutputFaults, RemovedWhileLogging) {
    struct Case {
        const char* what;
        bool folder;
        bool moved;
    };
    // Wine unlinks a file deleted while it is open only once the last handle goes, and reports
    // no pending deletion meanwhile; Windows keeps a folder whose file is open. So that lane
    // moves the file away, which the same check notices.
    std::vector<Case> cases = {{"file moved away", false, true}};
#ifndef _WIN32
    cases.push_back({"file removed", false, false});
    cases.push_back({"folder removed", true, false});
#endif
    const std::regex burst(R"(burst (\d+)\r\n)");
    for (const Case& c : cases) {
        for (const char* mode : {"pause", "burst"}) {
            SCOPED_TRACE(std::string(c.what) + " " + mode);
            Sandbox sandbox;
            // A limit (1 GiB) the burst cannot reach: a rotation would take the burst's
            // records to the backup, and it would bring the log file back whether the output
            // looks for it or not.
            sandbox.settings(1024 * 1024, {});
            const std::string date = today();
            const std::string moved = sandbox.logFile() + ".moved";
            const ChildResult child = sandbox.run("removed_while_logging",
                                                  {c.folder ? sandbox.folder() : sandbox.logFile(),
                                                   c.moved ? moved : "", sandbox.logFile(), mode});
            std::error_code ignored;
            fs::remove(fs::u8path(moved), ignored);
            ASSERT_FALSE(child.timedOut);
            ASSERT_EQ(child.exitCode, 0) << child.output;
            if (today() != date) {
                GTEST_SKIP() << "midnight passed";
            }
            const std::string banner = startBanner(sandbox.stem(), date);
            const std::string stop = stopBanner(sandbox.stem(), date);
            const std::string log = sandbox.log();
            if (std::string(mode) == "pause") {
                EXPECT_EQ(log, banner + "after\r\n" + stop);
                continue;
            }
            // The records of the first moments may have gone with the old file; from the
            // first one kept on, all are there.
            ASSERT_GT(log.size(), banner.size() + stop.size());
            ASSERT_EQ(log.substr(0, banner.size()), banner);
            ASSERT_EQ(log.substr(log.size() - stop.size()), stop);
            std::string records =
                log.substr(banner.size(), log.size() - banner.size() - stop.size());
            const std::string last = "last\r\n";
            ASSERT_GE(records.size(), last.size());
            EXPECT_EQ(records.substr(records.size() - last.size()), last);
            records.resize(records.size() - last.size());
            int expected = -1;
            int kept = 0;
            for (std::sregex_iterator at(records.begin(), records.end(), burst), end; at != end;
                 ++at) {
                const int number = std::stoi((*at)[1]);
                EXPECT_TRUE(expected < 0 || number == expected) << number;
                expected = number + 1;
                ++kept;
            }
            EXPECT_EQ(records.size(), [&] {
                std::size_t bytes = 0;
                for (int n = expected - kept; n < expected; ++n) {
                    bytes += ("burst " + std::to_string(n) + "\r\n").size();
                }
                return bytes;
            }());
            EXPECT_GT(kept, 0);
            EXPECT_FALSE(sandbox.hasBackup());
        }
    }
}

#ifdef _WIN32

TEST(FileOutputFaults, LockedFileKeepsTheRotationWaiting) {
    Sandbox sandbox;
    sandbox.settings(1, {});
    const std::string date = today();
    const std::string banner = startBanner(sandbox.stem(), date);
    const std::size_t passing = 1024 - banner.size() + 1;
    const ChildResult child =
        sandbox.run("move_locked", {sandbox.logFile(), std::to_string(passing)});
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    if (today() != date) {
        GTEST_SKIP() << "midnight passed";
    }
    EXPECT_EQ(sandbox.backup(), banner + line(passing, 'a'));
    EXPECT_EQ(sandbox.log(),
              banner + "kept after the move\r\nkept too\r\n" + stopBanner(sandbox.stem(), date));
}

#else

TEST(FileOutputFaults, ReadOnlyFolder) {
    Sandbox sandbox;
    sandbox.prepareFolder();
    expectResumed(sandbox, "unwritable_folder", sandbox.folder(),
                  "kept once it is writable\r\nkept too\r\n");
}

TEST(FileOutputFaults, FifoInThePlaceOfTheFileDoesNotHang) {
    Sandbox sandbox;
    sandbox.prepareFolder();
    ASSERT_EQ(::mkfifo(sandbox.logFile().c_str(), 0600), 0);
    expectResumed(sandbox, "fifo_in_place", sandbox.logFile(), "kept once it went\r\n");
}

TEST(FileOutputFaults, PartialWriteEndsItsLineBeforeTheNextText) {
    Sandbox sandbox;
    const std::string date = today();
    const ChildResult child = sandbox.run("size_cap", {sandbox.logFile()});
    ASSERT_FALSE(child.timedOut);
    ASSERT_FALSE(child.signalled) << child.output;
    ASSERT_EQ(child.exitCode, 0) << child.output;
    if (today() != date) {
        GTEST_SKIP() << "midnight passed";
    }
    // Nothing is cut back (another process may have appended after the part that got
    // through): the next text, here the banner of the reopened file, starts on a new line.
    const std::string banner = startBanner(sandbox.stem(), date);
    EXPECT_EQ(sandbox.log(), banner + "before the cap\r\na line lon\r\n" + banner +
                                 "kept once the cap is lifted\r\n" +
                                 stopBanner(sandbox.stem(), date));
}

// A host started with a file size cap below what it logs: the records that fit are in the
// file, whole; the rest are dropped as on a full disk, and the host lives on.
TEST(FileOutputFaults, StartedWithAFileSizeCap) {
    Sandbox sandbox;
    const std::size_t cap = 2000;
    const std::string date = today();
    const ChildResult child = sandbox.run("start_with_cap", {std::to_string(cap), "200"});
    ASSERT_FALSE(child.timedOut);
    ASSERT_FALSE(child.signalled) << child.output;
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("done"), std::string::npos) << child.output;
    if (today() != date) {
        GTEST_SKIP() << "midnight passed";
    }
    const std::string log = sandbox.log();
    EXPECT_LE(log.size(), cap);
    const std::string banner = startBanner(sandbox.stem(), date);
    ASSERT_EQ(log.substr(0, banner.size()), banner);
    const std::regex record(R"((\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,8}\]\[ERR\]\[Plinth\] ))"
                            R"(record (\d+)\r\n)");
    int next = 0;
    std::size_t prefix = 0;
    for (auto at = log.cbegin() + static_cast<std::ptrdiff_t>(banner.size()); at != log.cend();) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(at, log.cend(), match, record,
                                      std::regex_constants::match_continuous))
            << std::string(at, log.cend());
        EXPECT_EQ(std::stoi(match[2]), next);
        prefix = static_cast<std::size_t>(match[1].length());
        ++next;
        at += match.length(0);
    }
    ASSERT_GT(next, 0);
    // The first record left out would not have fit below the cap.
    EXPECT_GT(log.size() + prefix + ("record " + std::to_string(next) + "\r\n").size(), cap);
    EXPECT_FALSE(sandbox.hasBackup());
}

// A damaged settings file: the logger keeps level 7 and the file its 1 MiB limit, which the
// existing file reaches exactly with the banner, so the next line rotates it.
TEST(SettingsFileFaults, DamagedFileLeavesTheDefaults) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\r\n";
    std::mt19937 random(7);
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        binary += static_cast<char>(random());
    }
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"binary", binary},
        {"binary after the header", header + binary},
        {"truncated in a value", header + "\"LogFileMaxSize\"=hex(b):01,00,"},
        {"truncated in the section", header.substr(0, header.size() - 12)},
        {"a huge line", header + std::string(3 << 20, '"') + "\r\n\"LogLevel\"=\"x\"\r\n"},
        {"wrong types", header + "\"LogLevel\"=\"5\"\r\n\"LogFileMaxSize\"=dword:00000001\r\n"},
    };
    const std::string date = today();
    const std::string old(1048576 - startBanner(executableStem(), date).size(), 'o');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        sandbox.prepareFolder();
        ASSERT_TRUE(writeFile(sandbox.logFile(), old));
        sandbox.settingsFile(c.text);
        const ChildResult child = sandbox.run("defaults", {"5"});
        ASSERT_FALSE(child.timedOut);
        ASSERT_EQ(child.exitCode, 0) << child.output;
        EXPECT_NE(child.output.find("level=7"), std::string::npos) << child.output;
        if (today() != date) {
            GTEST_SKIP() << "midnight passed";
        }
        const std::string banner = startBanner(sandbox.stem(), date);
        EXPECT_EQ(sandbox.backup(), old + banner + line(5, 'a'));
        EXPECT_EQ(sandbox.log(), banner + stopBanner(sandbox.stem(), date));
    }
}

#endif

} // namespace
