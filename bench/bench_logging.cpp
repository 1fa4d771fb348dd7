// Durable logging: one record per call, in the file before the call returns, against
// spdlog's file sink flushed on every record, POCO's file channel with flush on, and one
// write(2) per record of a ready line (the floor of the work). Every implementation writes
// lines of the same length, checked after each run. Also the logger and the file output
// without the message builder, and the cost of a dropped record.
#include <plinth/plinth.h>

#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// The length of every record line in every file, line end included.
constexpr std::size_t kLineLength = 120;
constexpr char kFiller[] = "Processing Task Error! task 17 returned an unexpected code; "
                           "queue depth 4096, retry 3 of 5, next attempt in 250 ms, "
                           "worker state running, last step took 12 ms";

// A temporary folder of this process, removed with everything in it at exit.
struct TemporaryFolder {
    std::string path;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The log folder and settings of this process go below a temporary folder, never the
// user's own. The size limit is raised so that no run rotates: every implementation
// appends to one file.
const std::string& benchFolder() {
    static const TemporaryFolder folder{[] {
        char pattern[] = "/tmp/plinth-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            std::perror("plinth_bench: no temporary folder");
            std::exit(1);
        }
        std::string path = made;
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        mkdir((path + "/plinth").c_str(), 0755);
        std::ofstream settings(path + "/plinth/user.reg", std::ios::binary);
        settings << "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\r\n"
                    "\"LogFileMaxSize\"=hex(b):ff,ff,3f,00,00,00,00,00\r\n";
        return path;
    }()};
    return folder.path;
}

std::string plinthLogPath() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string name = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
    name = name.substr(name.rfind('/') + 1);
    return benchFolder() + "/Lumafold/logs/" + name + ".log";
}

// The text that makes a line of kLineLength bytes after a prefix and line end of `around`.
std::string textFor(std::size_t around) {
    return std::string(kFiller, kLineLength - around);
}

// Before a run: the file starts empty, so runs do not pile up. After it: the last line must
// have the common length.
void startRun(benchmark::State& state, const std::string& path) {
    if (state.thread_index() == 0 && truncate(path.c_str(), 0) != 0 && errno != ENOENT) {
        state.SkipWithError("cannot empty the log file");
    }
}

void checkRun(benchmark::State& state, const std::string& path) {
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() != 0) {
        return;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file.tellg();
    if (size <= 0) {
        state.SkipWithError("the log file is empty");
        return;
    }
    const std::streamoff tail = size < 512 ? size : 512;
    std::string last(static_cast<std::size_t>(tail), '\0');
    file.seekg(size - tail);
    file.read(&last[0], tail);
    const std::size_t end = last.size() - 1;
    // The line after the one line feed before the last, or the whole tail of a one-line file.
    const std::size_t before = end == 0 ? std::string::npos : last.rfind('\n', end - 1);
    const std::size_t length = before == std::string::npos ? last.size() : end - before;
    if (last[end] != '\n' || (before == std::string::npos && tail == 512) ||
        length != kLineLength) {
        state.SkipWithError("the last record line does not have the common length");
    }
}

// ---- plinth: the logging pattern into the file output ------------------------------------

Plinth::ILogger* plinthLogger() {
    static const CPtr<Plinth::ILogger> logger = [] {
        benchFolder();
        CPtr<Plinth::ILogger> made;
        createLogger(made.out());
        return made;
    }();
    return logger.get();
}

std::size_t hexDigits(std::uint32_t value) {
    std::size_t digits = 4;
    while (digits < 8 && (value >> (4 * digits)) != 0) {
        ++digits;
    }
    return digits;
}

void plinthDurable(benchmark::State& state) {
    Plinth::ILogger* logger = plinthLogger();
    const std::string path = plinthLogPath();
    // [hh:mm:ss.cc][id][INF][Plinth] text CR LF
    const std::string text = textFor(13 + 2 + hexDigits(getIdThread()) + 5 + 8 + 1 + 2);
    startRun(state, path);
    for (auto _ : state) {
        if (logger->getLevel() >= Plinth::kLogInfo) {
            Plinth::CLogMsgMultibyte(logger, Plinth::kLogInfo, "Plinth", __FILE__, __LINE__)
                << text;
        }
    }
    checkRun(state, path);
}

// The record handed to the logger without a builder: the logger and the file output alone.
void plinthCall(benchmark::State& state) {
    Plinth::ILogger* logger = plinthLogger();
    const std::string path = plinthLogPath();
    const std::string text = textFor(13 + 2 + hexDigits(getIdThread()) + 5 + 8 + 1 + 2);
    startRun(state, path);
    for (auto _ : state) {
        logger->logMultibyte(Plinth::kLogInfo, "Plinth", text.c_str(), __FILE__, __LINE__);
    }
    checkRun(state, path);
}

