// The logger's record format, levels and output handling, the static objects' factories and
// the message builders, white-box over the static library.
#include "capture_output.h"
#include "child_process.h"
#include "conversion.h"
#include "log_outputs.h"
#include "logger_impl.h"
#include "platform/platform.h"
#include "record_format.h"
#include "scenario.h"
#include "temp_dir.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using plinth::logging::formatRecord;
using plinth::logging::Record;
using plinth::logging::Stamp;
using plinth::test::CCaptureOutput;

// Formats in two passes: the call with a null buffer and capacity 0 only returns the length, and
// the second call fills a string of that size.
std::string format(const Record& record) {
    std::string line(formatRecord(record, nullptr, 0), '\0');
    // The capacity counts the terminator, which lands on the string's own closing zero. With
    // size() alone the buffer would be one byte short and formatRecord would write nothing.
    formatRecord(record, &line[0], line.size() + 1);
    return line;
}

// Fills a record by hand so that time, thread and level are fixed values. The defaults give a
// record without a location; null texts are passed on as they are, because the formatter has rules
// of its own for them.
Record makeRecord(Stamp stamp, std::uint32_t threadId, int level, const char* module,
                  const char* text, const char* file = nullptr, int line = 0,
                  bool withLocation = false) {
    Record record;
    record.stamp = stamp;
    record.threadId = threadId;
    record.level = level;
    record.module = module;
    record.text = text;
    record.file = file;
    record.line = line;
    record.withLocation = withLocation;
    return record;
}

