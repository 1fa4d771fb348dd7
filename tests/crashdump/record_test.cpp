// The record of each dump, white-box: the exact line for dumps and for reports of the
// run-time library (which no crash on these lanes produces), and the callback that appends
// it to the host's log file.
#include "crash_host.h"

#include "crashdump_impl.h"
#include "logger_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace crash_test {
namespace {

using plinth::crashdump::RecordParts;
using plinth::platform::CrashAssertion;

// A report laid out as Breakpad's MDRawAssertionInfo: the three texts back to back, so a
// text that fills its 128 units is followed directly by the next one.
struct Report {
    std::uint16_t expression[128] = {};
    std::uint16_t function[128] = {};
    std::uint16_t file[128] = {};
    std::uint32_t line = 0;
    std::uint32_t type = 0;

    CrashAssertion view() const { return {expression, function, file, line, type}; }
};

void fill(std::uint16_t (&text)[128], const std::u16string& value) {
    for (std::size_t i = 0; i < value.size() && i < 128; ++i) {
        text[i] = value[i];
    }
}

Report filledReport() {
    Report report;
    fill(report.expression, u"count > 0");
    fill(report.function, u"Caf\u00e9::check");
    fill(report.file, u"src\\caf\u00e9.cpp");
    report.line = 77;
    report.type = 1;
    return report;
}

Report fullReport() {
    Report report;
    fill(report.expression, std::u16string(128, u'x'));
    fill(report.function, std::u16string(128, u'y'));
    fill(report.file, std::u16string(128, u'z'));
    report.line = 4294967295u;
    report.type = 2;
    return report;
}

std::string format(const RecordParts& parts, const wchar_t* id, const Report* report) {
    char line[plinth::crashdump::kRecordBytes];
    CrashAssertion view{};
    if (report != nullptr) {
        view = report->view();
    }
    const std::size_t length =
        plinth::crashdump::formatDumpRecord(parts, id, report ? &view : nullptr, line);
    return std::string(line, length);
}

TEST(DumpRecord, LineAsTheLoggerWritesIt) {
    RecordParts parts;
    parts.time = {9, 5, 3, 478};
    parts.threadId = 0x1a2c;
    parts.withLocation = true;
    const Report empty;
    const Report filled = filledReport();
    const Report full = fullReport();
    struct Case {
        const char* name;
        RecordParts parts;
        const Report* report;
        std::string expected;
    };
    RecordParts short_id = parts;
    short_id.threadId = 0x2f;
    short_id.time = {23, 59, 59, 999};
    RecordParts plain = parts;
    plain.withLocation = false;
    plain.threadId = 0x12345678;
    const std::string at = "[09:05:03.47][1a2c][FTL][Plinth] in {crashdump, line ";
    const Case cases[] = {
        {"dump", parts, nullptr, at + "30} Minidump Writing: 0d1e-guid\r\n"},
        {"padded thread id", short_id, nullptr,
         "[23:59:59.99][002f][FTL][Plinth] in {crashdump, line 30} Minidump Writing: "
         "0d1e-guid\r\n"},
        {"no location", plain, nullptr,
         "[09:05:03.47][12345678][FTL][Plinth] Minidump Writing: 0d1e-guid\r\n"},
        {"empty report", parts, &empty,
         at + "26} Crash Exception Minidump: 0d1e-guid Expression: '' Function: '' File: '' "
              "Line: '0' Type: '0'\r\n"},
        {"filled report", parts, &filled,
         at + "26} Crash Exception Minidump: 0d1e-guid Expression: 'count > 0' Function: "
              "'Caf\xc3\xa9::check' File: 'src\\caf\xc3\xa9.cpp' Line: '77' Type: '1'\r\n"},
        {"texts that fill their 128 units", parts, &full,
         at + "26} Crash Exception Minidump: 0d1e-guid Expression: '" + std::string(128, 'x') +
             "' Function: '" + std::string(128, 'y') + "' File: '" + std::string(128, 'z') +
             "' Line: '4294967295' Type: '2'\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format(c.parts, L"0d1e-guid", c.report), c.expected);
    }
}

TEST(DumpRecord, LineEndsAndOverlongTextsStayInsideTheLine) {
    RecordParts parts;
    parts.withLocation = true;
    Report report;
    fill(report.expression, u"a\nb");
    EXPECT_NE(format(parts, L"id", &report).find("Expression: 'a\r\nb'"), std::string::npos);

    // Every text at its longest: three bytes per unit and a line feed in each other unit.
    for (std::size_t i = 0; i < 128; ++i) {
        report.expression[i] = report.function[i] = report.file[i] = i % 2 ? u'\n' : u'\u20ac';
    }
    report.line = report.type = 4294967295u;
    parts.threadId = 0xFFFFFFFFu;
    const std::wstring id(200, L'\u20ac');
    const std::string line = format(parts, id.c_str(), &report);
    EXPECT_LE(line.size(), plinth::crashdump::kRecordBytes);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_NE(line.find("' Line: '4294967295' Type: '4294967295'\r\n"), std::string::npos);
}

// Set by the host that crashes once the library's static objects are gone.
std::atomic<bool> g_crashAtExit{false};

// Runs at exit; with glibc after the static objects of the library linked into this program
// have been destroyed (elsewhere it may run before them).
__attribute__((destructor)) void crashAtExit() {
    if (g_crashAtExit) {
        std::printf("logger-gone=%d\n", g_loggerInstance.isPublished() ? 0 : 1);
        std::fflush(stdout);
        volatile int* volatile target = nullptr;
        *target = 42;
    }
}

// Host mode: the callback as Breakpad calls it, with made-up reports.
int recordHost(const std::string& mode, int, char**) {
    if (mode == "crash-at-exit") {
        // The host keeps its reference for good, so the handler outlives the logger.
        Plinth::ICrashHandler* handler = nullptr;
        if (createCrashHandler(&handler) != Plinth::kResultOk) {
            return 2;
        }
        g_crashAtExit = true;
        return 0;
    }
    if (mode != "callback") {
        return -1;
    }
    Plinth::ICrashHandler* handler = nullptr;
    if (createCrashHandler(&handler) != Plinth::kResultOk) {
        return 2;
    }
    const Report empty;
    const Report filled = filledReport();
    const Report full = fullReport();
    const CrashAssertion views[] = {empty.view(), filled.view(), full.view()};
    void* context = static_cast<CCrashHandler*>(handler);
    for (const CrashAssertion& view : views) {
        std::printf("handled=%d\n", CCrashHandler::onDumpWritten(context, L"made-up", &view, true));
    }
    // The written flag goes back unchanged: a dump that failed is not handled.
    std::printf("handled=%d\n", CCrashHandler::onDumpWritten(context, L"failed", nullptr, false));
    handler->release();
    return 0;
}

TEST(DumpRecord, CallbackAppendsEachReportToTheLogFile) {
    Host host;
    const plinth::test::ChildResult result = host.run({"callback"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(plainText(result.output).find("handled=1\nhandled=1\nhandled=1\nhandled=0\n"),
              std::string::npos)
        << result.output;
    const auto records = linesWith(host.logLines(), "[FTL][Plinth] in {crashdump, line ");
    ASSERT_EQ(records.size(), 4u);
    const std::string after = "] in {crashdump, line ";
    auto text = [&](const std::string& line) {
        return line.substr(line.find(after) + after.size());
    };
    EXPECT_EQ(text(records[0]), "26} Crash Exception Minidump: made-up Expression: '' Function: "
                                "'' File: '' Line: '0' Type: '0'");
    EXPECT_EQ(text(records[1]),
              "26} Crash Exception Minidump: made-up Expression: 'count > 0' Function: "
              "'Caf\xc3\xa9::check' File: 'src\\caf\xc3\xa9.cpp' Line: '77' Type: '1'");
    EXPECT_EQ(text(records[2]), "26} Crash Exception Minidump: made-up Expression: '" +
                                    std::string(128, 'x') + "' Function: '" +
                                    std::string(128, 'y') + "' File: '" + std::string(128, 'z') +
                                    "' Line: '4294967295' Type: '2'");
    EXPECT_EQ(text(records[3]), "30} Minidump Writing: failed");
}

// A crash after unload took the logger back still leaves its dump and ends the host as a
// crash; it leaves no record, since the logger is gone.
TEST(DumpRecord, CrashAfterTheLoggerIsGoneIsDumpedWithoutARecord) {
    if (!PLINTH_REAL_CRASHES) {
        GTEST_SKIP() << "the sanitizers take over the fault signals";
    }
    Host host;
    const plinth::test::ChildResult result = host.run({"crash-at-exit"});
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_TRUE(endedByCrash(result, Crash::NullWrite)) << result.exitCode << result.output;
    EXPECT_EQ(host.dumps().size(), 1u);
    const bool gone = plainText(result.output).find("logger-gone=1\n") != std::string::npos;
    EXPECT_EQ(linesWith(host.logLines(), "Minidump Writing: ").size(), gone ? 0u : 1u)
        << result.output;
}

} // namespace
} // namespace crash_test

int main(int argc, char** argv) {
    return crash_test::testMain(argc, argv, &crash_test::recordHost);
}
