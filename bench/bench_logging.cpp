// Durable logging: one record per call, in the file before the call returns, against
// spdlog's rotating file sink flushed on every record, POCO's file channel with flush on,
// and one write(2) per record of a ready line of plinth's bytes (the floor of the work).
// Every record is written the way hosts write theirs: the level check, a builder with the
// module, a long source file path and its line (the location part on) and a short text with
// an integer. Also the logger called directly without a builder, and a dropped record.
// After each run the file must hold exactly one line per record; allocs_per_record is the
// process's allocations over the run divided by its records.
#include <plinth/plinth.h>

#include "allocation_count.h"

#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Hosts build from deep absolute paths, so their __FILE__ is long (far past any string's
// inline buffer). This file's own __FILE__ depends on where it is checked out, so a path of
// a typical host length stands in for it, the same in every run.
constexpr const char* kHostFile = "/home/build/agent-07/work/desktop-suite/modules/engine/"
                                  "source/scheduling/task_processing.cpp";
constexpr int kHostLine = 214;
constexpr const char* kHostText = "Processing Task Error! code ";
// The integer of each record: four digits, a different one each time.
int nextCode(int& code) {
    code = code == 9999 ? 1000 : code + 1;
    return code;
}
void writeFourDigits(char* out, int code) {
    for (int i = 3; i >= 0; --i, code /= 10) {
        out[i] = static_cast<char>('0' + code % 10);
    }
}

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

// One run of one implementation: the file starts empty, so runs do not pile up, and the
// process's allocations are counted from here.
class CRun {
public:
    CRun(benchmark::State& state, std::string path) : m_state(state), m_path(std::move(path)) {
        if (m_state.thread_index() == 0) {
            if (truncate(m_path.c_str(), 0) != 0 && errno != ENOENT) {
                m_state.SkipWithError("cannot empty the log file");
            }
            m_allocations = processAllocations();
        }
    }

    // After the timed loop, which all threads have left: the allocations per record, and
    // the file must hold one whole line per record of every thread, the last one ending in a
    // record's text and `lineEnd`.
    void check(const char* lineEnd) {
        m_state.SetItemsProcessed(m_state.iterations());
        if (m_state.thread_index() != 0) {
            return;
        }
        const double records = static_cast<double>(m_state.iterations()) * m_state.threads();
        m_state.counters["allocs_per_record"] =
            static_cast<double>(processAllocations() - m_allocations) / records;
        std::ifstream file(m_path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
        const std::size_t lines =
            static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
        const std::string ending = std::string("code ####") + lineEnd;
        bool endsWell = content.size() >= ending.size();
        for (std::size_t i = 0; endsWell && i < ending.size(); ++i) {
            const char c = content[content.size() - ending.size() + i];
            endsWell = ending[i] == '#' ? c >= '0' && c <= '9' : c == ending[i];
        }
        if (static_cast<double>(lines) != records || !endsWell) {
            m_state.SkipWithError("the log file does not hold one whole line per record");
        }
    }

private:
    benchmark::State& m_state;
    std::string m_path;
    std::uint64_t m_allocations = 0;
};

// ---- plinth: the logging pattern into the file output ------------------------------------

void preparePlinth() {
    static const bool prepared = [] {
        benchFolder();
        CPtr<Plinth::ILogger> logger;
        createLogger(logger.out());
        logger->setLocationLevel(Plinth::kLogTrace); // every record carries its location
        return true;
    }();
    (void)prepared;
}

void plinthDurable(benchmark::State& state) {
    preparePlinth();
    CRun run(state, plinthLogPath());
    int code = 1000;
    for (auto _ : state) {
        CPtr<Plinth::ILogger> logger;
        if (createLogger(logger.out()) == Plinth::kResultOk &&
            logger->getLevel() >= Plinth::kLogError) {
            Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogError, "Plinth", kHostFile,
                                     kHostLine)
                << kHostText << nextCode(code);
        }
    }
    run.check("\r\n");
}

