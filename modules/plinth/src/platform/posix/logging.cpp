// Linux: the log file through a descriptor opened with O_APPEND, the banner date, and wide
// console text as UTF-8 on the narrow error stream.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plinth::platform {
namespace {

std::size_t wideLength(const wchar_t* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

} // namespace

std::intptr_t openLogFile(const wchar_t* path) noexcept {
    const std::size_t length = wideLength(path);
    if (length == 0) {
        return kNoLogFile;
    }
    // Paths reach here from a 1024-unit buffer: at most three bytes per unit.
    char narrow[4 * 1024];
    const std::size_t needed = utf16ToUtf8(path, length, nullptr, 0);
    if (needed == 0 || needed >= sizeof(narrow)) {
        return kNoLogFile;
    }
    utf16ToUtf8(path, length, narrow, needed);
    narrow[needed] = '\0';
    // Without blocking: a FIFO in the file's place would hold the first record until some
    // reader came. Only a plain file is taken.
    int fd;
    do {
        fd = ::open(narrow, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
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

bool writeLogFile(std::intptr_t file, const void* data, std::size_t size) noexcept {
    const int descriptor = static_cast<int>(file);
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(descriptor, bytes + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A full disk or a file size cap may take the first part of a line: cut it off
            // again, so the file holds whole lines only. Another process appending in this
            // very moment is not guarded against.
            struct stat status {};
            if (done != 0 && ::fstat(descriptor, &status) == 0 &&
                static_cast<std::uint64_t>(status.st_size) >= done) {
                while (::ftruncate(descriptor, status.st_size - static_cast<off_t>(done)) != 0 &&
                       errno == EINTR) {
                }
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void closeLogFile(std::intptr_t file) noexcept {
    ::close(static_cast<int>(file));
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

void writeStandardErrorUnicode(const wchar_t* text) {
    const std::size_t length = wideLength(text);
    std::string narrow(length ? utf16ToUtf8(text, length, nullptr, 0) : 0, '\0');
    if (!narrow.empty()) {
        utf16ToUtf8(text, length, &narrow[0], narrow.size());
    }
    std::cerr << narrow << std::endl;
}

} // namespace plinth::platform
