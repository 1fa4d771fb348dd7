// Crashes that meet other dumps, in child host processes: two threads that fault at once, and
// a fault while another thread asks for dumps. Each host still ends as a crash, within the
// bound, and leaves every dump whole with its own record.
#include "crash_host.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

namespace crash_test {
namespace {

using plinth::test::ChildResult;
using Clock = std::chrono::steady_clock;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

void writeThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 42;
}

// ---- Hosts --------------------------------------------------------------------------------

// "two-faults": two threads meet at a barrier and then both write through null.
// "fault-during-requests <ms>": one thread asks for dumps in a loop; once the first is
// written, this one waits <ms> and then writes through null.
int raceHost(const std::string& mode, int argc, char** argv) {
    if (mode != "two-faults" && !(mode == "fault-during-requests" && argc > 0)) {
        return -1;
    }
    CPtr<Plinth::ICrashHandler> handler;
    std::printf("installed=%d\n", static_cast<int>(createCrashHandler(handler.out())));
    std::fflush(stdout);
    if (mode == "two-faults") {
        static std::atomic<int> waiting{2};
        auto fault = [] {
            std::printf("fault-thread=%ld\n", systemThreadId());
            std::fflush(stdout);
            --waiting;
            while (waiting.load() > 0) {
            }
            writeThroughNull();
        };
        std::printf("fault-at=%lld\n", nowMs());
        std::fflush(stdout);
        std::thread first(fault);
        std::thread second(fault);
        first.join();
        second.join();
        return 3; // not reached
    }
    static std::atomic<int> written{0};
    Plinth::ICrashHandler* requester = handler.get();
    std::thread([requester] {
        for (;;) {
            const Plinth::Result result = requester->writeDump();
            std::printf("dump=%d\n", static_cast<int>(result));
            std::fflush(stdout);
            ++written;
            if (result != Plinth::kResultOk) {
                return; // refused: a crash is being dumped
            }
        }
    }).detach();
    for (int wait = 0; written.load() == 0 && wait < 60000; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[0])));
    std::printf("fault-at=%lld\nfault-thread=%ld\n", nowMs(), systemThreadId());
    std::fflush(stdout);
    writeThroughNull();
    return 3; // not reached
}

// ---- Checks -------------------------------------------------------------------------------

// The ids that the host printed after "fault-thread=".
std::vector<long> faultThreads(const std::string& output) {
    std::vector<long> ids;
    for (std::size_t at = output.find("fault-thread="); at != std::string::npos;
         at = output.find("fault-thread=", at + 1)) {
        ids.push_back(std::atol(output.c_str() + at + 13));
    }
    return ids;
}

// Generous bounds on the time from the fault to the end of the host.
long long endBoundMs() {
    return std::string(requestedDumpReason()) == "DUMP_REQUESTED" ? 10000 : 30000;
}

// Runs the host and checks that it ended as a crash within the bound; the time from the
// fault to its end goes to `elapsedMs`.
ChildResult runCrashing(const Host& host, const std::vector<std::string>& args,
                        long long& elapsedMs) {
    const ChildResult result = host.run(args, 90000);
    const long long ended = nowMs();
    const std::string output = plainText(result.output);
    EXPECT_FALSE(result.timedOut) << output;
    EXPECT_NE(output.find("installed=0\n"), std::string::npos) << output;
    EXPECT_TRUE(endedByCrash(result, Crash::NullWrite))
        << "exit " << result.exitCode << " signalled " << result.signalled << "\n"
        << output;
    const std::size_t at = output.find("fault-at=");
    elapsedMs = at == std::string::npos ? -1 : ended - std::atoll(output.c_str() + at + 9);
    EXPECT_GE(elapsedMs, 0) << output;
    EXPECT_LT(elapsedMs, endBoundMs()) << output;
    return result;
}

// The dumps of the host, each read back; and the records, by the id that they name.
struct Dumps {
    std::map<std::string, DumpReading> readings;
    std::map<std::string, int> records;
    std::uintmax_t crashSize = 0;
};

Dumps readAll(const Host& host) {
    Dumps found;
    for (const std::string& id : host.dumps()) {
        found.readings[id] = readDump(host.dumpFile(id));
    }
    for (const std::string& record : linesWith(host.logLines(), "Minidump Writing: ")) {
        EXPECT_NE(record.find("[FTL][Plinth] in {crashdump, line 30} Minidump Writing: "),
                  std::string::npos)
            << record;
        ++found.records[dumpRecordId(record)];
    }
    return found;
}

