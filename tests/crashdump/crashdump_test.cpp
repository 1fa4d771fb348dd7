// The crash handler's installation and dumps on request, in child host processes.
#include "crash_host.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

namespace crash_test {
namespace {

using plinth::test::ChildResult;

// [hh:mm:ss.cc][thread][LVL][Plinth] and the location part when the level carries one.
const std::string kPrefix = R"(\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,}\])";
// Breakpad's two clients group the GUID's last eight bytes differently.
const std::string kGuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                          "([0-9a-f]{4}-[0-9a-f]{12}|[0-9a-f]{8}-[0-9a-f]{8})";

bool matches(const std::string& line, const std::string& pattern) {
    return std::regex_match(line, std::regex(pattern));
}

// Each dump in the folder has one "Minidump Writing" record naming it, and reads back.
void expectDumpsRecordedAndReadable(const Host& host, std::size_t count, const char* reason) {
    const std::vector<std::string> dumps = host.dumps();
    ASSERT_EQ(dumps.size(), count);
    const std::vector<std::string> records = linesWith(host.logLines(), "Minidump Writing: ");
    ASSERT_EQ(records.size(), count);
    for (const std::string& record : records) {
        EXPECT_TRUE(matches(record, kPrefix + R"(\[FTL\]\[Plinth\] in \{crashdump, line 30\} )" +
                                        "Minidump Writing: " + kGuid))
            << record;
        const std::string id = dumpRecordId(record);
        EXPECT_TRUE(std::binary_search(dumps.begin(), dumps.end(), id)) << record;
        const DumpReading reading = readDump(host.dumpFile(id));
        EXPECT_TRUE(reading.read) << reading.output;
        EXPECT_EQ(reading.reason, reason);
        EXPECT_GE(reading.threads, 1);
    }
}

TEST(CrashHandler, SecondCallHandsOutTheSameHandlerAndLogsNothing) {
    Host host;
    struct Case {
        int level;
        bool installing; // INF
        bool installed;  // DBG
    };
    for (const Case& c : {Case{7, true, true}, Case{6, true, false}, Case{5, false, false}}) {
        SCOPED_TRACE(c.level);
        host.clear();
        const ChildResult result = host.run({"install-twice", std::to_string(c.level)});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(plainText(result.output).find("first=0\nsecond=0\nsame=1\nnull-out=1\ncount=3\n"),
                  std::string::npos)
            << result.output;
        const std::vector<std::string> lines = host.logLines();
        const auto installing = linesWith(lines, "Crash Handler is being installed");
        const auto installed = linesWith(lines, "Crash Handler installed");
        ASSERT_EQ(installing.size(), c.installing ? 1u : 0u);
        ASSERT_EQ(installed.size(), c.installed ? 1u : 0u);
        if (c.installing) {
            EXPECT_TRUE(matches(installing[0],
                                kPrefix + R"(\[INF\]\[Plinth\] Crash Handler is being installed)"))
                << installing[0];
        }
        if (c.installed) {
            EXPECT_TRUE(
                matches(installed[0], kPrefix + R"(\[DBG\]\[Plinth\] Crash Handler installed)"))
                << installed[0];
        }
        EXPECT_TRUE(plinth::test::pathExists(host.dumpFolder()));
        EXPECT_TRUE(host.dumps().empty());
    }
}

// Breakpad gets the dump folder only when its whole text fits 1024 UTF-16 units with the
// terminator; otherwise the install fails, hands out null and is tried again next time.
TEST(CrashHandler, DumpFolderTextThatDoesNotFitFailsTheInstall) {
    if (!logFolderFollowsDataHome()) {
        GTEST_SKIP() << "the log folder cannot be moved on this lane";
    }
    Host host;
    const std::string below = "/Lumafold/logs/viz/" + host.stem();
    struct Case {
        std::size_t length; // of the dump folder's text
        const char* output;
    };
    for (const Case& c : {Case{1023, "result=0\nnull=0\nresult=0\nnull=0\n"},
                          Case{1024, "result=1\nnull=1\nresult=1\nnull=1\n"}}) {
        SCOPED_TRACE(c.length);
        std::string dataHome = host.home() + "/deep";
        while (dataHome.size() + below.size() < c.length) {
            const std::size_t room = c.length - dataHome.size() - below.size();
            dataHome += "/" + std::string(std::min<std::size_t>(room > 1 ? room - 1 : 1, 200), 'd');
        }
        ASSERT_EQ(dataHome.size() + below.size(), c.length);
        const ChildResult result = host.run({"install"}, 60000, {{"XDG_DATA_HOME", dataHome}});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(plainText(result.output).find(c.output), std::string::npos) << result.output;
    }
}

TEST(CrashHandler, WriteDumpWritesANamedDumpAndLogsItsId) {
    Host host;
    const ChildResult result = host.run({"write-dump"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(plainText(result.output).find("installed=0\ndump=0\ndump=0\n"), std::string::npos)
        << result.output;
    expectDumpsRecordedAndReadable(host, 2, requestedDumpReason());
}

// What a dump says of the machine is the machine's, and it carries the stacks that tell
// the failure, not a copy of the dump writer's own (a dump of this host fits in 256 KiB).
TEST(CrashHandler, DumpCountsTheProcessorsAndStaysSmall) {
    Host host;
    const ChildResult result = host.run({"write-dump"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> dumps = host.dumps();
    ASSERT_EQ(dumps.size(), 2u);
    for (const std::string& id : dumps) {
        const DumpReading reading = readDump(host.dumpFile(id));
        ASSERT_TRUE(reading.read) << reading.output;
        EXPECT_EQ(reading.cpus, processorCount()) << reading.output;
        EXPECT_LT(std::filesystem::file_size(std::filesystem::u8path(host.dumpFile(id))),
                  256u * 1024u);
    }
}

// An output of the host's own: prints each text it is given after "host-output: ".
class CHostOutput final : public Plinth::CObjectImpl<Plinth::ILogOut> {
public:
    void writeUnicode(int, const wchar_t*) override {}
    void writeMultibyte(int, const char* text) override {
        std::printf("host-output: %s", text);
        std::fflush(stdout);
    }
};

// arguments: the output the logger has when the dump is asked for: null, console or host.
// The log file is removed first: a dump on request must not bring it back.
int hostModes(const std::string& mode, int argc, char** argv) {
    if (mode != "dump-through" || argc < 2) {
        return -1;
    }
    const std::string through = argv[0];
    CPtr<Plinth::ICrashHandler> handler;
    if (createCrashHandler(handler.out()) != Plinth::kResultOk) {
        return 3;
    }
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    CPtr<Plinth::ILogOut> output;
    if (through == "console") {
        createLogOut(Plinth::kLogOutConsole, output.out());
    } else if (through == "host") {
        output.adopt(new CHostOutput);
    }
    logger->setLogOut(output.get());
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(argv[1]), ignored);
    std::printf("dump=%u\n", handler->writeDump());
    std::fflush(stdout);
    return 0;
}

TEST(CrashHandler, DumpOnRequestIsLoggedThroughTheLoggersOutput) {
    const struct {
        const char* output;
        bool recorded; // in the host's output (the console's or its own)
    } cases[] = {{"null", false}, {"console", true}, {"host", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        Host host;
        host.clear();
        const std::string logFile = host.logFolder() + "/" + host.stem() + ".log";
        const ChildResult result = host.run({"dump-through", c.output, logFile});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string output = plainText(result.output);
        EXPECT_NE(output.find("dump=0\n"), std::string::npos) << output;
        ASSERT_EQ(host.dumps().size(), 1u);
        const std::regex record(
            std::string(c.output == std::string("host") ? "host-output: " : "") + kPrefix +
            R"(\[FTL\]\[Plinth\] in \{crashdump, line 30\} )" +
            "Minidump Writing: " + host.dumps()[0] + "\n");
        EXPECT_EQ(std::regex_search(output, record), c.recorded) << output;
        if (!c.recorded) {
            EXPECT_EQ(output.find("Minidump Writing"), std::string::npos) << output;
        }
        EXPECT_FALSE(plinth::test::pathExists(logFile)) << c.output;
    }
}

TEST(CrashHandler, DumpFolderThatCannotBeMadeFailsEachDumpButNotTheInstall) {
    Host host;
    // A file where the host's dump folder belongs.
    std::filesystem::create_directories(std::filesystem::u8path(host.vizFolder()));
    ASSERT_TRUE(plinth::test::writeFile(host.vizFolder() + "/" + host.stem(), "in the way"));
    const ChildResult result = host.run({"write-dump"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(plainText(result.output).find("installed=0\ndump=1\ndump=1\n"), std::string::npos)
        << result.output;
    // Each attempt is logged with the id it would have had.
    const auto records = linesWith(host.logLines(), "Minidump Writing: ");
    ASSERT_EQ(records.size(), 2u);
    for (const std::string& record : records) {
        EXPECT_TRUE(matches(dumpRecordId(record), kGuid)) << record;
    }
    std::remove((host.vizFolder() + "/" + host.stem()).c_str());
}

} // namespace
} // namespace crash_test

int main(int argc, char** argv) {
    return crash_test::testMain(argc, argv, crash_test::hostModes);
}