// Pins the exact line for each combination of fields. The thread id is lower-case hex padded to at
// least four digits and grows when needed: 0x12 gives 0012, 0xabcde gives abcde. A null module
// drops its brackets while an empty one prints [], and a null text counts as empty.
TEST(RecordFormat, Table) {
    // Milliseconds are cut to hundredths, not rounded: 478 prints as 47, 999 as 99 and 5 as 00.
    const Stamp morning{9, 5, 3, 478};
    const Stamp ten{10, 0, 0, 0};
    struct Case {
        Record record;
        const char* expected;
    } cases[] = {
        {makeRecord(morning, 0x1a2c, 6, "Plinth", "Crash Handler installed"),
         "[09:05:03.47][1a2c][INF][Plinth] Crash Handler installed\n"},
        {makeRecord(morning, 0x1a2c, 2, "Plinth", "Crash Handler installed", "src/crashdump", 145,
                    true),
         "[09:05:03.47][1a2c][CRT][Plinth] in {src/crashdump, line 145} Crash Handler installed\n"},
        {makeRecord({23, 59, 59, 999}, 0x12, 3, nullptr, "x"), "[23:59:59.99][0012][ERR] x\n"},
        {makeRecord({0, 0, 0, 5}, 0x12, 3, nullptr, "x"), "[00:00:00.00][0012][ERR] x\n"},
        {makeRecord(ten, 0xabcde, 3, nullptr, "x"), "[10:00:00.00][abcde][ERR] x\n"},
        {makeRecord(ten, 0xffffffff, 3, nullptr, "x"), "[10:00:00.00][ffffffff][ERR] x\n"},
        {makeRecord(ten, 0x12, 3, nullptr, "Processing Task Error!"),
         "[10:00:00.00][0012][ERR] Processing Task Error!\n"},
        {makeRecord(ten, 0x12, 3, "", "x"), "[10:00:00.00][0012][ERR][] x\n"},
        // No location part above the location level, for line 0 or without a file.
        {makeRecord(ten, 0x12, 3, "Plinth", "x", "f.cpp", 10, false),
         "[10:00:00.00][0012][ERR][Plinth] x\n"},
        {makeRecord(ten, 0x12, 2, "Plinth", "x", "f.cpp", 0, true),
         "[10:00:00.00][0012][CRT][Plinth] x\n"},
        {makeRecord(ten, 0x12, 2, "Plinth", "x", nullptr, 10, true),
         "[10:00:00.00][0012][CRT][Plinth] x\n"},
        {makeRecord(ten, 0x12, 2, "Plinth", "x", "", 7, true),
         "[10:00:00.00][0012][CRT][Plinth] in {, line 7} x\n"},
        {makeRecord(ten, 0x12, 1, "Plinth", nullptr), "[10:00:00.00][0012][FTL][Plinth] \n"},
        {makeRecord(ten, 0x12, 1, "Plinth", nullptr, "f", 1, true),
         "[10:00:00.00][0012][FTL][Plinth] in {f, line 1} \n"},
        {makeRecord(ten, 0x12, 8, nullptr, "two\nlines"), "[10:00:00.00][0012][TRC] two\nlines\n"},
        // Levels without a name print their number.
        {makeRecord(ten, 0x12, 9, nullptr, "x"), "[10:00:00.00][0012][9] x\n"},
        {makeRecord(ten, 0x12, -1, nullptr, "x"), "[10:00:00.00][0012][-1] x\n"},
        {makeRecord(ten, 0x12, INT_MIN, nullptr, "x"), "[10:00:00.00][0012][-2147483648] x\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.record), c.expected);
    }
    // Indexed by level, so the order of the names is part of the check. The name of level 0 starts
    // with the digit zero, not the letter O.
    const char* names[] = {"0FF", "FTL", "CRT", "ERR", "WRN", "NTC", "INF", "DBG", "TRC"};
    for (int level = 0; level <= 8; ++level) {
        // Even with an empty text the space after the last bracket stays in the line.
        EXPECT_EQ(format(makeRecord(ten, 0x12, level, nullptr, "")),
                  std::string("[10:00:00.00][0012][") + names[level] + "] \n");
    }
}

// formatRecord either writes the whole line with its terminator or leaves the buffer alone. The
// returned length excludes the terminator, so a caller detects a short buffer by comparing the
// result with its capacity.
TEST(RecordFormat, WritesNothingWhenTheBufferIsShort) {
    const Record record = makeRecord({1, 2, 3, 4}, 0x12, 3, nullptr, "abc");
    const std::size_t length = formatRecord(record, nullptr, 0);
    ASSERT_EQ(length, std::string("[01:02:03.00][0012][ERR] abc\n").size());
    // The filler has length + 1 characters, exactly the smallest buffer that fits, so any stray
    // write during the short attempt shows up as a changed '#'.
    std::string buffer(length + 1, '#');
    // A capacity equal to the length is one byte short, since the terminator needs room too.
    EXPECT_EQ(formatRecord(record, &buffer[0], length), length);
    EXPECT_EQ(buffer, std::string(length + 1, '#'));
    EXPECT_EQ(formatRecord(record, &buffer[0], length + 1), length);
    EXPECT_EQ(buffer.back(), '\0');
}

// Unlike formatRecord, formatStoredRecord shortens a line that does not fit, and returns the
// number of bytes it wrote. The last two bytes of the capacity are kept for the closing CR LF,
// whatever has to be cut before them.
TEST(RecordFormat, StoredAsTheLogFileHoldsIt) {
    // With head.size() + 6 bytes, two go to the closing CR LF and four are left for the text:
    // "two" and the CR of the converted line feed. With two bytes more, its LF and the "l" fit as
    // well.
    const Record record = makeRecord({10, 0, 0, 0}, 0x12, 8, "Plinth", "two\nlines", "f", 1, true);
    const std::string head = "[10:00:00.00][0012][TRC][Plinth] in {f, line 1} ";
    struct Case {
        std::size_t capacity;
        std::string expected;
    } cases[] = {
        {256, head + "two\r\nlines\r\n"},
        // Cut inside the text, the line keeps its closing CR LF; a line feed on the cut
        // keeps only its CR.
        {head.size() + 6, head + "two\r\r\n"},
        {head.size() + 8, head + "two\r\nl\r\n"},
        {2, "\r\n"},
    };
    for (const Case& c : cases) {
        // Four filler bytes follow the capacity handed over, so a write past the end is caught by
        // the comparison below instead of damaging memory.
        std::string buffer(c.capacity + 4, '#');
        const std::size_t length =
            plinth::logging::formatStoredRecord(record, &buffer[0], c.capacity);
        EXPECT_EQ(buffer.substr(0, length), c.expected) << c.capacity;
        EXPECT_EQ(buffer.substr(c.capacity), "####"); // nothing beyond the capacity
    }
}

// The logger's lines for the file output: the line of formatRecord with every line feed as
// CR LF, written whole with a terminator when it fits, else only measured.
TEST(RecordFormat, AsStoredIsTheLineWithCrLf) {
    const Stamp ten{10, 0, 0, 0};
    // A named string, because the record made from its c_str() is used in the loop further down
    // and the characters must still exist then.
    const std::string longText = std::string(5000, 'y') + "\nend";
    const Record records[] = {
        makeRecord(ten, 0x12, 3, "Plinth", "one line", "src/a.cpp", 5, true),
        makeRecord(ten, 0x12, 3, "Plinth", "two\nlines"),
        makeRecord(ten, 0x12, 3, "Plinth", "cr\r\nlf\n\n"),
        makeRecord(ten, 0x12, 2, "Mod\nule", "x", "src/\nb.cpp", 7, true),
        makeRecord(ten, 0x12, 3, nullptr, nullptr),
        makeRecord(ten, 0x12, 3, "Plinth", longText.c_str()),
    };
    for (const Record& record : records) {
        std::string expected;
        // The expected text comes from the plain format by replacing each line feed, also those
        // inside the module and file names. A CR already in the text is kept, so "cr\r\nlf"
        // becomes "cr\r\r\nlf".
        for (const char c : format(record)) {
            expected += c == '\n' ? "\r\n" : std::string(1, c);
        }
        const std::size_t length = expected.size();
        // The capacities sit around the point where the line begins to fit: length still lacks
        // room for the terminator, length + 1 is the first that holds everything.
        for (const std::size_t capacity :
             {std::size_t{0}, std::size_t{1}, length - 1, length, length + 1, length + 100}) {
            // The extra bytes also keep &buffer[0] a real element when the capacity is 0.
            std::string buffer(capacity + 4, '#');
            // The full length comes back for every capacity, so a caller can size a larger buffer
            // from a failed attempt.
            EXPECT_EQ(plinth::logging::formatRecordAsStored(record, &buffer[0], capacity), length)
                << expected << " in " << capacity;
            if (capacity > length) {
                // The terminator is part of the comparison: length + 1 characters are taken from
                // the buffer and a zero is appended to the expected text.
                EXPECT_EQ(buffer.substr(0, length + 1), expected + '\0') << capacity;
            }
            EXPECT_EQ(buffer.substr(capacity), "####"); // nothing beyond the capacity
        }
    }
}

// The expected fields come from the platform's own conversion, so the test holds in any time zone.
// One Clock object serves all three readings, because what it keeps from one call to the next is
// what is being tested.
TEST(RecordClock, OneReadingGivesAllFields) {
    plinth::logging::Clock clock;
    const std::int64_t second = 1734600000; // a moment in December 2024
    // A tick is 100 nanoseconds, ten million to the second. Adding 9,999,999 therefore stays in
    // the same second at millisecond 999, and one tick more starts the next second at 0.
    const std::int64_t ticks = second * 10000000;
    plinth::platform::CalendarFields expected;
    plinth::platform::toLocalCalendar(second, expected);
    const Stamp last = clock.at(ticks + 9999999);
    EXPECT_EQ(last.hour, expected.hour);
    EXPECT_EQ(last.minute, expected.minute);
    EXPECT_EQ(last.second, expected.second);
    EXPECT_EQ(last.millisecond, 999);

    plinth::platform::CalendarFields next;
    plinth::platform::toLocalCalendar(second + 1, next);
    const Stamp first = clock.at(ticks + 10000000);
    EXPECT_EQ(first.second, next.second);
    EXPECT_EQ(first.minute, next.minute);
    EXPECT_EQ(first.millisecond, 0);

    // Back to an earlier second: the shared conversion is redone, not reused.
    const Stamp again = clock.at(ticks + 5000000);
    EXPECT_EQ(again.second, expected.second);
    EXPECT_EQ(again.millisecond, 500);
}

// The file output compares its open file with the log path at most once per interval of the
// records' wall clock; a clock set back by an interval does not hold the next look off.
TEST(FileOutputLook, DueOnceAnIntervalPassedOrTheClockWentBack) {
    using plinth::logging::isLookDue;
    using plinth::logging::kLookInterval;
    // The cases are offsets from this value. In both directions one millisecond less than the
    // interval is not due and the exact interval is.
    const std::int64_t last = 1734600000000; // milliseconds since 1970
    struct Case {
        std::int64_t now;
        bool due;
    } cases[] = {
        {last, false},
        {last + kLookInterval - 1, false},
        {last + kLookInterval, true},
        {last + 3600000, true},
        {last - kLookInterval + 1, false}, // another thread's record, a little earlier
        {last - kLookInterval, true},
        {last - 3600000, true},
    };
    for (const Case& c : cases) {
        // On failure the message shows the offset from the last look, which tells the cases apart
        // better than the full time would.
        EXPECT_EQ(isLookDue(c.now, last), c.due) << c.now - last;
    }
}

// The capacity includes the terminator, while the returned length does not. An e with acute needs
// two bytes, so after "a" it needs a capacity of 4 and with 3 only "a" remains; the euro sign
// needs three bytes and gives an empty text at capacity 3.
TEST(WideConversion, CutsAtTheLastWholeCharacter) {
    struct Case {
        const wchar_t* text;
        std::size_t capacity;
        const char* expected;
    } cases[] = {
        {L"abc", 10, "abc"},
        {L"abc", 4, "abc"},
        {L"abc", 3, "ab"},
        {L"\u00e9", 3, "\xC3\xA9"},
        {L"a\u00e9", 3, "a"},
        {L"\u20ac", 3, ""},
        {L"x\u20ac", 5, "x\xE2\x82\xAC"},
        {L"\xD83D\xDE00", 5, "\xF0\x9F\x98\x80"}, // a surrogate pair is one character
        {L"\xD83D\xDE00", 4, ""},
        {L"\xD800x", 5, "\xEF\xBF\xBDx"}, // a lone surrogate becomes U+FFFD
        {L"\xD800x", 4, "\xEF\xBF\xBD"},
        {L"", 1, ""},
    };
    for (const Case& c : cases) {
        // The surrogate cases are spelled as two separate units, so they stay a pair even where
        // wchar_t is wide enough for the whole character, and the conversion has to join them
        // there too.
        std::string buffer(c.capacity + 4, '#');
        const std::size_t length = plinth::logging::convertToUtf8(c.text, &buffer[0], c.capacity);
        EXPECT_EQ(length, std::strlen(c.expected)) << c.expected;
        // Reading through c_str() checks the terminator's place: without it the comparison would
        // run on into the '#' filler.
        EXPECT_EQ(std::string(buffer.c_str()), c.expected);
        EXPECT_EQ(buffer.substr(c.capacity), "####"); // nothing beyond the capacity
    }
}

// ---- The logger through its factory --------------------------------------------------------

TEST(Logger, StartsAtLevelSevenWithLocationLevelTwo) {
    // No "LogLevel" in this process's settings: the values at load stay.
    CPtr<Plinth::ILogger> first;
    CPtr<Plinth::ILogger> second;
    ASSERT_EQ(createLogger(first.out()), Plinth::kResultOk);
    ASSERT_EQ(createLogger(second.out()), Plinth::kResultOk);
    // Both calls return the same object, so a level or output set through one pointer holds for
    // the whole process. That is why the fixture below has to restore what its tests change.
    EXPECT_EQ(first.get(), second.get());
    // These values also hold when LoggerTest cases ran earlier in the same process, because their
    // TearDown sets the same two levels again.
    EXPECT_EQ(first->getLevel(), 7);
    EXPECT_EQ(first->getLocationLevel(), 2);
}

// Attaches a capturing output to the process's logger for one test and puts the file output
// back afterwards.
class LoggerTest : public testing::Test {
protected:
    // Each test starts from the same output and levels, whatever the one before it did to the
    // shared logger.
    void SetUp() override {
        ASSERT_EQ(createLogger(m_logger.out()), Plinth::kResultOk);
        // adopt takes over the reference the new object is born with; the logger holds its own
        // besides. The reference count check in NullOutputDropsEverything relies on this.
        m_capture.adopt(new CCaptureOutput);
        m_logger->setLogOut(m_capture.get());
        m_logger->setLevel(Plinth::kLogDebug);
        m_logger->setLocationLevel(Plinth::kLogCritical);
    }
    // The logger outlives the fixture, so the capturing output must be detached here. Several
    // tests also leave other levels behind, such as 20 and 4, which later tests must not inherit.
    void TearDown() override {
        CPtr<Plinth::ILogOut> file;
        createLogOut(Plinth::kLogOutFile, file.out());
        m_logger->setLogOut(file.get());
        m_logger->setLevel(Plinth::kLogDebug);
        m_logger->setLocationLevel(Plinth::kLogCritical);
    }

    // The captured lines with the time field replaced by [T].
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        // Anchored at the start, so only the leading field is replaced and a time inside a message
        // stays as it is. It is static so that the expression is compiled once.
        static const std::regex time(R"(^\[\d\d:\d\d:\d\d\.\d\d\])");
        for (const std::string& text : m_capture->texts()) {
            // The check does not stop the test: a line without a time field is reported and then
            // returned unchanged.
            EXPECT_TRUE(std::regex_search(text, time)) << text;
            result.push_back(std::regex_replace(text, time, "[T]"));
        }
        return result;
    }

    // Gives the id field as the record format prints it, for the calling thread. It matches only
    // records that were logged on that same thread.
    std::string thread() {
        char id[16];
        std::snprintf(id, sizeof(id), "[%04x]", static_cast<unsigned>(getIdThread()));
        return id;
    }

    CPtr<Plinth::ILogger> m_logger;
    CPtr<CCaptureOutput> m_capture;
};

