// Windows: file attributes, directory creation, moving, the tool-help snapshots, the
// run-time library's UTF-16 directory search and the known-folder lookup.
#include "platform/platform.h"

#include <windows.h>

#include <io.h>
#include <tlhelp32.h>

#include <iostream>

namespace plinth::platform {

// Wraps the Win32 and run-time library calls for files, folders and process lookup behind plain
// functions. Most of them turn a failure into false, null or an empty string, while attributes
// come back raw. A directory search hands out its first match when it is opened and the later ones
// through the returned object, which owns the search handle. The roaming folder lookup resolves
// its two system functions by name at run time: one call yields the text, which is copied and then
// released by the other.
static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32W) == 556, "PROCESSENTRY32W layout");
// Checked in 32-bit builds only: with 8-byte pointers the first operand is true and the assertion
// passes whatever the size.
static_assert(sizeof(void*) != 4 || sizeof(MODULEENTRY32W) == 1064, "MODULEENTRY32W layout");

namespace {

// As a 32-bit long this is negative (-2147467259), so a load or lookup failure meets the same
// "below zero" test as a failing HRESULT.
constexpr long kFailStatus = static_cast<long>(0x80004005L); // E_FAIL

// FOLDERID_RoamingAppData
constexpr GUID kRoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

using KnownFolderFunction = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
using MemoryFreeFunction = void(WINAPI*)(LPVOID);

// The function pointer type behind a looked-up address.
template <class F> F functionFrom(FARPROC address) {
    // Nothing checks the signature, so F must match the real function, calling convention
    // included.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address));
}

class WindowsDirectorySearch final : public DirectorySearch {
public:
    explicit WindowsDirectorySearch(intptr_t handle) : m_handle(handle) {}
    ~WindowsDirectorySearch() override { _findclose(m_handle); }
    // A copy would close the same search handle a second time.
    WindowsDirectorySearch(const WindowsDirectorySearch&) = delete;
    WindowsDirectorySearch& operator=(const WindowsDirectorySearch&) = delete;

    // Starts at the second match, since opening the search already consumed the first. The end of
    // the matches and an error both give false and leave name untouched.
    bool next(std::wstring& name) override {
        _wfinddata64i32_t record{};
        if (_wfindnext64i32(m_handle, &record) != 0) {
            return false;
        }
        name = record.name;
        return true;
    }

private:
    intptr_t m_handle;
};

} // namespace

// A negative result means failure. On success the text belongs to the caller, who releases it with
// callMemoryFreeFunction.
long callKnownFolderFunction(const wchar_t* library, const char* function, const GUID& folder,
                             wchar_t** text) {
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        std::wcout << L"Couldn't load dll" << library << L" | err = " << error << std::endl;
        return kFailStatus;
    }
    long status = kFailStatus;
    const FARPROC address = GetProcAddress(module, function);
    if (address == nullptr) {
        const DWORD error = GetLastError();
        std::cout << "GetProcAddress return null | err = " << error << std::endl;
    } else {
        try {
            status = functionFrom<KnownFolderFunction>(address)(folder, 0, nullptr, text);
        } catch (...) {
            const DWORD error = GetLastError();
            std::cout << "Exception(\"SHGetKnownFolderPath\") | err = " << error << std::endl;
            status = kFailStatus;
        }
    }
    FreeLibrary(module);
    return status;
}

void callMemoryFreeFunction(const wchar_t* library, const char* function, void* buffer) {
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        std::wcout << L"Couldn't load dll" << library << L" | err = " << error << std::endl;
        return;
    }
    const FARPROC address = GetProcAddress(module, function);
    if (address == nullptr) {
        const DWORD error = GetLastError();
        std::cout << "GetProcAddress return null | err = " << error << std::endl;
    } else {
        try {
            functionFrom<MemoryFreeFunction>(address)(buffer);
        } catch (...) {
            const DWORD error = GetLastError();
            std::cout << "Exception (\"CoTaskMemFree\") | err = " << error << std::endl;
        }
    }
    FreeLibrary(module);
}

std::wstring lookUpKnownFolder(const wchar_t* shellLibrary, const char* folderFunction,
                               const wchar_t* memoryLibrary, const char* freeFunction) {
    wchar_t* text = nullptr;
    if (callKnownFolderFunction(shellLibrary, folderFunction, kRoamingAppData, &text) < 0) {
        return {};
    }
    // Copied before the release below, which ends the life of text.
    std::wstring folder = text != nullptr ? text : L"";
    callMemoryFreeFunction(memoryLibrary, freeFunction, text);
    return folder;
}

std::wstring getRoamingAppDataFolder() {
    return lookUpKnownFolder(L"shell32.dll", "SHGetKnownFolderPath", L"ole32.dll", "CoTaskMemFree");
}

// A failure shows as INVALID_FILE_ATTRIBUTES (0xFFFFFFFF), which callers must test before looking
// at single bits.
std::uint32_t getFileAttributes(const wchar_t* path) noexcept {
    return GetFileAttributesW(path);
}

// Also false when the folder already exists; missing parent folders are not created.
bool createDirectory(const wchar_t* path) noexcept {
    return CreateDirectoryW(path, nullptr) != 0;
}

// Without MOVEFILE_COPY_ALLOWED, moving a file to another volume fails.
bool moveFileReplacing(const wchar_t* from, const wchar_t* to) noexcept {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool getExecutablePath(std::wstring& path) {
    const DWORD self = GetCurrentProcessId();
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W process{};
    // The tool-help calls fail unless dwSize is set first; the module record below needs the same.
    process.dwSize = sizeof(process);
    if (!Process32FirstW(processes, &process)) {
        CloseHandle(processes);
        return false;
    }
    bool found = false;
    do {
        if (process.th32ProcessID != self) {
            // In a do-while loop, continue jumps to the condition, so Process32NextW still
            // advances.
            continue;
        }
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, self);
        if (modules != INVALID_HANDLE_VALUE) {
            MODULEENTRY32W module{};
            module.dwSize = sizeof(module);
            if (Module32FirstW(modules, &module)) {
                // The first module in a process's snapshot is its executable.
                path = module.szExePath;
                found = true;
            }
            CloseHandle(modules);
        }
    } while (Process32NextW(processes, &process));
    CloseHandle(processes);
    return found;
}

// On success name already holds the first match, so use it before calling next; with no match the
// result is null and name is unchanged.
std::unique_ptr<DirectorySearch> openDirectorySearch(const wchar_t* query, std::wstring& name) {
    _wfinddata64i32_t record{};
    const intptr_t handle = _wfindfirst64i32(query, &record);
    if (handle <= 0) {
        return nullptr;
    }
    name = record.name;
    return std::make_unique<WindowsDirectorySearch>(handle);
}

} // namespace plinth::platform
