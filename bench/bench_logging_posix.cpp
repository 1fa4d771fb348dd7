// The Linux lane's part of the logging benchmarks: the files below a temporary folder with
// plinth's settings in it, POCO's file channel with flush on, and the floor: one write(2) per
// record of a ready line of plinth's bytes on an O_APPEND descriptor.
#include "log_bench.h"

#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace logbench {

namespace {

// A temporary folder of this process, removed with everything in it at exit.
struct TemporaryFolder {
    std::string path;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

// The log folder and settings of this process go below a temporary folder, never the
// user's own.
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

bool emptyFile(const std::string& path) {
    return truncate(path.c_str(), 0) == 0 || errno == ENOENT;
}

bool logFileIsNullDevice() {
    return false;
}

const char* nullDevice() {
    return "/dev/null";
}

namespace {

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
    std::size_t digits = 0;
    std::string line = floorLine(digits);
    CRun run(state, writePath());
    int code = 1000;
    for (auto _ : state) {
        writeFourDigits(&line[digits], nextCode(code));
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    }
    run.check("\r\n");
}

} // namespace

void registerLaneFloors(const std::string& group, bool peers) {
    if (peers) {
        durable((group + "/poco").c_str(), pocoDurable);
    }
    durable((group + "/write").c_str(), writeDurable);
}

} // namespace logbench
