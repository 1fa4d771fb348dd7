// Durable logging: one record per call, in the file before the call returns, against
// spdlog's rotating file sink flushed on every record and the lane's floors and other peers
// (bench_logging_posix.cpp, bench_logging_win32.cpp). Every record is written the way hosts
// write theirs: the level check, a builder with the module, a long source file path and its
// line (the location part on) and a short text with an integer. Also the logger called
// directly without a builder, and a dropped record. After each run the file must hold
// exactly one line per record; allocs_per_record is the process's allocations over the run
// divided by its records, where the count sees the library's allocations.
// log_nul: the same logging into the null device, beside spdlog writing to it, in a process
// whose log file is the device, or with the device put under the file output for the run;
// plinth_call there is the logger called directly, as log_call is for the file.
#include "log_bench.h"

#include <plinth/plinth.h>

#include "allocation_count.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace logbench {

int nextCode(int& code) {
    code = code == 9999 ? 1000 : code + 1;
    return code;
}

void writeFourDigits(char* out, int code) {
    for (int i = 3; i >= 0; --i, code /= 10) {
        out[i] = static_cast<char>('0' + code % 10);
    }
}

std::string floorLine(std::size_t& digits) {
    char id[16];
    std::snprintf(id, sizeof(id), "%04x", static_cast<unsigned>(getIdThread()));
    const std::string line = std::string("[09:05:03.47][") + id + "][ERR][Plinth] in {" +
                             kHostFile + ", line " + std::to_string(kHostLine) + "} " + kHostText +
                             "1000\r\n";
    digits = line.size() - 6;
    return line;
}

namespace {

// The other threads of the run that have made their CRun, and the runs whose allocations
// have been counted.
std::atomic<int> g_threadsReady{0};
std::atomic<unsigned> g_runsCounted{0};

} // namespace

CRun::CRun(benchmark::State& state, std::string path)
    : m_state(state), m_path(std::move(path)), m_run(g_runsCounted.load()) {
    // The count runs from when every thread of the run is here to when the first of them is
    // done: what a thread allocates to set itself up (its state, its copy of the path) or to
    // hand in its results is not the records'.
    if (m_state.thread_index() != 0) {
        g_threadsReady.fetch_add(1);
        return;
    }
    if (!m_path.empty() && !emptyFile(m_path)) {
        m_state.SkipWithError("cannot empty the log file");
    }
    while (g_threadsReady.load() != m_state.threads() - 1) {
        std::this_thread::yield();
    }
    g_threadsReady.store(0); // no thread of the next run comes before this one ends
    m_allocations = processAllocations();
}