TEST_F(LoggerTest, DefaultLevelPassesZeroToSevenAndDropsEight) {
    for (int level = 0; level <= 8; ++level) {
        m_logger->logMultibyte(level, "Plinth", "r", nullptr, 0);
    }
    // A record passes when its level is not above the logger's, so 7 still goes through and 8 does
    // not. The output is also handed the level itself, not just the finished line.
    EXPECT_EQ(m_capture->levels(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0], "[T]" + thread() + "[0FF][Plinth] r\n");
    EXPECT_EQ(got[7], "[T]" + thread() + "[DBG][Plinth] r\n");
}

// At level 4 the record of level 5 is dropped. Location level 2 leaves the location out of the
// level 4 record and puts it into the level 2 one; once it is raised to 4, a record of level 4
// shows its place as well.
TEST_F(LoggerTest, LevelAndLocationLevelDecide) {
    m_logger->setLevel(4);
    m_logger->logMultibyte(5, "Plinth", "dropped", "f.cpp", 3);
    m_logger->logMultibyte(4, "Plinth", "kept", "f.cpp", 3);
    m_logger->logMultibyte(2, "Plinth", "located", "src/a.cpp", 10);
    m_logger->setLocationLevel(4);
    m_logger->logMultibyte(4, nullptr, "now located", "src/a.cpp", 11);
    m_logger->setLevel(20); // no range check: records without a name pass too
    m_logger->logMultibyte(9, nullptr, "nine", nullptr, 0);
    m_logger->logMultibyte(-1, nullptr, "minus one", nullptr, 0);
    const std::string id = thread();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[T]" + id + "[WRN][Plinth] kept\n",
                           "[T]" + id + "[CRT][Plinth] in {src/a.cpp, line 10} located\n",
                           "[T]" + id + "[WRN] in {src/a.cpp, line 11} now located\n",
                           "[T]" + id + "[9] nine\n",
                           "[T]" + id + "[-1] minus one\n",
                       }));
    // The getters return what was set, without clamping it to the named levels.
    EXPECT_EQ(m_logger->getLevel(), 20);
    EXPECT_EQ(m_logger->getLocationLevel(), 4);
}

