/*
 * Lets one test program play both parent and crashing child. testMain sends a process started with
 * "--child" to runMode, which prints key=value lines and may crash on purpose; other starts run
 * the Google Test cases. In the parent, Host starts such children with its own environment. It
 * first asks one where the log folder and executable stem are, and its log and clean-up paths are
 * built from that answer. The dump readers run command-line tools through a shell, wait for a
 * report file and pick fields out of its text.
 */
#include "crash_host.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace crash_test {

namespace fs = std::filesystem;

// A host class whose constructor reaches its own pure virtual operation, through a call
// that the compiler cannot resolve at build time (outside an unnamed namespace, so that it
// cannot see the whole class tree either).
class Shape;
void describe(const Shape* shape);
// The pointer itself is volatile, so its value is loaded at run time and the optimiser cannot put
// describe's body into the constructor.
void (*volatile g_describe)(const Shape*) = &describe;

class Shape {
public:
    // While this constructor runs, the object is still a Shape and not yet a Square. The call to
    // corners() in describe therefore meets the pure virtual slot, not the override that returns
    // 4.
    Shape() { g_describe(this); }
    virtual ~Shape() = default;
    virtual int corners() const = 0;
};

void describe(const Shape* shape) {
    std::printf("corners=%d\n", shape->corners());
}
class Square final : public Shape {
public:
    int corners() const override { return 4; }
};