void CRun::check(const char* lineEnd) {
    if (m_state.thread_index() != 0) {
        while (g_runsCounted.load() == m_run) {
            std::this_thread::yield();
        }
        m_state.SetItemsProcessed(m_state.iterations());
        return;
    }
    // Read before anything here allocates (the state's counters do).
    const std::uint64_t allocations = processAllocations() - m_allocations;
    g_runsCounted.fetch_add(1);
    m_state.SetItemsProcessed(m_state.iterations());
    const double records = static_cast<double>(m_state.iterations()) * m_state.threads();
    if (kCountsLibraryAllocations) {
        m_state.counters["allocs_per_record"] = static_cast<double>(allocations) / records;
    }
    if (m_path.empty()) {
        return;
    }
    std::ifstream file(std::filesystem::u8path(m_path), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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

} // namespace logbench

namespace {

using namespace logbench;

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

void plinthRecords(benchmark::State& state, const std::string& checkedFile) {
    preparePlinth();
    CRun run(state, checkedFile);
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

void plinthDurable(benchmark::State& state) {
    plinthRecords(state, plinthLogPath());
}

// The records of `records` into the null device, which keeps nothing to check.
void toNullDevice(benchmark::State& state, void (*records)(benchmark::State&, const std::string&)) {
    preparePlinth();
    const bool swapped =
        swapsNullDeviceIn() && state.thread_index() == 0 && putNullDeviceUnderLog(state);
    records(state, std::string());
    if (swapped) {
        takeNullDeviceFromLog(state); // every thread has left the timed loop
    }
}

void plinthToNull(benchmark::State& state) {
    toNullDevice(state, plinthRecords);
}

// The record handed to the logger without a builder: the logger and the file output alone.
void plinthCallRecords(benchmark::State& state, const std::string& checkedFile) {
    preparePlinth();
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    char text[64];
    const std::size_t prefix = std::strlen(kHostText);
    std::memcpy(text, kHostText, prefix);
    text[prefix + 4] = '\0';
    CRun run(state, checkedFile);
    int code = 1000;
    for (auto _ : state) {
        writeFourDigits(text + prefix, nextCode(code));
        logger->logMultibyte(Plinth::kLogError, "Plinth", text, kHostFile, kHostLine);
    }
    run.check("\r\n");
}

void plinthCall(benchmark::State& state) {
    plinthCallRecords(state, plinthLogPath());
}

void plinthCallToNull(benchmark::State& state) {
    toNullDevice(state, plinthCallRecords);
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

std::shared_ptr<spdlog::logger> makeSpdlogLogger(const std::string& path) {
    // Rotation past a size no run reaches, as plinth's limit.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        path, std::numeric_limits<std::size_t>::max(), 1);
    auto made = std::make_shared<spdlog::logger>("Plinth", std::move(sink));
    made->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%H:%M:%S.%e][%t][%l][%n] in {%g, line %#} %v", spdlog::pattern_time_type::local, "\r\n"));
    made->set_level(spdlog::level::info);
    made->flush_on(spdlog::level::trace);
    return made;
}

spdlog::logger& spdlogLogger() {
    static const std::shared_ptr<spdlog::logger> logger = makeSpdlogLogger(spdlogPath());
    return *logger;
}

spdlog::logger& spdlogNullLogger() {
    static const std::shared_ptr<spdlog::logger> logger = makeSpdlogLogger(nullDevice());
    return *logger;
}

// spdlog's own pattern: its call macro with the source location, the level check inside.
void spdlogRecords(benchmark::State& state, spdlog::logger& logger, const std::string& file) {
    CRun run(state, file);
    int code = 1000;
    for (auto _ : state) {
        logger.log(spdlog::source_loc{kHostFile, kHostLine, "process"}, spdlog::level::err,
                   "Processing Task Error! code {}", nextCode(code));
    }
    run.check("\r\n");
}

void spdlogDurable(benchmark::State& state) {
    spdlogRecords(state, spdlogLogger(), spdlogPath());
}

void spdlogToNull(benchmark::State& state) {
    spdlogRecords(state, spdlogNullLogger(), std::string());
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

const bool g_registered = [] {
    // Before any benchmark, whichever comes first, makes the logger: its settings are read
    // once.
    benchFolder();
    const auto registerNullDeviceRuns = [] {
        durable("log_nul/plinth", plinthToNull);
        durable("log_nul/spdlog", spdlogToNull);
        durable("log_nul/plinth_call", plinthCallToNull);
    };
    if (logFileIsNullDevice()) {
        registerNullDeviceRuns();
        return true;
    }
    durable("log_durable/plinth", plinthDurable);
    durable("log_durable/spdlog", spdlogDurable);
    registerLaneFloors("log_durable", true);
    // The logger's own part: the record handed to it directly, without a message builder.
    durable("log_call/plinth", plinthCall);
    registerLaneFloors("log_call", false);
    benchmark::RegisterBenchmark("log_dropped/plinth", plinthDropped);
    benchmark::RegisterBenchmark("log_dropped/spdlog", spdlogDropped);
    if (swapsNullDeviceIn()) {
        registerNullDeviceRuns();
        registerNullDeviceFloors("log_nul");
    }
    return true;
}();

} // namespace
