// Real crashes in child host processes: each ends the host as that crash ends a process,
// leaves one dump that Breakpad's tool reads with the crash's reason, and one record.
#include "crash_host.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace crash_test {
namespace {

using plinth::test::ChildResult;

// One crash run: ended by the crash within the bound, one readable dump, its record.
// `busyLoggers` threads log in tight loops while the host crashes.
void expectCrashDumped(const Host& host, Crash crash, int busyLoggers = 0) {
    std::vector<std::string> args{"crash", crashName(crash)};
    if (busyLoggers > 0) {
        args.push_back(std::to_string(busyLoggers));
    }
    const ChildResult result = host.run(args, 60000);
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_NE(plainText(result.output).find("installed=0\n"), std::string::npos) << result.output;
    EXPECT_TRUE(endedByCrash(result, crash))
        << "exit " << result.exitCode << " signalled " << result.signalled << "\n"
        << result.output;

    const std::vector<std::string> dumps = host.dumps();
    ASSERT_EQ(dumps.size(), 1u) << result.output;
    if (busyLoggers == 0 || appendsLandWhole()) {
        const auto records = linesWith(host.logLines(), "[FTL][Plinth] in {crashdump, line 30} ");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(dumpRecordId(records[0]), dumps[0]) << records[0];
    }

    const DumpReading reading = readDump(host.dumpFile(dumps[0]));
    ASSERT_TRUE(reading.read) << reading.output;
    const CrashReading expected = expectedReading(crash);
    EXPECT_EQ(reading.reason.compare(0, std::string(expected.reason).size(), expected.reason), 0)
        << reading.reason;
    if (expected.address != nullptr) {
        EXPECT_EQ(reading.address, expected.address);
    }
}

TEST(RealCrash, EachKindLeavesOneReadableDumpAndItsRecord) {
    Host host;
    for (Crash crash : {Crash::NullWrite, Crash::Abort, Crash::PureVirtual, Crash::InLogger}) {
        SCOPED_TRACE(crashName(crash));
        host.clear();
        expectCrashDumped(host, crash);
    }
}

// The dump's record takes no lock that the busy threads (or the crashed one) may hold, so
// no run can hang.
TEST(RealCrash, CrashWhileThreadsLogNeverHangs) {
    Host host;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        host.clear();
        expectCrashDumped(host, run % 2 ? Crash::InLogger : Crash::NullWrite, 4);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST(RealCrash, CrashWithoutDumpFolderStillEndsAsACrashAndIsLogged) {
    Host host;
    std::filesystem::create_directories(std::filesystem::u8path(host.vizFolder()));
    const std::string blocker = host.vizFolder() + "/" + host.stem();
    ASSERT_TRUE(plinth::test::writeFile(blocker, "in the way"));
    const ChildResult result = host.run({"crash", crashName(Crash::NullWrite)}, 60000);
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_TRUE(endedByCrash(result, Crash::NullWrite)) << result.exitCode << result.output;
    EXPECT_EQ(linesWith(host.logLines(), "Minidump Writing: ").size(), 1u);
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(blocker), ignored);
}

} // namespace
} // namespace crash_test

int main(int argc, char** argv) {
    return crash_test::testMain(argc, argv);
}