// The record's time is not known exactly, so it is bracketed by a clock reading before and one
// after the call, both printed in the record's own format.
TEST_F(LoggerTest, TimeFieldIsTheLocalTimeOfTheRecord) {
    const std::int64_t before = plinth::platform::wallClockTicks();
    m_logger->logMultibyte(3, nullptr, "now", nullptr, 0);
    const std::int64_t after = plinth::platform::wallClockTicks();
    const std::vector<std::string> texts = m_capture->texts();
    ASSERT_EQ(texts.size(), 1u);
    plinth::logging::Clock clock;
    const auto field = [](const Stamp& s) {
        char text[64];
        std::snprintf(text, sizeof(text), "[%02d:%02d:%02d.%02d]", s.hour, s.minute, s.second,
                      s.millisecond / 10);
        return std::string(text);
    };
    // The field "[hh:mm:ss.cc]" is 13 characters long. Its parts have fixed width, so comparing
    // the strings orders them by time.
    const std::string got = texts[0].substr(0, 13);
    EXPECT_TRUE(got >= field(clock.at(before)) || field(clock.at(after)) < field(clock.at(before)))
        << got; // (a midnight between the readings reverses the order)
    EXPECT_TRUE(got <= field(clock.at(after)) || field(clock.at(after)) < field(clock.at(before)))
        << got;
}

