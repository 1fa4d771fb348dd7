// The logger and its file output under load, in child processes: many threads writing
// through the message builders into a small rotating file while the log output is
// replaced and restored, and the library loaded and unloaded round after round.
#include "child_process.h"
#include "log_sandbox.h"
#include "scenario.h"
#include "temp_dir.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plinth::test;

// "thread T record N" as the record's text; the last record of each thread says "last".
const std::regex kRecord(R"(\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,8}\]\[ERR\]\[Plinth\] )"
                         R"(thread (\d+) (record (\d+)|last))");

// Checks the sequence of one thread: each record number greater than the one before.
class Sequences {
public:
    // False when the line is no record or comes out of order.
    bool add(const std::string& content) {
        std::smatch match;
        if (!std::regex_match(content, match, kRecord)) {
            return false;
        }
        const int thread = std::stoi(match[1]);
        if (!match[3].matched) {
            return m_last.insert({thread, true}).second;
        }
        const int number = std::stoi(match[3]);
        if (m_last.count(thread) != 0) {
            return false; // nothing after the last one
        }
        auto [at, inserted] = m_previous.insert({thread, number});
        if (!inserted && at->second >= number) {
            return false;
        }
        at->second = number;
        ++m_records;
        return true;
    }
    std::size_t records() const { return m_records; }
    std::size_t lastOnes() const { return m_last.size(); }

private:
    std::map<int, int> m_previous;
    std::map<int, bool> m_last;
    std::size_t m_records = 0;
};

// An output of the test's own that keeps the records it is given, as the swapping thread's
// stand-in for the file.
class CKeptRecords final : public Plinth::CObjectImpl<Plinth::ILogOut> {
public:
    void writeUnicode(int, const wchar_t*) override { ++m_wide; }
    void writeMultibyte(int, const char* text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += text;
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    int wide() const { return m_wide.load(); }

private:
    std::mutex m_mutex;
    std::string m_text;
    std::atomic<int> m_wide{0};
};

// ---- Scenarios (run in the child) ----------------------------------------------------------

// arguments: threads, records per thread; odd threads write wide text. The swapping thread
// alternates the file output, an output of its own and no output at all until the writers are done,
// then restores the file; each writer's last record comes after that and must reach the file. The
// child checks what its own output got and prints the number of records it kept.
PLINTH_SCENARIO(swapping_writers) {
    const int threads = std::stoi(arguments.at(0));
    const int records = std::stoi(arguments.at(1));
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    CPtr<Plinth::ILogOut> file;
    createLogOut(Plinth::kLogOutFile, file.out());
    CPtr<CKeptRecords> kept;
    kept.adopt(new CKeptRecords);

    std::atomic<int> writing{threads};
    std::atomic<int> written{0};
    std::atomic<bool> restored{false};
    std::thread swapper([&] {
        // Most records for the file, the rest for the test's output or for none.
        Plinth::ILogOut* const outputs[] = {file.get(), kept.get(), nullptr};
        const int spans[] = {200, 40, 40};
        for (unsigned turn = 0; writing.load() > 0; turn = (turn + 1) % 3) {
            logger->setLogOut(outputs[turn]);
            const int until = written.load() + spans[turn];
            while (written.load() < until && writing.load() > 0) {
                std::this_thread::yield();
            }
        }
        logger->setLogOut(file.get());
        restored.store(true);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int r = 0; r < records; ++r) {
                if (t % 2 == 0) {
                    Plinth::CLogMsgMultibyte(logger.get(), 3, "Plinth", "src/worker.cpp", 7)
                        << "thread " << t << " record " << r;
                } else {
                    Plinth::CLogMsgUnicode(logger.get(), 3, "Plinth", "src/worker.cpp", 8)
                        << L"thread " << t << L" record " << r;
                }
                ++written;
            }
            writing.fetch_sub(1);
            while (!restored.load()) {
                std::this_thread::yield();
            }
            Plinth::CLogMsgMultibyte(logger.get(), 3, "Plinth", "src/worker.cpp", 9)
                << "thread " << t << " last";
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    swapper.join();

    Sequences sequences;
    const std::string text = kept->text();
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos || !sequences.add(text.substr(start, end - start))) {
            std::fprintf(stderr, "bad record in the test's output: %s\n",
                         text.substr(start, 200).c_str());
            return 3;
        }
        start = end + 1;
    }
    std::printf("kept=%zu\n", sequences.records());
    return 0;
}

