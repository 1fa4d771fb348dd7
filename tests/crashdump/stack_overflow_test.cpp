// Stack overflows on the threads where host code runs, each in a child host: the task loop's
// worker (in a task's process and in its finish), and host threads after their first call
// into the library. The thread that overflowed has no stack left: on Linux the dump can only
// be written from the signal stack that the library gave it; on Windows the system raises
// the overflow with a page of the stack still free. Also, on Linux, in this process: a
// thread's signal stack is its own and goes back with the thread.
#include "crash_host.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace crash_test {
namespace {

using plinth::test::ChildResult;

// ---- Host side ----------------------------------------------------------------------------

long long steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

volatile bool g_deeper = true;

// Each frame holds 128 bytes that it writes at both ends, so every page of the stack is
// touched, and uses them after the call, so the call cannot become a loop. Small frames, as
// a deep recursion has: under Wine, a fault that one large frame takes deep into the stack's
// last page ends the thread at once, with no exception for any handler to see.
int recurse(int depth) {
    volatile char frame[128];
    frame[0] = static_cast<char>(depth);
    frame[sizeof(frame) - 1] = static_cast<char>(depth);
    if (!g_deeper) {
        return frame[0];
    }
    return recurse(depth + 1) + frame[depth % sizeof(frame)];
}

// Names the thread and the moment, then overflows the calling thread's stack.
void overflow() {
    std::printf("overflow-thread=%ld\nfault-at=%lld\n", systemThreadId(), steadyNanoseconds());
    std::fflush(stdout);
    std::printf("depth=%d\n", recurse(0)); // not reached
}

class OverflowTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    explicit OverflowTask(bool inFinish) : m_inFinish(inFinish) {}
    std::int32_t prepare() override { return 0; }
    std::int32_t process() override {
        if (!m_inFinish) {
            overflow();
        }
        return Plinth::kTaskDone;
    }
    std::int32_t finish() override {
        if (m_inFinish) {
            overflow();
        }
        return 0;
    }

private:
    bool m_inFinish;
};

int overflowOnLoop(bool inFinish) {
    CPtr<Plinth::ITaskLoop> loop;
    if (createTaskLoop(loop.out(), Plinth::kPriorityNormal) != Plinth::kResultOk) {
        return 4;
    }
    CPtr<Plinth::ITask> task;
    task.adopt(new OverflowTask(inFinish));
    loop->pushTask(task.get());
    std::this_thread::sleep_for(std::chrono::seconds(120)); // the crash ends the process first
    return 5;
}

int overflowOnHostThread(bool logFirst) {
    std::thread([logFirst] {
        if (logFirst) {
            CPtr<Plinth::ILogger> logger;
            createLogger(logger.out());
            Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogFatal, "Host", __FILE__, __LINE__)
                << "about to overflow";
        } else {
            getIdThread();
        }
        overflow();
    }).join();
    return 5;
}

int overflowMode(const std::string& mode, int argc, char** argv) {
    if (mode != "overflow" || argc < 1) {
        return -1;
    }
    CPtr<Plinth::ICrashHandler> handler;
    std::printf("installed=%d\n", static_cast<int>(createCrashHandler(handler.out())));
    std::fflush(stdout);
    const std::string place = argv[0];
    if (place == "task-process" || place == "task-finish") {
        return overflowOnLoop(place == "task-finish");
    }
    if (place == "host-logged" || place == "host-asked-id") {
        return overflowOnHostThread(place == "host-logged");
    }
    return 2;
}

// ---- Parent side --------------------------------------------------------------------------

std::string valueOf(const std::string& output, const std::string& key) {
    const std::size_t at = output.find("\n" + key + "=");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + key.size() + 2;
    return output.substr(start, output.find('\n', start) - start);
}

struct OverflowCase {
    const char* place;
    const char* what;
};

void PrintTo(const OverflowCase& overflowCase, std::ostream* out) {
    *out << overflowCase.place;
}

class StackOverflow : public testing::TestWithParam<OverflowCase> {};