TEST_F(LoggerTest, WideRecordsArriveAsUtf8) {
    m_logger->logUnicode(3, "Plinth", L"caf\u00e9", nullptr, 0);
    // A null wide text is still logged, as a record with an empty text.
    m_logger->logUnicode(3, "Plinth", nullptr, nullptr, 0);
    m_logger->logUnicode(8, "Plinth", L"dropped", nullptr, 0);
    // Twice the size that fits the conversion buffer nearly; each x takes one byte in UTF-8, so
    // the kept length can be read off directly.
    std::wstring longText(20000, L'x');
    m_logger->logUnicode(3, nullptr, longText.c_str(), nullptr, 0);
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "[T]" + thread() + "[ERR][Plinth] caf\xC3\xA9\n");
    EXPECT_EQ(got[1], "[T]" + thread() + "[ERR][Plinth] \n");
    // The 10,240-byte conversion buffer keeps 10,239 bytes and the terminator.
    EXPECT_EQ(got[2], "[T]" + thread() + "[ERR] " + std::string(10239, 'x') + "\n");
}

TEST_F(LoggerTest, NullOutputDropsEverything) {
    // The levels below would pass the level check, so the records are lost only because there is
    // no output.
    m_logger->setLogOut(nullptr);
    m_logger->logMultibyte(1, "Plinth", "lost", nullptr, 0);
    m_logger->logUnicode(1, "Plinth", L"lost", nullptr, 0);
    // addRef returns the new count: 2 means that one reference was left before the call.
    EXPECT_TRUE(m_capture->texts().empty());
    // The logger gave its reference back: this test holds the only one.
    EXPECT_EQ(m_capture->addRef(), 2u);
    // Takes back the reference added for the check, otherwise the output would never be destroyed.
    m_capture->release();
}

// An output that fails the test when it is written to after its destruction began.
class CGuardedOutput final : public Plinth::CObjectImpl<Plinth::ILogOut> {
public:
    // The counter belongs to the test and must outlive every output, including the one the logger
    // still holds until it is replaced.
    explicit CGuardedOutput(std::atomic<int>& writes) : m_writes(writes) {}
    // The destructor marks the object dead and expects no write in progress, so releasing an
    // output too early is seen from this side as well as from the writing side.
    ~CGuardedOutput() override {
        m_alive.store(false);
        EXPECT_EQ(m_inside.load(), 0);
    }
    void writeUnicode(int, const wchar_t*) override {}
    void writeMultibyte(int, const char* text) override {
        // Raised before the alive check, so that a destructor starting during this write finds a
        // count above 0.
        ++m_inside;
        EXPECT_TRUE(m_alive.load());
        EXPECT_NE(std::strstr(text, "busy"), nullptr);
        ++m_writes;
        --m_inside;
    }

private:
    // Shared by all outputs of the test, while the two members below belong to one output each.
    // All are atomic because four threads write while another replaces.
    std::atomic<int>& m_writes;
    std::atomic<bool> m_alive{true};
    std::atomic<int> m_inside{0};
};

