// The win32 lane's part of the logging benchmarks: plinth's log file where the library puts
// it, the peers' files in a temporary folder, the size limit in the registry, and two floors
// on a handle opened as plinth opens its log (append data only): one WriteFile per record of
// a ready line of plinth's bytes, and one WriteFile and one GetFileSizeEx per record, as the
// file output takes the file's real size after each write (several processes may append to
// one log, and the rotation is decided on what the file holds). The second is the fair floor.
#include "log_bench.h"

#include <plinth/plinth.h>

#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace logbench {

namespace {

std::wstring widen(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string narrow(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                        length, nullptr, nullptr);
    return bytes;
}

std::string pathText(Plinth::IPath* path) {
    char text[1024] = {};
    if (path == nullptr || path->getMultibyte(text, sizeof(text)) != Plinth::kResultOk) {
        return std::string();
    }
    return text;
}

constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Corvane\\Logger";
constexpr const wchar_t* kSizeValue = L"LogFileMaxSize";

std::string plinthLogPathNow();

// The size limit raised past anything a run writes for as long as the process runs; the
// value it had before comes back at exit. The temporary folder goes with everything in it,
// and plinth's log file (unless it is the null device) too.
class CBenchProcess {
public:
    CBenchProcess() : m_plinthLog(plinthLogPathNow()) {
        wchar_t temporary[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temporary);
        const std::wstring folder =
            std::wstring(temporary) + L"plinth-bench-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
        m_folder = narrow(folder);

        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        DWORD size = sizeof(m_oldSize);
        m_hadSize = RegQueryValueExW(key, kSizeValue, nullptr, &m_oldType,
                                     reinterpret_cast<BYTE*>(&m_oldSize), &size) == ERROR_SUCCESS;
        m_oldBytes = size;
        const std::uint64_t kibibytes = 0x3fffff; // the 32-bit limit's largest whole KiB count
        RegSetValueExW(key, kSizeValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&kibibytes),
                       sizeof(kibibytes));
        RegCloseKey(key);
    }
    ~CBenchProcess() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(m_folder), ignored);
        if (!m_plinthLog.empty() && !logFileIsNullDevice()) {
            DeleteFileW(widen(m_plinthLog).c_str());
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS) {
            return;
        }
        if (m_hadSize) {
            RegSetValueExW(key, kSizeValue, 0, m_oldType, reinterpret_cast<const BYTE*>(&m_oldSize),
                           m_oldBytes);
        } else {
            RegDeleteValueW(key, kSizeValue);
        }
        RegCloseKey(key);
    }
    CBenchProcess(const CBenchProcess&) = delete;
    CBenchProcess& operator=(const CBenchProcess&) = delete;

    const std::string& folder() const { return m_folder; }

private:
    std::string m_plinthLog;
    std::string m_folder;
    bool m_hadSize = false;
    DWORD m_oldType = REG_NONE;
    std::uint64_t m_oldSize = 0;
    DWORD m_oldBytes = 0;
};

std::string plinthLogPathNow() {
    CPtr<Plinth::IFileSystem> fileSystem;
    createFileSystem(fileSystem.out());
    CPtr<Plinth::IPath> folder;
    CPtr<Plinth::IPath> program;
    CPtr<Plinth::IPath> stem;
    if (!fileSystem || fileSystem->getLogFolder(folder.out()) != Plinth::kResultOk ||
        fileSystem->getExecutablePath(program.out()) != Plinth::kResultOk ||
        program->getStem(stem.out()) != Plinth::kResultOk) {
        return std::string();
    }
    return pathText(folder.get()) + "/" + pathText(stem.get()) + ".log";
}

} // namespace

const std::string& benchFolder() {
    static const CBenchProcess process;
    return process.folder();
}

std::string plinthLogPath() {
    static const std::string path = plinthLogPathNow();
    return path;
}

bool emptyFile(const std::string& path) {
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    const bool emptied = SetEndOfFile(file) != 0;
    CloseHandle(file);
    return emptied;
}

bool logFileIsNullDevice() {
    const HANDLE file = CreateFileW(widen(plinthLogPath()).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool device = GetFileType(file) == FILE_TYPE_CHAR;
    CloseHandle(file);
    return device;
}

const char* nullDevice() {
    return "NUL";
}

namespace {

// ---- WriteFile: one write of a ready line per record, with and without the size after it --

std::string floorPath() {
    return benchFolder() + "/writefile.log";
}

// Closed at exit, before the folder goes: the folder is made first.
struct FloorFile {
    HANDLE handle = CreateFileW(widen(floorPath()).c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ~FloorFile() { CloseHandle(handle); }
};

HANDLE floorFile() {
    static const FloorFile file;
    return file.handle;
}

// Under Wine the writes of an append-only handle are not atomic: two threads' writes at the
// same moment land at the same end and one overwrites the other. So with several threads the
// calls take turns under one lock, as plinth's writes do: a slim reader/writer lock, whose
// waits stay in the process (std::mutex's waits go through kernel objects, under Wine a round
// trip to its server each).
SRWLOCK g_floorTurn = SRWLOCK_INIT;

template <bool TakeSize> void writeFileDurable(benchmark::State& state) {
    const HANDLE file = floorFile();
    std::size_t digits = 0;
    std::string line = floorLine(digits);
    const auto write = [&] {
        DWORD written = 0;
        benchmark::DoNotOptimize(
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
        if (TakeSize) {
            LARGE_INTEGER size{};
            benchmark::DoNotOptimize(GetFileSizeEx(file, &size));
            benchmark::DoNotOptimize(size);
        }
    };
    const bool takeTurns = state.threads() > 1;
    CRun run(state, floorPath());
    int code = 1000;
    for (auto _ : state) {
        writeFourDigits(&line[digits], nextCode(code));
        if (takeTurns) {
            AcquireSRWLockExclusive(&g_floorTurn);
            write();
            ReleaseSRWLockExclusive(&g_floorTurn);
        } else {
            write();
        }
    }
    run.check("\r\n");
}

} // namespace

void registerLaneFloors(const std::string& group, bool) {
    durable((group + "/writefile").c_str(), writeFileDurable<false>);
    durable((group + "/writefile_size").c_str(), writeFileDurable<true>);
}

// The log_nul runs have a process of their own, whose log file is NUL (scripts/bench_win32.sh).
bool swapsNullDeviceIn() {
    return false;
}

bool putNullDeviceUnderLog(benchmark::State&) {
    return false;
}

void takeNullDeviceFromLog(benchmark::State&) {}

void registerNullDeviceFloors(const std::string&) {}

} // namespace logbench