void report(const char* name, long long elapsedMs, std::uintmax_t size) {
    std::printf("[ figures  ] %s: fault to end %lld ms, crash dump %llu bytes\n", name, elapsedMs,
                static_cast<unsigned long long>(size));
}

// Both threads fault at once: the one whose dump is written, its record, and the other
// thread waits for the end instead of ending the host before the dump is whole.
TEST(CrashRace, TwoThreadsFaultingAtOnceLeaveOneWholeDumpAndItsRecord) {
    Host host;
    long long slowest = 0;
    std::uintmax_t size = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        host.clear();
        long long elapsedMs = 0;
        const ChildResult result = runCrashing(host, {"two-faults"}, elapsedMs);
        slowest = std::max(slowest, elapsedMs);
        const Dumps dumps = readAll(host);
        ASSERT_EQ(dumps.readings.size(), 1u) << result.output;
        const std::string& id = dumps.readings.begin()->first;
        const DumpReading& reading = dumps.readings.begin()->second;
        ASSERT_TRUE(reading.read) << reading.output;
        EXPECT_EQ(reading.reason.rfind(expectedReading(Crash::NullWrite).reason, 0), 0u)
            << reading.reason;
        EXPECT_GE(reading.threads, 3) << reading.output; // main and the two that fault
        const std::vector<long> faulting = faultThreads(plainText(result.output));
        ASSERT_EQ(faulting.size(), 2u) << result.output;
        const long crashed = exceptionThread(host.dumpFile(id));
        EXPECT_TRUE(crashed == faulting[0] || crashed == faulting[1])
            << "the dump names thread " << crashed << "\n"
            << result.output;
        EXPECT_EQ(dumps.records.size(), 1u);
        EXPECT_EQ(dumps.records.count(id), 1u) << result.output;
        size = std::filesystem::file_size(std::filesystem::u8path(host.dumpFile(id)));
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    report("two faults at once (slowest run)", slowest, size);
}

// A fault while dumps are asked for: the crash's dump with the crash's reason and the record
// that names it; every other dump a whole requested one with its own record.
TEST(CrashRace, FaultDuringRequestedDumpsKeepsEachDumpWithItsOwnRecord) {
    Host host;
    for (const char* delayMs : {"0", "1", "3", "5", "10", "40"}) {
        SCOPED_TRACE(delayMs);
        host.clear();
        long long elapsedMs = 0;
        const ChildResult result = runCrashing(host, {"fault-during-requests", delayMs}, elapsedMs);
        const Dumps dumps = readAll(host);
        std::string crash;
        for (const auto& [id, reading] : dumps.readings) {
            SCOPED_TRACE(id);
            EXPECT_TRUE(reading.read) << reading.output;
            EXPECT_GE(reading.threads, 1) << reading.output;
            EXPECT_EQ(dumps.records.count(id) ? dumps.records.at(id) : 0, 1) << result.output;
            if (reading.reason.rfind(expectedReading(Crash::NullWrite).reason, 0) == 0) {
                EXPECT_TRUE(crash.empty()) << "a second crash dump " << id;
                crash = id;
            } else {
                EXPECT_EQ(reading.reason, requestedDumpReason());
            }
        }
        ASSERT_FALSE(crash.empty()) << result.output;
        const std::vector<long> faulting = faultThreads(plainText(result.output));
        ASSERT_EQ(faulting.size(), 1u) << result.output;
        EXPECT_EQ(exceptionThread(host.dumpFile(crash)), faulting[0]);
        EXPECT_GE(dumps.readings.size(), 2u) << result.output;
        EXPECT_EQ(dumps.records.size(), dumps.readings.size()) << result.output;
        if (testing::Test::HasFailure()) {
            return;
        }
        report(("fault during requests, after " + std::string(delayMs) + " ms").c_str(), elapsedMs,
               std::filesystem::file_size(std::filesystem::u8path(host.dumpFile(crash))));
    }
}

} // namespace
} // namespace crash_test

int main(int argc, char** argv) {
    return crash_test::testMain(argc, argv, &crash_test::raceHost);
}