// The record handed to the logger without a builder: the logger and the file output alone.
void plinthCall(benchmark::State& state) {
    preparePlinth();
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    char text[64];
    const std::size_t prefix = std::strlen(kHostText);
    std::memcpy(text, kHostText, prefix);
    text[prefix + 4] = '\0';
    CRun run(state, plinthLogPath());
    int code = 1000;
    for (auto _ : state) {
        writeFourDigits(text + prefix, nextCode(code));
        logger->logMultibyte(Plinth::kLogError, "Plinth", text, kHostFile, kHostLine);
    }
    run.check("\r\n");
}

void plinthDropped(benchmark::State& state) {
    preparePlinth();
    int code = 1000;
    for (auto _ : state) {
        CPtr<Plinth::ILogger> logger;
        if (createLogger(logger.out()) == Plinth::kResultOk &&
            logger->getLevel() >= Plinth::kLogTrace) {
            Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogTrace, "Plinth", kHostFile,
                                     kHostLine)
                << kHostText << nextCode(code);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- spdlog: rotating_file_sink_mt, flushed on every record -------------------------------

std::string spdlogPath() {
    return benchFolder() + "/spdlog.log";
}

spdlog::logger& spdlogLogger() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        // Rotation past a size no run reaches, as plinth's limit.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(spdlogPath(),
                                                                           std::size_t{1} << 40, 1);
        auto made = std::make_shared<spdlog::logger>("Plinth", std::move(sink));
        made->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%H:%M:%S.%e][%t][%l][%n] in {%g, line %#} %v", spdlog::pattern_time_type::local,
            "\r\n"));
        made->set_level(spdlog::level::info);
        made->flush_on(spdlog::level::trace);
        return made;
    }();
    return *logger;
}

// spdlog's own pattern: its call macro with the source location, the level check inside.
void spdlogDurable(benchmark::State& state) {
    spdlog::logger& logger = spdlogLogger();
    CRun run(state, spdlogPath());
    int code = 1000;
    for (auto _ : state) {
        logger.log(spdlog::source_loc{kHostFile, kHostLine, "process"}, spdlog::level::err,
                   "Processing Task Error! code {}", nextCode(code));
    }
    run.check("\r\n");
}

void spdlogDropped(benchmark::State& state) {
    spdlog::logger& logger = spdlogLogger();
    int code = 1000;
    for (auto _ : state) {
        logger.log(spdlog::source_loc{kHostFile, kHostLine, "process"}, spdlog::level::trace,
                   "Processing Task Error! code {}", nextCode(code));
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- POCO: FileChannel with flush on, through a pattern formatter ------------------------

std::string pocoPath() {
    return benchFolder() + "/poco.log";
}

Poco::Logger& pocoLogger() {
    static Poco::Logger& logger = [&]() -> Poco::Logger& {
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(pocoPath()));
        file->setProperty("flush", "true");
        Poco::AutoPtr<Poco::PatternFormatter> formatter(
            new Poco::PatternFormatter("[%H:%M:%S.%i][%I][%q][%s] in {%U, line %u} %t"));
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

void pocoDurable(benchmark::State& state) {
    Poco::Logger& logger = pocoLogger();
    CRun run(state, pocoPath());
    int code = 1000;
    for (auto _ : state) {
        if (logger.error()) {
            logger.error(kHostText + std::to_string(nextCode(code)), kHostFile, kHostLine);
        }
    }
    run.check("\n");
}

// ---- write(2): one write of a ready line of plinth's bytes per record ---------------------

std::string writePath() {
    return benchFolder() + "/write.log";
}

void writeDurable(benchmark::State& state) {
    static const int fd =
        open(writePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    char id[16];
    std::snprintf(id, sizeof(id), "%04x", static_cast<unsigned>(getIdThread()));
    std::string line = std::string("[09:05:03.47][") + id + "][ERR][Plinth] in {" + kHostFile +
                       ", line " + std::to_string(kHostLine) + "} " + kHostText + "1000\r\n";
    char* digits = &line[line.size() - 6];
    CRun run(state, writePath());
    int code = 1000;
    for (auto _ : state) {
        writeFourDigits(digits, nextCode(code));
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    }
    run.check("\r\n");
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
