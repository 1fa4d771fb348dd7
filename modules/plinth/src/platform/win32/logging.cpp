// Windows: the log file through a handle opened for appending, the banner date from the
// run-time library, and UTF-16 console text: as it is to a console, else UTF-8.
#include "platform/platform.h"

#include "platform/log_append.h"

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
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, as in
    // append mode. Read access only for the byte-range lock of a rotation. Delete sharing lets
    // another process rename the file (rotate it) while this one holds it.
    const HANDLE file = CreateFileW(path, FILE_READ_DATA | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoLogFile : reinterpret_cast<std::intptr_t>(file);
}

std::int64_t logFileSize(std::intptr_t file) noexcept {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size)) {
        return -1;
    }
    return size.QuadPart;
}

std::size_t appendLogFile(std::intptr_t file, const void* data, std::size_t size,
                          std::int64_t& end) noexcept {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes + done, chunk, &written, nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
    end = logFileSize(file);
    return done;
}

void refreshFileSizeCap() noexcept {}

void closeLogFile(std::intptr_t file) noexcept {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool logFileReplaced(std::intptr_t file, const wchar_t* path) noexcept {
    const HANDLE open = reinterpret_cast<HANDLE>(file);
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(open, FileStandardInfo, &standard, sizeof(standard)) &&
        standard.DeletePending) {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION mine{};
    if (path == nullptr || !GetFileInformationByHandle(open, &mine)) {
        return false;
    }
    const HANDLE named = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool read = GetFileInformationByHandle(named, &theirs) != 0;
    CloseHandle(named);
    return read && (theirs.dwVolumeSerialNumber != mine.dwVolumeSerialNumber ||
                    theirs.nFileIndexHigh != mine.nFileIndexHigh ||
                    theirs.nFileIndexLow != mine.nFileIndexLow);
}

namespace {

// The one byte that the rotation lock covers: far past any log file, so that no append of
// another process ever meets it.
OVERLAPPED lockedByte() noexcept {
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFEu;
    where.OffsetHigh = 0x7FFFFFFFu;
    return where;
}

} // namespace

bool lockLogFile(std::intptr_t file) noexcept {
    OVERLAPPED where = lockedByte();
    return LockFileEx(reinterpret_cast<HANDLE>(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) !=
           0;
}

void unlockLogFile(std::intptr_t file) noexcept {
    OVERLAPPED where = lockedByte();
    UnlockFileEx(reinterpret_cast<HANDLE>(file), 0, 1, 0, &where);
}

void localDateText(char (&date)[9]) noexcept {
    _tzset();
    if (_strdate_s(date, sizeof(date)) != 0) {
        lstrcpyA(date, "00/00/00");
    }
}

void writeStandardErrorUtf16(const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    // The handle that std::cerr writes to.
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
    // A pipe or a file: UTF-8 on std::cerr, as on Linux and as the UTF-8 records.
    std::string utf8(length ? utf16ToUtf8(text, length, nullptr, 0) : 0, '\0');
    if (!utf8.empty()) {
        utf16ToUtf8(text, length, &utf8[0], utf8.size());
    }
    std::cerr << utf8 << std::endl;
}

} // namespace plinth::platform
