// Windows: the log file through a handle opened for appending, the banner date from the
// run-time library, and wide console text on the wide error stream.
#include "platform/platform.h"

#include <windows.h>

#include <ctime>
#include <iostream>

namespace plinth::platform {

std::intptr_t openLogFile(const wchar_t* path) noexcept {
    if (path == nullptr || path[0] == 0) {
        return kNoLogFile;
    }
    // FILE_APPEND_DATA alone: every write goes to the end of the file, as in append mode.
    const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoLogFile : reinterpret_cast<std::intptr_t>(file);
}

std::int64_t logFileSize(std::intptr_t file) noexcept {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size)) {
        return -1;
    }
    return size.QuadPart;
}

bool writeLogFile(std::intptr_t file, const void* data, std::size_t size) noexcept {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes, chunk, &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

void closeLogFile(std::intptr_t file) noexcept {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

void localDateText(char (&date)[9]) noexcept {
    _tzset();
    if (_strdate_s(date, sizeof(date)) != 0) {
        lstrcpyA(date, "00/00/00");
    }
}

void writeStandardErrorUnicode(const wchar_t* text) {
    std::wcerr << text;
    // A character the console's code page lacks fails the stream; cleared, the line end and
    // every later record still get through instead of being lost for the rest of the process.
    if (!std::wcerr) {
        std::wcerr.clear();
    }
    std::wcerr << std::endl;
}

} // namespace plinth::platform