TEST_F(LoggerTest, ReplacedOutputLivesUntilItsRecordsAreDone) {
    std::atomic<int> writes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        // These threads log without pause while the main thread swaps the output under them. A
        // logger that wrote without holding a reference could reach an output that has already
        // been destroyed.
        loggers.emplace_back([&] {
            while (!stop.load()) {
                m_logger->logMultibyte(3, "Plinth", "busy", "f.cpp", 1);
            }
        });
    }
    // Replace the output at least 2000 times and until the loggers have written through a
    // good number of the replaced outputs (threads may start late on a loaded machine).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Past 2000 rounds the loop goes on only while fewer than 200 writes were counted and the
    // deadline has not passed, so a slow machine cannot hang the test.
    for (int round = 0;
         round < 2000 || (writes.load() < 200 && std::chrono::steady_clock::now() < giveUp);
         ++round) {
        CPtr<Plinth::ILogOut> output;
        output.adopt(new CGuardedOutput(writes));
        m_logger->setLogOut(output.get()); // the logger's reference is now the last but ours
    }
    // Done while the loggers still run, so the last guarded output is also replaced under load.
    m_logger->setLogOut(m_capture.get());
    stop.store(true);
    for (std::thread& t : loggers) {
        // The threads use stop and m_logger by reference, so they have to end before this function
        // returns.
        t.join();
    }
    EXPECT_GT(writes.load(), 0);
}

// ---- Factories and the static objects -------------------------------------------------------

TEST(LogOutFactory, HandsOutTheProcessWideOutputs) {
    CPtr<Plinth::ILogOut> console1;
    CPtr<Plinth::ILogOut> console2;
    ASSERT_EQ(createLogOut(Plinth::kLogOutConsole, console1.out()), Plinth::kResultOk);
    ASSERT_EQ(createLogOut(Plinth::kLogOutConsole, console2.out()), Plinth::kResultOk);
    EXPECT_EQ(console1.get(), console2.get());

    CPtr<Plinth::ILogger> logger;
    ASSERT_EQ(createLogger(logger.out()), Plinth::kResultOk);
    CPtr<Plinth::ILogOut> file;
    ASSERT_EQ(createLogOut(Plinth::kLogOutFile, file.out()), Plinth::kResultOk);
    // The cast brings the static object to the interface type, so that both sides compare as the
    // same kind of pointer.
    EXPECT_EQ(file.get(), static_cast<Plinth::ILogOut*>(g_logFileInstance.publish()));
    EXPECT_NE(file.get(), console1.get());

    // An arbitrary non-null address that is only compared, never dereferenced. Finding it
    // unchanged proves that a failed call leaves the out parameter alone, not even setting it to
    // null.
    auto* sentinel = reinterpret_cast<Plinth::ILogOut*>(0x1234);
    Plinth::ILogOut* out = sentinel;
    EXPECT_EQ(createLogOut(2, &out), Plinth::kResultUnknownKind);
    EXPECT_EQ(createLogOut(7, &out), Plinth::kResultUnknownKind);
    EXPECT_EQ(createLogOut(-1, &out), Plinth::kResultUnknownKind);
    EXPECT_EQ(out, sentinel);
}

// ---- Message builders -----------------------------------------------------------------------

TEST_F(LoggerTest, BuildersHandOverOneRecordEach) {
    { Plinth::CLogMsgMultibyte(m_logger.get(), 3, "Plinth", "f.cpp", 5); }
    { Plinth::CLogMsgMultibyte(m_logger.get(), 3, nullptr, "f.cpp", 5) << "no module"; }
    { Plinth::CLogMsgMultibyte(m_logger.get(), 3, "", "f.cpp", 5) << "empty module"; }
    { Plinth::CLogMsgMultibyte(m_logger.get(), 2, "Plinth", nullptr, 7) << "no file"; }
    { Plinth::CLogMsgMultibyte(m_logger.get(), 3, "Plinth", "f", 1) << 42 << ' ' << 1.5; }
    {
        // The wide builder accepts narrow and wide texts in one record. Like the builders above it
        // is a temporary, so its record leaves at the end of the statement.
        Plinth::CLogMsgUnicode(m_logger.get(), 1, "Plinth", "f", 1)
            << "Minidump Writing: " << L"C:/dumps/\u00e9.dmp";
    }
    const std::string id = thread();
    // The builder treats missing names differently from the formatter's table: an empty module
    // gives no brackets here, and a null file still prints a location with an empty name.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[T]" + id + "[ERR][Plinth] \n",
                           "[T]" + id + "[ERR] no module\n",
                           "[T]" + id + "[ERR] empty module\n",
                           "[T]" + id + "[CRT][Plinth] in {, line 7} no file\n",
                           "[T]" + id + "[ERR][Plinth] 42 1.5\n",
                           "[T]" + id + "[FTL][Plinth] in {f, line 1} Minidump Writing: " +
                               "C:/dumps/\xC3\xA9.dmp\n",
                       }));
}