// One of several processes that share the log file. arguments: the process's number,
// threads, records per thread.
PLINTH_SCENARIO(shared_writer) {
    const int process = std::stoi(arguments.at(0));
    const int threads = std::stoi(arguments.at(1));
    const int records = std::stoi(arguments.at(2));
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            // All threads begin together, so that their records meet.
            ++started;
            while (started.load() < threads) {
                std::this_thread::yield();
            }
            for (int r = 0; r < records; ++r) {
                Plinth::CLogMsgMultibyte(logger.get(), 3, "Plinth", "src/worker.cpp", 7)
                    << "process " << process << " thread " << t << " record " << r;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    return 0;
}

// ---- Test side --------------------------------------------------------------------------------

// Adds every line of a log or backup file to `sequences`: each is a banner, a record, or
// the empty line after a stop banner, and ends with CR LF.
void readLines(const std::string& text, const std::string& stem, Sequences& sequences) {
    const std::regex banner("(\xEF\xBB\xBF)?-{37} (Start|Stop) Module: " + stem +
                            R"( \d\d/\d\d/\d\d -{37})");
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    bool afterStop = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string content = text.substr(start, end - start);
        start = end + 2;
        ASSERT_EQ(content.find_first_of("\r\n"), std::string::npos) << content;
        if (content == "\xEF\xBB\xBF") {
            continue;
        }
        if (content.empty()) {
            EXPECT_TRUE(afterStop);
            afterStop = false;
            continue;
        }
        if (std::regex_match(content, banner)) {
            afterStop = content.find("Stop Module") != std::string::npos;
            continue;
        }
        EXPECT_TRUE(sequences.add(content)) << content;
    }
}

TEST(LoggingStress, SixteenWritersWhileTheOutputIsSwapped) {
    Sandbox sandbox;
    sandbox.settings(4, {}); // 4 KiB: a rotation every few dozen records
    const int threads = 16;
    const int records = 1000;
    const ChildResult child =
        sandbox.run("swapping_writers", {std::to_string(threads), std::to_string(records)});
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    ASSERT_TRUE(sandbox.hasBackup());
    // The backup holds the older records: read together, each thread's numbers only rise.
    Sequences sequences;
    readLines(sandbox.backup(), sandbox.stem(), sequences);
    readLines(sandbox.log(), sandbox.stem(), sequences);
    EXPECT_EQ(sequences.lastOnes(), static_cast<std::size_t>(threads));
    // Past the limit by the record that crossed it at most, also where lines met in one write.
    EXPECT_LE(sandbox.backup().size(), 4096u + 200u);
    EXPECT_NE(child.output.find("kept="), std::string::npos) << child.output;
}

