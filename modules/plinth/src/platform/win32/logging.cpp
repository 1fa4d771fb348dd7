// Windows: the log file through a handle opened for appending, the banner date from the
// run-time library, and wide console text: UTF-16 to a console, else UTF-8.
#include "platform/platform.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <cwchar>
#include <io.h>
#include <iostream>
#include <string>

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
    const std::size_t length = std::wcslen(text);
    // The handle that the narrow error stream writes to.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
        // A console takes UTF-16 as it is: every character arrives, whatever its code page.
        std::cerr.flush();
        std::size_t done = 0;
        while (done < length) {
            std::size_t chunk = length - done > 8192 ? 8192 : length - done;
            // A pair of surrogates stays in one call.
            if (chunk < length - done && text[done + chunk - 1] >= 0xD800 &&
                text[done + chunk - 1] < 0xDC00) {
                --chunk;
            }
            DWORD written = 0;
            if (!WriteConsoleW(handle, text + done, static_cast<DWORD>(chunk), &written, nullptr) ||
                written == 0) {
                break;
            }
            done += written;
        }
        DWORD written = 0;
        WriteConsoleW(handle, L"\n", 1, &written, nullptr);
        return;
    }
    // A pipe or a file: UTF-8 on the narrow stream, as on Linux and as the narrow records.
    std::string narrow(length ? utf16ToUtf8(text, length, nullptr, 0) : 0, '\0');
    if (!narrow.empty()) {
        utf16ToUtf8(text, length, &narrow[0], narrow.size());
    }
    std::cerr << narrow << std::endl;
}

} // namespace plinth::platform