void plinthDropped(benchmark::State& state) {
    Plinth::ILogger* logger = plinthLogger();
    const std::string text = textFor(40);
    for (auto _ : state) {
        if (logger->getLevel() >= Plinth::kLogTrace) {
            Plinth::CLogMsgMultibyte(logger, Plinth::kLogTrace, "Plinth", __FILE__, __LINE__)
                << text;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- spdlog: basic_file_sink_mt, flushed on every record ---------------------------------

constexpr const char* kSpdlogPattern = "[%H:%M:%S.%e][%t][%l][%n] %v";

std::string spdlogPath() {
    return benchFolder() + "/spdlog.log";
}

spdlog::logger& spdlogLogger() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlogPath());
        auto made = std::make_shared<spdlog::logger>("Plinth", std::move(sink));
        made->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            kSpdlogPattern, spdlog::pattern_time_type::local, "\r\n"));
        made->set_level(spdlog::level::info);
        made->flush_on(spdlog::level::trace);
        return made;
    }();
    return *logger;
}

// The length of spdlog's line around the text on this thread.
std::size_t spdlogAround() {
    spdlog::pattern_formatter formatter(kSpdlogPattern, spdlog::pattern_time_type::local, "\r\n");
    spdlog::memory_buf_t line;
    formatter.format(spdlog::details::log_msg("Plinth", spdlog::level::info, ""), line);
    return line.size();
}

void spdlogDurable(benchmark::State& state) {
    spdlog::logger& logger = spdlogLogger();
    const std::string path = spdlogPath();
    const std::string text = textFor(spdlogAround());
    startRun(state, path);
    for (auto _ : state) {
        logger.info(text);
    }
    checkRun(state, path);
}

void spdlogDropped(benchmark::State& state) {
    spdlog::logger& logger = spdlogLogger();
    const std::string text = textFor(40);
    for (auto _ : state) {
        logger.trace(text);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- POCO: FileChannel with flush on, through a pattern formatter ------------------------

constexpr const char* kPocoPattern = "[%H:%M:%S.%i][%I][%q][%s] %t";

std::string pocoPath() {
    return benchFolder() + "/poco.log";
}

Poco::Logger& pocoLogger() {
    static Poco::Logger& logger = [&]() -> Poco::Logger& {
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(pocoPath()));
        file->setProperty("flush", "true");
        Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter(kPocoPattern));
        formatter->setProperty("times", "local");
        Poco::AutoPtr<Poco::FormattingChannel> channel(
            new Poco::FormattingChannel(formatter, file));
        Poco::Logger& made = Poco::Logger::get("Plinth");
        made.setChannel(channel);
        made.setLevel(Poco::Message::PRIO_INFORMATION);
        return made;
    }();
    return logger;
}

// The length of POCO's line around the text on this thread (the channel adds a line feed).
std::size_t pocoAround() {
    Poco::PatternFormatter formatter(kPocoPattern);
    std::string line;
    formatter.format(Poco::Message("Plinth", "", Poco::Message::PRIO_INFORMATION), line);
    return line.size() + 1;
}

void pocoDurable(benchmark::State& state) {
    Poco::Logger& logger = pocoLogger();
    const std::string path = pocoPath();
    const std::string text = textFor(pocoAround());
    startRun(state, path);
    for (auto _ : state) {
        logger.information(text);
    }
    checkRun(state, path);
}

// ---- write(2): one write of a ready line per record --------------------------------------

std::string writePath() {
    return benchFolder() + "/write.log";
}

void writeDurable(benchmark::State& state) {
    static const int fd =
        open(writePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string path = writePath();
    const std::string line = "[09:05:03.47][1a2c][INF][Plinth] " + textFor(33 + 2) + "\r\n";
    startRun(state, path);
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    }
    checkRun(state, path);
}

void durable(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Threads(1)->Threads(8)->UseRealTime();
}

const bool g_registered = [] {
    durable("log_durable/plinth", plinthDurable);
    durable("log_durable/spdlog", spdlogDurable);
    durable("log_durable/poco", pocoDurable);
    durable("log_durable/write", writeDurable);
    // The logger's own part: the record handed to it directly, without a message builder.
    durable("log_call/plinth", plinthCall);
    durable("log_call/write", writeDurable);
    benchmark::RegisterBenchmark("log_dropped/plinth", plinthDropped);
    benchmark::RegisterBenchmark("log_dropped/spdlog", spdlogDropped);
    return true;
}();

} // namespace