namespace {

// ---- Host side ----------------------------------------------------------------------------

void report(const char* key, long long value) {
    std::printf("%s=%lld\n", key, value);
    // A crash does not flush stdio buffers, so a line left in the buffer would never reach the
    // parent.
    std::fflush(stdout);
}

// Reports the result code even on failure, so the parent can tell a crash without a handler from
// one with it. The caller keeps the returned reference while it crashes.
CPtr<Plinth::ICrashHandler> install() {
    CPtr<Plinth::ICrashHandler> handler;
    const Plinth::Result result = createCrashHandler(handler.out());
    report("installed", static_cast<long long>(result));
    return handler;
}

// Writes through a null pointer that the compiler cannot see.
void writeThroughNull() {
    // The right-hand volatile hides the pointer's value, the left-hand one keeps the store.
    // Without them the compiler could see an undefined write and drop it.
    volatile int* volatile target = nullptr;
    *target = 42;
}

void makeCrash(Crash crash) {
    switch (crash) {
    case Crash::NullWrite:
        writeThroughNull();
        break;
    case Crash::Abort:
        std::abort();
    case Crash::PureVirtual: {
        // The crash happens in this construction; the print after it is reached only if the
        // constructor returns.
        Square square;
        std::printf("corners=%d\n", square.corners());
        break;
    }
    case Crash::InLogger: {
        CPtr<Plinth::ILogOut> output;
        createLogOut(Plinth::kLogOutFile, output.out());
        // Address 16 is not null, so a plain null test does not stop it, yet it lies in the lowest
        // page, which a process normally has not mapped. The fault then comes where the text is
        // read, inside the logging call.
        const char* volatile broken = reinterpret_cast<const char*>(16);
        output->writeMultibyte(Plinth::kLogFatal, broken);
        break;
    }
    }
}

// Leaves `crash` untouched when no name matches. A new kind needs an entry in this list as well as
// in crashName, or the child refuses it with exit code 2.
bool parseCrash(const std::string& name, Crash& crash) {
    for (Crash candidate : {Crash::NullWrite, Crash::Abort, Crash::PureVirtual, Crash::InLogger}) {
        if (name == crashName(candidate)) {
            crash = candidate;
            return true;
        }
    }
    return false;
}

// Threads that log in tight loops until the process ends; returns when each has logged.
void startBusyLoggers(int count) {
    // Static, because the detached threads may still count after this function has returned.
    static std::atomic<int> started{0};
    for (int i = 0; i < count; ++i) {
        std::thread([] {
            CPtr<Plinth::ILogger> logger;
            createLogger(logger.out());
            for (unsigned long n = 0;; ++n) {
                if (logger->getLevel() >= Plinth::kLogError) {
                    Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogError, "Host", __FILE__,
                                             __LINE__)
                        << "busy record " << n;
                }
                // True once per thread, after rounds 0 to 200, so each thread adds exactly one to
                // `started`. Rounds count even when the level keeps the record from being written.
                if (n == 200) {
                    ++started;
                }
            }
        }).detach();
    }
    // Gives up after 10000 sleeps of at least 1 ms, about ten seconds or more, and lets the crash
    // go ahead with the threads that are running by then.
    for (int wait = 0; started < count && wait < 10000; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Returns the child's exit code, or -1 for an unknown mode or a missing argument, which testMain
// takes as leave to ask the extra modes. `argv` begins after the mode name.
int runMode(const std::string& mode, int argc, char** argv) {
    if (mode == "where") {
        CPtr<Plinth::IFileSystem> fileSystem;
        createFileSystem(fileSystem.out());
        CPtr<Plinth::IPath> folder, executable, stem;
        // The order matters: getStem is called on `executable` only once getExecutablePath has
        // succeeded in filling it.
        if (fileSystem->getLogFolder(folder.out()) != Plinth::kResultOk ||
            fileSystem->getExecutablePath(executable.out()) != Plinth::kResultOk ||
            executable->getStem(stem.out()) != Plinth::kResultOk) {
            return 2;
        }
        char text[4096];
        folder->getMultibyte(text, sizeof(text));
        std::printf("log-folder=%s\n", text);
        stem->getMultibyte(text, sizeof(text));
        std::printf("stem=%s\n", text);
        return 0;
    }
    if (mode == "install-twice" && argc > 0) {
        CPtr<Plinth::ILogger> logger;
        createLogger(logger.out());
        logger->setLevel(std::atoi(argv[0]));
        // Garbage in the out-parameters: both calls must write them.
        auto* first = reinterpret_cast<Plinth::ICrashHandler*>(1);
        auto* second = reinterpret_cast<Plinth::ICrashHandler*>(1);
        report("first", static_cast<long long>(createCrashHandler(&first)));
        report("second", static_cast<long long>(createCrashHandler(&second)));
        report("same", first == second && first != nullptr);
        report("null-out", static_cast<long long>(createCrashHandler(nullptr)));
        // The library's reference and the two of this host.
        report("count", static_cast<long long>(first->addRef()) - 1);
        // Three releases balance the two creations and the addRef made for the count.
        first->release();
        first->release();
        second->release();
        return 0;
    }
    if (mode == "install") {
        // Garbage in the out-parameters: every call writes them, null on a failure.
        for (int call = 0; call < 2; ++call) {
            auto* handler = reinterpret_cast<Plinth::ICrashHandler*>(1);
            report("result", static_cast<long long>(createCrashHandler(&handler)));
            report("null", handler == nullptr);
            // If the call left the 1 in place, the line above reports null=0, and the pointer must
            // not be released because no object is behind it.
            if (handler != nullptr && handler != reinterpret_cast<Plinth::ICrashHandler*>(1)) {
                handler->release();
            }
        }
        return 0;
    }
    if (mode == "write-dump") {
        CPtr<Plinth::ICrashHandler> handler = install();
        report("dump", static_cast<long long>(handler->writeDump()));
        report("dump", static_cast<long long>(handler->writeDump()));
        return 0;
    }
    if (mode == "crash" && argc > 0) {
        Crash crash;
        if (!parseCrash(argv[0], crash)) {
            return 2;
        }
        CPtr<Plinth::ICrashHandler> handler = install();
        // The loggers start after the handler is installed and before the crash, so the crash
        // meets threads that are busy logging.
        if (argc > 1) {
            startBusyLoggers(std::atoi(argv[1]));
        }
        makeCrash(crash);
        return 3; // not reached
    }
    return -1;
}

} // namespace

const char* crashName(Crash crash) {
    switch (crash) {
    case Crash::NullWrite:
        return "null-write";
    case Crash::Abort:
        return "abort";
    case Crash::PureVirtual:
        return "pure-virtual";
    case Crash::InLogger:
        return "in-logger";
    }
    return "";
}

// The child test comes before Google Test sees the arguments. For "program --child crash abort 4",
// argc is 5, the mode is "crash" and runMode gets the two arguments "abort" and "4".
int testMain(int argc, char** argv, ExtraMode extra) {
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        const std::string mode = argv[2];
        int code = runMode(mode, argc - 3, argv + 3);
        if (code == -1 && extra != nullptr) {
            code = extra(mode, argc - 3, argv + 3);
        }
        if (code == -1) {
            std::fprintf(stderr, "unknown host mode %s\n", mode.c_str());
            return 2;
        }
        return code;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// ---- Parent side --------------------------------------------------------------------------

namespace {

// Takes the first line that starts with `key`: "stem=host\r" with the key "stem=" gives "host".
// The result is empty both when no line matches and when nothing follows the key.
std::string valueAfter(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, key.size(), key) == 0) {
            return line.substr(key.size());
        }
    }
    return {};
}