// The builders hand over the stream's whole text as str() gives it at the end, however it
// was written: empty, around the short-string limit, long, rewritten after a seek back,
// replaced with str().
TEST_F(LoggerTest, BuildersHandOverTheWholeStreamText) {
    using Narrow = Plinth::CLogMsgMultibyte;
    using Wide = Plinth::CLogMsgUnicode;
    // The writers only fill the stream. The loop below reads str() after each one and compares
    // that with the record handed over, so a new case needs nothing but another entry here.
    const std::vector<std::function<void(Narrow&)>> narrow = {
        [](Narrow&) {},
        [](Narrow& m) { m << std::string(15, 'a'); },
        [](Narrow& m) { m << std::string(16, 'b'); },
        [](Narrow& m) { m << std::string(5000, 'c') << 7; },
        [](Narrow& m) { m << std::string(255, 'd'); },
        [](Narrow& m) { m << std::string(256, 'e'); },
        [](Narrow& m) { m << std::string(250, 'f') << 1234567; },
        [](Narrow& m) {
            m << std::string(300, 'g');
            // Going back to position 10 and writing one character replaces that character only:
            // ten g, the X and the remaining 289 must all arrive.
            m.seekp(10);
            m << "X";
        },
        [](Narrow& m) {
            m << "abcdef";
            m.seekp(2);
            m << "X";
        },
        [](Narrow& m) {
            m << "abcdef";
            // Moving the write position back without writing must not shorten the text, so all of
            // "abcdef" is expected, not an empty record.
            m.seekp(0);
        },
        [](Narrow& m) {
            m << "old text";
            // Replacing the text puts the write position at its start, so the R that follows
            // overwrites the first letter instead of being appended.
            m.str("replaced");
            m << "R";
        },
        [](Narrow& m) { m << "two\nlines"; },
    };
    const std::vector<std::function<void(Wide&)>> wide = {
        [](Wide&) {},
        [](Wide& m) { m << std::wstring(300, L'\u00e9'); },
        [](Wide& m) {
            m << L"abcdef";
            m.seekp(1);
            m << L"Z";
        },
    };
    std::vector<std::string> expected;
    for (const auto& write : narrow) {
        // The expected line is taken while the builder is alive. The builder goes out of scope at
        // the end of each round, which is when its record reaches the output, so both lists grow
        // in the same order.
        Narrow message(m_logger.get(), 3, "Plinth", "f", 1);
        write(message);
        expected.push_back("[T]" + thread() + "[ERR][Plinth] " + message.str() + "\n");
    }
    for (const auto& write : wide) {
        Wide message(m_logger.get(), 3, "Plinth", "f", 1);
        write(message);
        const std::wstring text = message.str();
        // Three bytes for each unit plus the terminator are enough for these texts, whose widest
        // character takes two.
        std::string utf8(text.size() * 3 + 1, '\0');
        // The returned count includes the terminator, hence the minus 1: 300 accented letters give
        // 601 and the string is cut to 600 bytes.
        utf8.resize(static_cast<std::size_t>(convertUnicodeToMultibyte(
                        text.c_str(), &utf8[0], static_cast<int>(utf8.size()))) -
                    1);
        expected.push_back("[T]" + thread() + "[ERR][Plinth] " + utf8 + "\n");
    }
    EXPECT_EQ(lines(), expected);
    // The lines above were derived from str(). These few are written out in full, so that a wrong
    // idea of what str() returns would show too.
    EXPECT_EQ(expected[5], "[T]" + thread() + "[ERR][Plinth] " + std::string(256, 'e') + "\n");
    EXPECT_EQ(expected[6],
              "[T]" + thread() + "[ERR][Plinth] " + std::string(250, 'f') + "1234567\n");
    EXPECT_EQ(expected[7], "[T]" + thread() + "[ERR][Plinth] " + std::string(10, 'g') + "X" +
                               std::string(289, 'g') + "\n");
    EXPECT_EQ(expected[8], "[T]" + thread() + "[ERR][Plinth] abXdef\n");
    EXPECT_EQ(expected[9], "[T]" + thread() + "[ERR][Plinth] abcdef\n");
    EXPECT_EQ(expected[10], "[T]" + thread() + "[ERR][Plinth] Replaced\n");
}

// Module and file are the builder's own copies, short or long, whatever happens to the
// caller's texts before the record leaves.
TEST_F(LoggerTest, BuildersKeepTheirOwnModuleAndFile) {
    // Pairs of module and file length: both short, values around 127 and 128, a long file, and a
    // long module with an empty file.
    const std::pair<std::size_t, std::size_t> lengths[] = {
        {6, 10}, {127, 127}, {128, 127}, {1, 600}, {300, 0},
    };
    std::vector<std::string> expected;
    for (const auto& [moduleLength, fileLength] : lengths) {
        std::string module(moduleLength, 'm');
        std::string file(fileLength, 'f');
        {
            Plinth::CLogMsgMultibyte message(m_logger.get(), 2, module.c_str(), file.c_str(), 3);
            message << "text";
            // Overwrites the characters in place, so the addresses given to the builder stay valid
            // but now read x. A builder that had kept the pointers would log those.
            std::fill(module.begin(), module.end(), 'x');
            std::fill(file.begin(), file.end(), 'x');
        }
        expected.push_back("[T]" + thread() + "[CRT][" + std::string(moduleLength, 'm') + "] in {" +
                           std::string(fileLength, 'f') + ", line 3} text\n");
    }
    EXPECT_EQ(lines(), expected);
}

