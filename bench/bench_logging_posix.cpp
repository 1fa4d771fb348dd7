// The Linux lane's part of the logging benchmarks: the files below a temporary folder with
// plinth's settings in it, POCO's file channel with flush on, the floors: one write(2) per
// record of a ready line of plinth's bytes on an O_APPEND descriptor, with and without the
// size query after it (the fair floor: the file output takes the file's real size after every
// write, as several processes may append to one log), the same with the message builder of the
// logging pattern before it, and the null device put under plinth's file output for the log_nul
// runs.
#include "log_bench.h"

#include <plinth/plinth.h>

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
#include <dirent.h>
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

// ---- write(2): one write of a ready line of plinth's bytes per record, with and without ----
// ---- the size query after it (lseek(2), as the file output takes the file's real size) ----

std::string writePath() {
    return benchFolder() + "/write.log";
}

// The file (or the null device) opened as plinth opens its log.
int floorDescriptor(bool toDevice) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    static const int file = open(writePath().c_str(), kFlags, 0644);
    static const int device = open(nullDevice(), kFlags, 0644);
    return toDevice ? device : file;
}

// With `Builder`, each record also goes through the message builder that the logging
// pattern fixes, made without a logger so that it hands nothing on: the floor of what the
// library itself can take out.
template <bool TakeSize, bool ToDevice, bool Builder = false>
void writeDurable(benchmark::State& state) {
    const int fd = floorDescriptor(ToDevice);
    std::size_t digits = 0;
    std::string line = floorLine(digits);
    CRun run(state, ToDevice ? std::string() : writePath());
    int code = 1000;
    for (auto _ : state) {
        if (Builder) {
            Plinth::CLogMsgMultibyte(nullptr, Plinth::kLogError, "Plinth", kHostFile, kHostLine)
                << kHostText << nextCode(code);
        } else {
            nextCode(code);
        }
        writeFourDigits(&line[digits], code);
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
        if (TakeSize) {
            benchmark::DoNotOptimize(lseek(fd, 0, SEEK_CUR));
        }
    }
    run.check("\r\n");
}

// ---- The null device under plinth's file output ---------------------------------------------

// The file output takes only a plain file at its opening (a FIFO in its place would hold the
// first record), so no setting makes /dev/null its log file. For a log_nul run the descriptor
// it holds becomes a duplicate of one on /dev/null, and its path a link to /dev/null, the file
// kept under another name: the output runs as it does for its file, its write and its size
// query go to the device, and its look for a replaced file finds that device at the path.
struct NullDeviceSwap {
    int logDescriptor = -1;
    int savedFile = -1; // the log file's own open description, for the way back
    off_t size = 0;     // the log file's size before
    std::string path;
    std::string kept;
};
NullDeviceSwap g_swap;

// The descriptor open on the file at `path` (its name in /proc may be stale: the swap moves
// names about).
int descriptorOf(const std::string& path) {
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) {
        return -1;
    }
    DIR* folder = opendir("/proc/self/fd");
    int found = -1;
    for (const dirent* entry; folder != nullptr && found < 0 && (entry = readdir(folder));) {
        const int descriptor = std::atoi(entry->d_name);
        struct stat open {};
        if (entry->d_name[0] != '.' && descriptor != dirfd(folder) &&
            fstat(descriptor, &open) == 0 && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino) {
            found = descriptor;
        }
    }
    if (folder != nullptr) {
        closedir(folder);
    }
    return found;
}

} // namespace

void registerLaneFloors(const std::string& group, bool peers) {
    if (peers) {
        durable((group + "/poco").c_str(), pocoDurable);
    }
    durable((group + "/write").c_str(), writeDurable<false, false>);
    durable((group + "/write_size").c_str(), writeDurable<true, false>);
    if (peers) {
        durable((group + "/builder_write_size").c_str(), writeDurable<true, false, true>);
    }
}

bool swapsNullDeviceIn() {
    return true;
}

bool putNullDeviceUnderLog(benchmark::State& state) {
    NullDeviceSwap& swap = g_swap;
    swap.path = plinthLogPath();
    swap.kept = swap.path + ".file";
    const std::string link = swap.path + ".null";
    unlink(swap.kept.c_str());
    unlink(link.c_str());
    swap.logDescriptor = descriptorOf(swap.path);
    struct stat status {};
    if (swap.logDescriptor < 0 || fstat(swap.logDescriptor, &status) != 0 ||
        ::link(swap.path.c_str(), swap.kept.c_str()) != 0) {
        state.SkipWithError("plinth's log file is not open");
        return false;
    }
    swap.size = status.st_size;
    const int device = open(nullDevice(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    swap.savedFile = fcntl(swap.logDescriptor, F_DUPFD_CLOEXEC, 0);
    if (device < 0 || swap.savedFile < 0 || symlink(nullDevice(), link.c_str()) != 0 ||
        rename(link.c_str(), swap.path.c_str()) != 0 ||
        dup3(device, swap.logDescriptor, O_CLOEXEC) < 0) {
        unlink(link.c_str());
        rename(swap.kept.c_str(), swap.path.c_str());
        if (swap.savedFile >= 0) {
            dup3(swap.savedFile, swap.logDescriptor, O_CLOEXEC);
            close(swap.savedFile);
        }
        if (device >= 0) {
            close(device);
        }
        state.SkipWithError("cannot put the null device under plinth's log file");
        return false;
    }
    close(device);
    return true;
}

void takeNullDeviceFromLog(benchmark::State& state) {
    NullDeviceSwap& swap = g_swap;
    rename(swap.kept.c_str(), swap.path.c_str());
    dup3(swap.savedFile, swap.logDescriptor, O_CLOEXEC);
    close(swap.savedFile);
    struct stat status {};
    if (fstat(swap.logDescriptor, &status) != 0 || status.st_size != swap.size) {
        state.SkipWithError("records reached plinth's log file, not the null device");
    }
}

void registerNullDeviceFloors(const std::string& group) {
    durable((group + "/write").c_str(), writeDurable<false, true>);
    durable((group + "/write_size").c_str(), writeDurable<true, true>);
    durable((group + "/builder_write_size").c_str(), writeDurable<true, true, true>);
}

} // namespace logbench
