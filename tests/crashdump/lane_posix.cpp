// Linux: dumps name the signal; the host ends by that signal.
#include "crash_host.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace crash_test {

long systemThreadId() {
    return static_cast<long>(::syscall(SYS_gettid));
}

int processorCount() {
    return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
}

std::string toolPath(const std::string& path) {
    return path;
}

std::string shellExecutable() {
    return "/bin/sh";
}

const char* requestedDumpReason() {
    return "DUMP_REQUESTED";
}

// A null address tells the caller to check only the reason. A pure virtual call shares the abort's
// case because the C++ run-time's handler for it terminates the process through abort.
CrashReading expectedReading(Crash crash) {
    switch (crash) {
    case Crash::NullWrite:
        return {"SIGSEGV", "0x0"};
    case Crash::InLogger:
        return {"SIGSEGV", nullptr};
    case Crash::Abort:
    case Crash::PureVirtual:
        return {"SIGABRT", nullptr};
    }
    return {"", nullptr};
}

bool endedByCrash(const plinth::test::ChildResult& result, Crash crash) {
    // Comparing with a std::string compares the text, not the pointers. The signal follows from
    // the expected reason, so a SIGSEGV crash must give 128 + 11 = 139 and an abort 128 + 6 = 134.
    const int signal = expectedReading(crash).reason == std::string("SIGSEGV") ? SIGSEGV : SIGABRT;
    return result.signalled && result.exitCode == 128 + signal;
}

bool logFolderFollowsDataHome() {
    return true;
}

bool appendsLandWhole() {
    return true;
}

void writeLoggerSettings(const std::string& configHome, std::uint32_t limitKiB) {
    std::string bytes;
    // Writes the limit as eight hex bytes, lowest first: 1024 (0x400) gives
    // 00,04,00,00,00,00,00,00. The upper four are fixed at 0, since shifting a 32-bit value by 32
    // or more is undefined.
    for (int i = 0; i < 8; ++i) {
        static const char digits[] = "0123456789abcdef";
        const unsigned byte = i < 4 ? (limitKiB >> (8 * i)) & 0xFF : 0;
        bytes += i ? "," : "";
        bytes += digits[byte >> 4];
        bytes += digits[byte & 0xF];
    }
    std::filesystem::create_directories(configHome + "/plinth");
    plinth::test::writeFile(configHome + "/plinth/user.reg",
                            "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\r\n"
                            "\"LogFileMaxSize\"=hex(b):" +
                                bytes + "\r\n");
}

// The settings file stays below configHome until that folder is removed.
void removeLoggerSettings(const std::string&) {}

} // namespace crash_test