TEST_F(LoggerTest, BuilderWithoutLoggerIsInert) {
    { Plinth::CLogMsgMultibyte(nullptr, 1, "Plinth", "f", 1) << "nowhere"; }
    { Plinth::CLogMsgUnicode(nullptr, 1, "Plinth", "f", 1) << L"nowhere"; }
    // A builder without a logger does not fall back to the process's logger, whose capturing
    // output is attached here and would have shown the records.
    EXPECT_TRUE(m_capture->texts().empty());
}

TEST_F(LoggerTest, BuilderHandsOverWhenAnExceptionPasses) {
    try {
        // The builder is a named object inside the try block. Unwinding destroys it before the
        // handler is entered, and its destructor passes on the text collected so far.
        Plinth::CLogMsgMultibyte message(m_logger.get(), 3, "Plinth", "f", 1);
        message << "before";
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"[T]" + thread() + "[ERR][Plinth] before\n"}));
}

TEST_F(LoggerTest, LevelCheckSkipsTheBuilder) {
    m_logger->setLevel(6);
    int built = 0;
    // Counts how often the streamed expression is evaluated, to show that a dropped record costs
    // only the level comparison.
    const auto text = [&] {
        ++built;
        return "streamed";
    };
    for (int level : {7, 6}) {
        // With the logger at 6, level 7 fails the test and text() is not called; level 6 passes,
        // which makes one call in total.
        if (m_logger->getLevel() >= level) {
            Plinth::CLogMsgMultibyte(m_logger.get(), level, "Plinth", __FILE__, __LINE__) << text();
        }
    }
    EXPECT_EQ(built, 1);
    // No file or line is expected, as level 6 lies above the fixture's location level of 2.
    EXPECT_EQ(lines(), (std::vector<std::string>{"[T]" + thread() + "[INF][Plinth] streamed\n"}));
}

// ---- Console output ---------------------------------------------------------------------------

PLINTH_SCENARIO(console) {
    // Runs in a child process started by the test below, which compares everything this code
    // prints. A changed or added write here needs the same change in the expected text there.
    CPtr<Plinth::ILogOut> console;
    createLogOut(Plinth::kLogOutConsole, console.out());
    console->writeMultibyte(3, "x");
    console->writeUnicode(3, L"wide");
    // Null texts print nothing, not even a line end: the expected output goes straight from "wide"
    // to the next text.
    console->writeMultibyte(3, nullptr);
    console->writeUnicode(3, nullptr);
    // Latin-1, beyond it, and beyond U+FFFF (a surrogate pair on win32).
    console->writeUnicode(3, L"caf\u00e9");
    console->writeUnicode(3, L"euro \u20ac");
    console->writeUnicode(3, L"smile \U0001F600");
    // Plain text after the character beyond U+FFFF shows that the output still works normally
    // afterwards.
    console->writeUnicode(3, L"after the smile");
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    logger->setLogOut(console.get());
    // The logger's line already ends in a line feed and the console output adds its own, hence the
    // two line ends that close the expected text.
    logger->logMultibyte(3, "Plinth", "through the logger", nullptr, 0);
    return 0;
}

// A pipe on both lanes: the wide texts arrive as UTF-8 (on a console, win32 writes UTF-16;
// see console_screen_win32.cpp).
TEST(ConsoleOutput, WritesEachTextAndALineEndToStandardError) {
    plinth::test::TempDir home;
    const std::vector<std::string> args = {plinth::test::selfExecutable(), "--scenario", "console"};
    // The XDG directories lead into the temporary directory, so that where they are honoured the
    // child does not use the user's own settings and data.
    const plinth::test::ChildResult child = plinth::test::runChild(
        args, {{"XDG_DATA_HOME", home.path()}, {"XDG_CONFIG_HOME", home.path()}}, 30000);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    std::string output;
    for (char c : child.output) {
        // Carriage returns are dropped, so one expected text serves platforms with either line
        // end.
        if (c != '\r') {
            output += c;
        }
    }
    // Time and thread id vary between runs and are matched by pattern; the id may have four to
    // eight hex digits, as in the format table. The rest is literal.
    const std::regex expected(std::string("x\nwide\ncaf\xC3\xA9\neuro \xE2\x82\xAC\n"
                                          "smile \xF0\x9F\x98\x80\nafter the smile\n") +
                              R"(\[\d\d:\d\d:\d\d\.\d\d\]\[[0-9a-f]{4,8}\]\[ERR\]\[Plinth\] )"
                              "through the logger\n\n");
    // regex_match has to cover the whole output, so any additional line fails the test as well.
    EXPECT_TRUE(std::regex_match(output, expected)) << output;
}

} // namespace