TEST_P(StackOverflow, LeavesOneDumpOfTheOverflowingThreadAndItsRecord) {
    SCOPED_TRACE(GetParam().what);
    Host host;
    const ChildResult result = host.run({"overflow", GetParam().place}, 60000);
    const long long ended = steadyNanoseconds();
    const std::string output = "\n" + plainText(result.output);
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_NE(output.find("\ninstalled=0\n"), std::string::npos) << result.output;
#ifdef _WIN32
    constexpr const char* kReason = "EXCEPTION_STACK_OVERFLOW";
    EXPECT_EQ(static_cast<unsigned>(result.exitCode), 0xC00000FDu) << result.output;
#else
    constexpr const char* kReason = "SIGSEGV";
    EXPECT_TRUE(result.signalled && result.exitCode == 128 + SIGSEGV)
        << "exit " << result.exitCode << "\n"
        << result.output;
#endif

    const std::vector<std::string> dumps = host.dumps();
    ASSERT_EQ(dumps.size(), 1u) << result.output;
    const auto records = linesWith(host.logLines(), "Minidump Writing: ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("[FTL][Plinth]"), std::string::npos) << records[0];
    EXPECT_EQ(dumpRecordId(records[0]), dumps[0]) << records[0];

    const std::string file = host.dumpFile(dumps[0]);
    const DumpReading reading = readDump(file);
    ASSERT_TRUE(reading.read) << reading.output;
    EXPECT_EQ(reading.reason.compare(0, std::strlen(kReason), kReason), 0) << reading.reason;
    const std::string thread = valueOf(output, "overflow-thread");
    ASSERT_FALSE(thread.empty()) << result.output;
    EXPECT_EQ(exceptionThread(file), std::atol(thread.c_str()));

    const std::string faultAt = valueOf(output, "fault-at");
    std::printf(
        "[ figures  ] %s: fault to exit %lld ms, dump %llu bytes\n", GetParam().place,
        (ended - std::atoll(faultAt.c_str())) / 1000000,
        static_cast<unsigned long long>(std::filesystem::file_size(std::filesystem::u8path(file))));
}

INSTANTIATE_TEST_SUITE_P(
    Threads, StackOverflow,
    testing::Values(OverflowCase{"task-process", "a task's process on the loop's worker"},
                    OverflowCase{"task-finish", "a task's finish on the loop's worker"},
                    OverflowCase{"host-logged", "a host thread that logged a record"},
                    OverflowCase{"host-asked-id", "a host thread that asked for its id"}),
    [](const testing::TestParamInfo<OverflowCase>& param) {
        std::string name = param.param.place;
        for (char& c : name) {
            c = c == '-' ? '_' : c;
        }
        return name;
    });

#ifndef _WIN32

// ---- Signal stacks in this process --------------------------------------------------------

struct SignalStack {
    void* base = nullptr;
    std::size_t size = 0;
    bool enabled = false;
};

SignalStack currentSignalStack() {
    stack_t stack{};
    SignalStack result;
    if (::sigaltstack(nullptr, &stack) == 0) {
        result.base = stack.ss_sp;
        result.size = stack.ss_size;
        result.enabled = (stack.ss_flags & SS_DISABLE) == 0;
    }
    return result;
}

// The lines of this process's memory map.
std::size_t mappings() {
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);) {
        ++lines;
    }
    return lines;
}

TEST(SignalStack, AHostThreadGetsOneAtItsFirstCallAndKeepsItsOwn) {
    SignalStack before, after;
    std::thread([&] {
        before = currentSignalStack();
        getIdThread();
        after = currentSignalStack();
    }).join();
    EXPECT_FALSE(before.enabled);
    EXPECT_TRUE(after.enabled);
    EXPECT_GE(after.size, 64u * 1024);

    // A host thread with a stack of its own keeps it.
    std::vector<char> own(256 * 1024);
    std::thread([&] {
        stack_t stack{};
        stack.ss_sp = own.data();
        stack.ss_size = own.size();
        ASSERT_EQ(::sigaltstack(&stack, nullptr), 0);
        getIdThread();
        after = currentSignalStack();
        stack.ss_flags = SS_DISABLE;
        ::sigaltstack(&stack, nullptr);
    }).join();
    EXPECT_EQ(after.base, own.data());
    EXPECT_EQ(after.size, own.size());
}

// Threads and loops come and go; their stacks go with them. Each stack that stayed would
// leave its mapping and guard page in the map.
TEST(SignalStack, EndedThreadsGiveTheirsBack) {
    constexpr int kRounds = 100;
    auto threadsAndLoops = [] {
        for (int round = 0; round < kRounds; ++round) {
            std::thread([] { getIdThread(); }).join();
            CPtr<Plinth::ITaskLoop> loop;
            ASSERT_EQ(createTaskLoop(loop.out(), Plinth::kPriorityNormal), Plinth::kResultOk);
            loop->stop();
            CPtr<Plinth::IThread> worker;
            ASSERT_EQ(loop->getThread(worker.out()), Plinth::kResultOk);
            worker->join();
        }
    };
    threadsAndLoops(); // the first rounds may leave what the allocator keeps for threads
    const std::size_t start = mappings();
    threadsAndLoops();
    EXPECT_LT(mappings(), start + kRounds / 2);
}

#endif

} // namespace
} // namespace crash_test

int main(int argc, char** argv) {
    return crash_test::testMain(argc, argv, crash_test::overflowMode);
}
