// The host's own crash handlers that the crash handler replaces on Windows (its
// unhandled-exception filter, its signal handlers that the run-time library calls for a
// fault and for an abort) still run, after the dump: in child hosts that install theirs
// first and then crash for real.
#include "crash_host.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace crash_test {
namespace {

using plinth::test::ChildResult;

// The dump folder, for the host's handlers to count the dumps already written.
std::string g_dumpFolder;

int dumpsWritten() {
    std::wstring query(g_dumpFolder.begin(), g_dumpFolder.end()); // ASCII test folders
    query += L"\\*.dmp";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(query.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int count = 0;
    do {
        ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

void reportHost(const char* handler) {
    std::printf("host %s: dumps=%d\n", handler, dumpsWritten());
    std::fflush(stdout);
}

LONG WINAPI hostFilter(EXCEPTION_POINTERS*) {
    reportHost("filter");
    return EXCEPTION_CONTINUE_SEARCH; // not the host's to handle
}

void hostFaultSignal(int) {
    reportHost("fault signal");
    std::_Exit(42);
}

void hostAbortSignal(int) {
    reportHost("abort signal"); // returns: the abort goes on
}

void writeThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 42;
}

// "chain <kind> <dump folder>": installs the host's handler, then the crash handler, then
// crashes.
int chainMode(const std::string& mode, int argc, char** argv) {
    if (mode != "chain" || argc != 2) {
        return -1;
    }
    const std::string kind = argv[0];
    g_dumpFolder = argv[1];
    if (kind == "filter") {
        SetUnhandledExceptionFilter(&hostFilter);
    } else if (kind == "fault-signal") {
        std::signal(SIGSEGV, &hostFaultSignal);
    } else if (kind == "abort-signal") {
        std::signal(SIGABRT, &hostAbortSignal);
    } else {
        return 2;
    }
    CPtr<Plinth::ICrashHandler> handler;
    std::printf("installed=%u\n", createCrashHandler(handler.out()));
    std::fflush(stdout);
    if (kind == "abort-signal") {
        std::abort();
    }
    writeThroughNull();
    return 3; // not reached
}

struct ChainCase {
    const char* kind;
    const char* handler; // as the host reports it
    Crash crash;
    unsigned exitCode;
};

void PrintTo(const ChainCase& chain, std::ostream* out) {
    *out << chain.kind;
}

class HostHandlers : public ::testing::TestWithParam<ChainCase> {};

TEST_P(HostHandlers, RunAfterTheDump) {
    const ChainCase& chain = GetParam();
    Host host;
    std::string folder = host.dumpFolder();
    for (char& c : folder) {
        c = c == '/' ? '\\' : c;
    }
    const ChildResult result = host.run({"chain", chain.kind, folder}, 60000);
    ASSERT_FALSE(result.timedOut) << result.output;
    const std::string output = plainText(result.output);
    EXPECT_NE(output.find("installed=0\n"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("host ") + chain.handler + ": dumps=1\n"), std::string::npos)
        << output;
    EXPECT_EQ(static_cast<unsigned>(result.exitCode), chain.exitCode) << output;

    const std::vector<std::string> dumps = host.dumps();
    ASSERT_EQ(dumps.size(), 1u) << output;
    const auto records = linesWith(host.logLines(), "[FTL][Plinth] in {crashdump, line 30} ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(dumpRecordId(records[0]), dumps[0]) << records[0];
    const DumpReading reading = readDump(host.dumpFile(dumps[0]));
    ASSERT_TRUE(reading.read) << reading.output;
    const std::string reason = expectedReading(chain.crash).reason;
    EXPECT_EQ(reading.reason.compare(0, reason.size(), reason), 0) << reading.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, HostHandlers,
    ::testing::Values(
        // Declined by the host: the crash ends the process as it does without a host filter.
        ChainCase{"filter", "filter", Crash::NullWrite, 0xC0000005u},
        // The run-time library's filter calls the host's fault signal handler.
        ChainCase{"fault-signal", "fault signal", Crash::NullWrite, 42u},
        // After the host's handler returns, the run-time library's abort exits with 3.
        ChainCase{"abort-signal", "abort signal", Crash::Abort, 3u}),
    [](const auto& param) {
        std::string name = param.param.kind;
        for (char& c : name) {
            c = c == '-' ? '_' : c;
        }
        return name;
    });

} // namespace
} // namespace crash_test

int main(int argc, char** argv) {
    return crash_test::testMain(argc, argv, &crash_test::chainMode);
}