// Four processes of four threads each share one log file with a 4 KiB limit. Each decides
// the rotation on the file's real size, so neither the file nor its backup ever grows past
// the limit by more than one record and one stop banner per process. On Linux, where
// appends from several processes land whole, no line is torn and each thread's records
// run without a gap from the first one kept to its last: only a backup that a later
// rotation replaced takes records with it (all of them, for a thread that finished early). Under
// Wine appends from several processes are not atomic (they may overwrite each other), so that lane
// checks the size and the rotation.
TEST(LoggingStress, SeveralProcessesShareOneLog) {
#ifdef _WIN32
    const bool appendsLandWhole = false;
#else
    const bool appendsLandWhole = true;
#endif
    Sandbox sandbox;
    sandbox.settings(4, {});
    const int processes = 4;
    const int threads = 4;
    const int records = 300;
    // "[hh:mm:ss.cc][id][ERR][Plinth] process 3 thread 3 record 299" with CR LF, at most.
    const std::size_t longestRecord = 13 + 10 + 5 + 8 + 1 + 36 + 2;
    const std::size_t bound =
        4096 + processes * (longestRecord + stopBanner(sandbox.stem(), today()).size());

    std::atomic<bool> running{true};
    std::uintmax_t largest = 0;
    std::uintmax_t smallestBackup = UINTMAX_MAX;
    std::thread watcher([&] {
        while (running.load()) {
            for (const std::string& file : {sandbox.logFile(), sandbox.backupFile()}) {
                std::error_code error;
                const std::uintmax_t size = std::filesystem::file_size(file, error);
                if (!error) {
                    largest = std::max(largest, size);
                    if (file == sandbox.backupFile()) {
                        smallestBackup = std::min(smallestBackup, size);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<ChildResult> results(processes);
    std::vector<std::thread> children;
    for (int p = 0; p < processes; ++p) {
        children.emplace_back([&, p] {
            results[static_cast<std::size_t>(p)] =
                sandbox.run("shared_writer",
                            {std::to_string(p), std::to_string(threads), std::to_string(records)});
        });
    }
    for (std::thread& child : children) {
        child.join();
    }
    running.store(false);
    watcher.join();
    for (const ChildResult& result : results) {
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    ASSERT_TRUE(sandbox.hasBackup());
    const std::string log = sandbox.log();
    const std::string backup = sandbox.backup();
    EXPECT_LE(log.size(), bound);
    EXPECT_LE(backup.size(), bound);
    EXPECT_LE(largest, bound);
    // Each rotation moves a file past its limit: none moves away the new file that another
    // process has just begun.
    EXPECT_GT(backup.size(), 4096u);
    EXPECT_GT(smallestBackup, 4096u);
    if (!appendsLandWhole) {
        return;
    }
    const std::regex record(R"(\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,8}\]\[ERR\]\[Plinth\] )"
                            R"(process (\d+) thread (\d+) record (\d+))");
    const std::regex banner("(\xEF\xBB\xBF)?-{37} (Start|Stop) Module: " + sandbox.stem() +
                            R"( \d\d/\d\d/\d\d -{37})");
    std::map<std::pair<int, int>, int> next; // per process and thread: the number expected
    for (const std::string* text : {&backup, &log}) {
        ASSERT_GE(text->size(), 2u);
        ASSERT_EQ(text->substr(text->size() - 2), "\r\n");
        for (std::size_t start = 0; start < text->size();) {
            const std::size_t end = text->find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string content = text->substr(start, end - start);
            start = end + 2;
            std::smatch match;
            if (content.empty() || content == "\xEF\xBB\xBF" || std::regex_match(content, banner)) {
                continue;
            }
            ASSERT_TRUE(std::regex_match(content, match, record)) << content;
            const auto key = std::make_pair(std::stoi(match[1]), std::stoi(match[2]));
            const int number = std::stoi(match[3]);
            const auto found = next.find(key);
            if (found != next.end()) {
                EXPECT_EQ(number, found->second) << content;
            }
            next[key] = number + 1;
        }
    }
    // Threads that finished early may have had all their records rotated away.
    ASSERT_FALSE(next.empty());
    for (const auto& [key, number] : next) {
        EXPECT_EQ(number, records) << "process " << key.first << " thread " << key.second;
    }
}

// Far more threads than one writer's take holds wait at once, so lines are taken in turns:
// every record reaches the file once, and each thread's records keep their order.
TEST(LoggingStress, ManyMoreWritersThanOneTake) {
    Sandbox sandbox;
    sandbox.settings(16384, {}); // no rotation: all records stay in the one file
    const int threads = 160;
    const int records = 100;
    const ChildResult child =
        sandbox.run("shared_writer", {"0", std::to_string(threads), std::to_string(records)});
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    ASSERT_FALSE(sandbox.hasBackup());
    const std::regex record(R"(\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,8}\]\[ERR\]\[Plinth\] )"
                            R"(process 0 thread (\d+) record (\d+))");
    std::map<int, int> next; // per thread: the number expected
    int total = 0;
    const std::string log = sandbox.log();
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string content = log.substr(start, end - start);
        start = end + 2;
        std::smatch match;
        if (!std::regex_match(content, match, record)) {
            continue; // the banners
        }
        int& expected = next[std::stoi(match[1])];
        ASSERT_EQ(std::stoi(match[2]), expected) << content;
        ++expected;
        ++total;
    }
    EXPECT_EQ(total, threads * records);
    EXPECT_EQ(next.size(), static_cast<std::size_t>(threads));
}

TEST(LoggingStress, LoadAndUnloadRounds) {
    const int rounds = 100;
    Sandbox sandbox("logging_unload_child");
    const std::string self = selfExecutable();
    const std::string directory = self.substr(0, self.find_last_of("/\\") + 1);
    const std::string date = today();
    const ChildResult child =
        sandbox.runProgram({directory + PLINTH_UNLOAD_CHILD, directory + PLINTH_LIBRARY_NAME,
                            sandbox.logFile(), std::to_string(rounds)});
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    // The child prints the count it compared each round with; -1 means the system gave none.
    EXPECT_EQ(child.output.find("handles=-1"), std::string::npos) << child.output;
    if (today() != date) {
        GTEST_SKIP() << "midnight passed";
    }
    std::string expected;
    for (int round = 1; round <= rounds; ++round) {
        expected += startBanner(sandbox.stem(), date) + "[T][ID][ERR][Plinth] round " +
                    std::to_string(round) + "\r\n" + stopBanner(sandbox.stem(), date);
    }
    EXPECT_EQ(withoutStamps(sandbox.log()), expected + "after unload\n");
}

} // namespace
