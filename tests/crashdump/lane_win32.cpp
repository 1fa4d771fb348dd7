// win32 under Wine: dumps name the exception, and the host ends with the exception's code
// (an abort with the fail-fast code). The Linux tool is started from the Wine process and
// is given Unix paths.
#include "crash_host.h"

#include <windows.h>

namespace crash_test {

long systemThreadId() {
    return static_cast<long>(GetCurrentThreadId());
}

int processorCount() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return static_cast<int>(system.dwNumberOfProcessors);
}

std::string toolPath(const std::string& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) {
        return path;
    }
    wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, 4096) == 0) {
        return path;
    }
    char* name = unixName(wide);
    if (name == nullptr) {
        return path;
    }
    std::string unix(name);
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
}

std::string shellExecutable() {
    return "Z:/bin/sh";
}

const char* requestedDumpReason() {
    return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
}

CrashReading expectedReading(Crash crash) {
    switch (crash) {
    case Crash::NullWrite:
        return {"EXCEPTION_ACCESS_VIOLATION_WRITE", "0x0"};
    case Crash::InLogger:
        return {"EXCEPTION_ACCESS_VIOLATION_READ", nullptr};
    case Crash::PureVirtual:
        // The static mingw run-time leaves the weak __cxa_pure_virtual unresolved, so the
        // pure slot holds 0 and the call faults there.
        return {"EXCEPTION_ACCESS_VIOLATION_EXEC", "0x0"};
    case Crash::Abort:
        return {"FAST_FAIL_FATAL_APP_EXIT", nullptr};
    }
    return {"", nullptr};
}

bool endedByCrash(const plinth::test::ChildResult& result, Crash crash) {
    const unsigned code = static_cast<unsigned>(result.exitCode);
    return crash == Crash::Abort ? code == 0xC0000409u : code == 0xC0000005u;
}

bool logFolderFollowsDataHome() {
    return false;
}

bool appendsLandWhole() {
    return false;
}

void writeLoggerSettings(const std::string&, std::uint32_t limitKiB) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Corvane\\Logger", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegDeleteValueW(key, L"LogLevel");
    const unsigned long long limit = limitKiB;
    RegSetValueExW(key, L"LogFileMaxSize", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&limit),
                   sizeof(limit));
    RegCloseKey(key);
}

void removeLoggerSettings(const std::string&) {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Corvane");
}

} // namespace crash_test