// "a\r\nb" adds "a" and "b": a last line without a line end counts, a final line end adds no empty
// line, and blank lines in between are kept.
void appendLines(const std::string& bytes, std::vector<std::string>& lines) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
}

} // namespace

// m_environment is built from m_home, so m_home must be declared before it in the class.
Host::Host()
    : m_environment{{"XDG_DATA_HOME", m_home.path() + "/data"},
                    {"XDG_CONFIG_HOME", m_home.path() + "/config"}} {
    writeLoggerSettings(m_home.path() + "/config", 1024 * 1024);
    // The settings must be written before this first child runs.
    const plinth::test::ChildResult where = run({"where"});
    m_logFolder = valueAfter(where.output, "log-folder=");
    m_stem = valueAfter(where.output, "stem=");
    EXPECT_FALSE(m_logFolder.empty() || m_stem.empty()) << where.output;
    // Works only now that folder and stem are known. Dumps or logs left under the same stem would
    // otherwise count as this test's own.
    clear();
}

Host::~Host() {
    clear();
    removeLoggerSettings(m_home.path() + "/config");
}

plinth::test::ChildResult Host::run(const std::vector<std::string>& modeAndArguments,
                                    unsigned timeoutMs,
                                    const plinth::test::Environment& environment) const {
    std::vector<std::string> args{plinth::test::selfExecutable(), "--child"};
    args.insert(args.end(), modeAndArguments.begin(), modeAndArguments.end());
    plinth::test::Environment combined = m_environment;
    combined.insert(combined.end(), environment.begin(), environment.end());
    return plinth::test::runChild(args, combined, timeoutMs);
}

void Host::clear() const {
    // With both names empty the log path would become "/.log", outside the test's folders, so
    // nothing is removed.
    if (m_logFolder.empty() || m_stem.empty()) {
        return;
    }
    // The error-code overloads report a missing file instead of throwing, which matters because
    // the destructor comes through here.
    std::error_code ignored;
    fs::remove_all(fs::u8path(dumpFolder()), ignored);
    fs::remove(fs::u8path(m_logFolder + "/" + m_stem + ".log"), ignored);
    fs::remove(fs::u8path(m_logFolder + "/" + m_stem + ".bak"), ignored);
}

