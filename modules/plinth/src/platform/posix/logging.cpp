// Linux: the log file through a descriptor opened with O_APPEND (kept below the file size
// cap), the banner date, and UTF-16 console text as UTF-8 on std::cerr.
#include "platform/platform.h"

#include "platform/log_append.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinth::platform {
namespace {

std::size_t utf16Length(const wchar_t* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

} // namespace

namespace {

// The path in UTF-8, terminated; false when it cannot be converted.
bool utf8Path(const wchar_t* path, char (&utf8)[4 * 1024]) noexcept {
    const std::size_t length = utf16Length(path);
    if (length == 0) {
        return false;
    }
    // Paths reach here from a 1024-unit buffer: at most three bytes per unit.
    const std::size_t needed = utf16ToUtf8(path, length, nullptr, 0);
    if (needed == 0 || needed >= sizeof(utf8)) {
        return false;
    }
    utf16ToUtf8(path, length, utf8, needed);
    utf8[needed] = '\0';
    return true;
}

constexpr std::uint64_t kNoCap = UINT64_MAX;

// RLIMIT_FSIZE as last read: a write that begins at it raises SIGXFSZ, whose default action
// ends the process, so the appends keep below it instead (the host's signal handling is
// its own). Read at each opening and now and then, not per record: getrlimit is a system call.
std::atomic<std::uint64_t> g_sizeCap{kNoCap};

std::uint64_t readSizeCap() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kNoCap;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

ssize_t firstWrite(int descriptor, const char* bytes, std::size_t size) noexcept {
    return size == 0 ? 0 : ::write(descriptor, bytes, size);
}

// Writes until all is written, a write fails, or `stopAtShortWrite` and one came short;
// `written` is what the first write gave.
std::size_t writeAll(int descriptor, const char* bytes, std::size_t size, bool stopAtShortWrite,
                     ssize_t written) noexcept {
    std::size_t done = 0;
    for (;;) {
        if (written < 0 && errno == EINTR) {
            written = ::write(descriptor, bytes + done, size - done);
            continue;
        }
        if (written <= 0) {
            break; // a full disk, the cap, or an I/O error
        }
        done += static_cast<std::size_t>(written);
        if (done == size) {
            break;
        }
        if (stopAtShortWrite || (g_sizeCap = readSizeCap()) != kNoCap) {
            // A short write comes from a full disk or from a cap: one set since the last
            // reading would make the next write, which begins at it, raise the signal.
            break;
        }
        written = ::write(descriptor, bytes + done, size - done);
    }
    return done;
}

// Under a cap: only a text that fits below it, with SIGXFSZ held back meanwhile, since
// another process may append between the size check and the write. A signal that this
// write raised is taken off again; one that was pending before is left to the host.
std::size_t appendUnderCap(int descriptor, const char* bytes, std::size_t size,
                           std::uint64_t cap) noexcept {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || static_cast<std::uint64_t>(status.st_size) >= cap ||
        size > cap - static_cast<std::uint64_t>(status.st_size)) {
        return 0;
    }
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, SIGXFSZ);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signal, &previous);
    sigset_t pending;
    const bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    const std::size_t done =
        writeAll(descriptor, bytes, size, true, firstWrite(descriptor, bytes, size));
    if (!pendingBefore && done < size) {
        const timespec now{0, 0};
        while (sigtimedwait(&signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done;
}

} // namespace

std::intptr_t openLogFile(const wchar_t* path) noexcept {
    char utf8[4 * 1024];
    if (path == nullptr || !utf8Path(path, utf8)) {
        return kNoLogFile;
    }
    // Without blocking: a FIFO in the file's place would hold the first record until some
    // reader came. Only a plain file is taken.
    int fd;
    do {
        fd = ::open(utf8, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return kNoLogFile;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return kNoLogFile;
    }
    return fd;
}

std::int64_t logFileSize(std::intptr_t file) noexcept {
    struct stat status {};
    if (::fstat(static_cast<int>(file), &status) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

bool hasFileSizeCap() noexcept {
    return g_sizeCap.load(std::memory_order_relaxed) != kNoCap;
}

std::size_t appendBelowFileSizeCap(int descriptor, const char* bytes, std::size_t size) noexcept {
    const std::uint64_t cap = g_sizeCap.load(std::memory_order_relaxed);
    return cap == kNoCap
               ? writeAll(descriptor, bytes, size, false, firstWrite(descriptor, bytes, size))
               : appendUnderCap(descriptor, bytes, size, cap);
}

std::size_t finishAppend(int descriptor, const char* bytes, std::size_t size,
                         ssize_t written) noexcept {
    return writeAll(descriptor, bytes, size, false, written);
}

void refreshFileSizeCap() noexcept {
    g_sizeCap.store(readSizeCap(), std::memory_order_relaxed);
}

void closeLogFile(std::intptr_t file) noexcept {
    ::close(static_cast<int>(file));
}

bool logFileReplaced(std::intptr_t file, const wchar_t* path) noexcept {
    struct stat open {};
    if (::fstat(static_cast<int>(file), &open) != 0) {
        return false;
    }
    if (open.st_nlink == 0) {
        return true;
    }
    char utf8[4 * 1024];
    if (path == nullptr || !utf8Path(path, utf8)) {
        return false;
    }
    struct stat named {};
    if (::stat(utf8, &named) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    return named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

bool lockLogFile(std::intptr_t file) noexcept {
    int result;
    do {
        result = ::flock(static_cast<int>(file), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void unlockLogFile(std::intptr_t file) noexcept {
    ::flock(static_cast<int>(file), LOCK_UN);
}

void localDateText(char (&date)[9]) noexcept {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    if (::localtime_r(&now, &fields) == nullptr ||
        std::strftime(date, sizeof(date), "%m/%d/%y", &fields) != 8) {
        std::snprintf(date, sizeof(date), "00/00/00");
    }
}

void writeStandardErrorUtf16(const wchar_t* text) {
    const std::size_t length = utf16Length(text);
    std::string utf8(length ? utf16ToUtf8(text, length, nullptr, 0) : 0, '\0');
    if (!utf8.empty()) {
        utf16ToUtf8(text, length, &utf8[0], utf8.size());
    }
    std::cerr << utf8 << std::endl;
}

} // namespace plinth::platform
