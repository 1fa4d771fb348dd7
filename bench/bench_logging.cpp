// One record through the logger and the file output (flushed per record) against one
// write() per record of a line formatted the same way, and the cost of a dropped record.
#include <plinth/plinth.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kText = "Processing Task Error! task 17 returned an unexpected code";

// The log folder of this process goes below a temporary folder, never the user's own.
std::string benchFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/plinth-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made ? made : "/tmp";
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        return path;
    }();
    return folder;
}

void logRecordToFile(benchmark::State& state) {
    benchFolder();
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    for (auto _ : state) {
        logger->logMultibyte(6, "Plinth", kText, __FILE__, __LINE__);
    }
}

void writePerRecord(benchmark::State& state) {
    const std::string path = benchFolder() + "/write-per-record.log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    char line[512];
    for (auto _ : state) {
        const int length =
            std::snprintf(line, sizeof(line), "[%02d:%02d:%02d.%02d][%04x][INF][%s] %s\r\n", 9, 5,
                          3, 47, 0x1a2c, "Plinth", kText);
        benchmark::DoNotOptimize(write(fd, line, static_cast<size_t>(length)));
    }
    close(fd);
    unlink(path.c_str());
}

void droppedRecord(benchmark::State& state) {
    benchFolder();
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    for (auto _ : state) {
        if (logger->getLevel() >= 8) {
            Plinth::CLogMsgMultibyte(logger.get(), 8, "Plinth", __FILE__, __LINE__) << kText;
        }
    }
}

BENCHMARK(logRecordToFile);
BENCHMARK(writePerRecord);
BENCHMARK(droppedRecord);

} // namespace