std::vector<std::string> Host::dumps() const {
    std::vector<std::string> ids;
    std::error_code error;
    // A missing dump folder sets `error`, which ends the loop at once and gives an empty list.
    for (fs::directory_iterator it(fs::u8path(dumpFolder()), error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() == ".dmp") {
            ids.push_back(path.stem().u8string());
        }
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string Host::dumpFile(const std::string& id) const {
    return dumpFolder() + "/" + id + ".dmp";
}

std::vector<std::string> Host::logLines() const {
    std::vector<std::string> lines;
    appendLines(plinth::test::readFile(m_logFolder + "/" + m_stem + ".bak"), lines);
    appendLines(plinth::test::readFile(m_logFolder + "/" + m_stem + ".log"), lines);
    return lines;
}

// Windows text output ends lines with CR LF. Without the CRs, a test can search for
// "installed=0\n" on both platforms.
std::string plainText(std::string output) {
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    return output;
}

std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

std::string dumpRecordId(const std::string& line) {
    const std::string marker = "Minidump Writing: ";
    const std::size_t at = line.find(marker);
    return at == std::string::npos ? std::string() : line.substr(at + marker.size());
}

// In the script, "sh" is $0 and the report path $1; after the shift, "$@" is exactly `command`,
// with spaces in arguments kept. The tool's exit code becomes the last line, and the rename makes
// the report visible only when complete.
std::string runLinuxTool(const std::vector<std::string>& command, const std::string& report,
                         bool withErrors) {
    // The tool writes to a file that appears whole when it is done: a Wine process can start
    // a Linux program but not wait for it or read its output.
    std::vector<std::string> args{
        shellExecutable(), "-c",
        std::string("report=$1; shift; \"$@\" > \"$report.part\" ") +
            (withErrors ? "2>&1" : "2>/dev/null") +
            "; echo \"exit $?\" >> \"$report.part\"; mv \"$report.part\" \"$report\"",
        "sh", toolPath(report)};
    args.insert(args.end(), command.begin(), command.end());
    std::error_code ignored;
    // A report left from before would end the wait below at once and be read as the new one.
    fs::remove(fs::u8path(report), ignored);
    plinth::test::runChild(args, {}, 120000);
    // Up to 1200 waits of 100 ms, so about 120 seconds on top of the time runChild took.
    for (int wait = 0; wait < 1200 && !plinth::test::pathExists(report); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string output = plinth::test::readFile(report);
    fs::remove(fs::u8path(report), ignored);
    return output;
}

// Reads the first hexadecimal number after "thread_id" in the exception record: "0x1a2b" gives
// 6699. Gives -1 when the record or the number is not found.
long exceptionThread(const std::string& dumpFile) {
    static const std::string dumper =
        std::filesystem::path(PLINTH_STACKWALK).parent_path().string() + "/minidump_dump";
    const std::string output = runLinuxTool({dumper, toolPath(dumpFile)}, dumpFile + ".dump.txt");
    const std::size_t record = output.find("MDException\n");
    if (record == std::string::npos) {
        return -1;
    }
    const std::size_t field = output.find("thread_id", record);
    const std::size_t value = output.find("0x", field);
    return field == std::string::npos || value == std::string::npos
               ? -1
               : std::strtol(output.c_str() + value, nullptr, 16);
}

DumpReading readDump(const std::string& dumpFile) {
    DumpReading reading;
    reading.output = runLinuxTool({PLINTH_STACKWALK, toolPath(dumpFile)}, dumpFile + ".txt");
    reading.reason = valueAfter(reading.output, "Crash reason:");
    reading.address = valueAfter(reading.output, "Crash address:");
    // For an empty or blank value the search gives npos, and the erase then clears the whole
    // string.
    reading.reason.erase(0, reading.reason.find_first_not_of(' '));
    reading.address.erase(0, reading.address.find_first_not_of(' '));
    std::istringstream lines(reading.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 7, "Thread ") == 0) {
            ++reading.threads;
        }
        const std::size_t cpus = line.find(" CPU");
        // In "   8 CPUs" the 8 stands before " CPU", so atoi reads 8. A line with only spaces
        // before "CPU" is passed over, and the first non-zero count is kept.
        if (reading.cpus == 0 && cpus != std::string::npos && line.find_first_not_of(' ') < cpus) {
            reading.cpus = std::atoi(line.c_str() + line.find_first_not_of(' '));
        }
    }
    // "exit 0" is the line that runLinuxTool's script adds. A tool that failed, or a report that
    // never came, leaves `read` false.
    reading.read =
        reading.output.find("\nexit 0\n") != std::string::npos && !reading.reason.empty();
    return reading;
}

} // namespace crash_test
