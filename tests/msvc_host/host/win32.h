// The few Windows functions and structures the host uses, declared here: there is no
// Windows SDK on this machine (see ../README.md). Layouts as in the SDK for 32-bit code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BOOL = int;
using HANDLE = void*;

// GetStdHandle takes its negative ids through an unsigned parameter, so the cast wraps them: -11
// becomes 0xFFFFFFF5 and -12 becomes 0xFFFFFFF4.
constexpr DWORD kStdOutput = static_cast<DWORD>(-11);
constexpr DWORD kStdError = static_cast<DWORD>(-12);
constexpr DWORD kInfinite = 0xFFFFFFFFu;
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kShareRead = 1;
constexpr DWORD kShareWrite = 2;
constexpr DWORD kShareDelete = 4;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;
// Goes into StartupInfo::flags; without it CreateProcessW does not take input, output and error as
// the child's standard handles.
constexpr DWORD kUseStdHandles = 0x100;
// Not constexpr, because an integer cast to a pointer is no constant expression. CreateFileW and
// FindFirstFileW fail with this value, CreateThread with null, so a null test alone misses a
// failed open.
inline HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(-1);

struct SecurityAttributes {
    DWORD length;
    void* descriptor;
    BOOL inherit;
};

// Set size to sizeof(StartupInfo) before the call, 68 bytes with 4-byte pointers, and zero the
// fields not used.
struct StartupInfo {
    DWORD size;
    wchar_t* reserved;
    wchar_t* desktop;
    wchar_t* title;
    DWORD x, y, xSize, ySize, xChars, yChars, fill, flags;
    WORD showWindow;
    WORD reserved2Size;
    std::uint8_t* reserved2;
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

// After a successful CreateProcessW the caller owns both handles and closes each; the ids need no
// release.
struct ProcessInformation {
    HANDLE process;
    HANDLE thread;
    DWORD processId;
    DWORD threadId;
};

struct SystemTime {
    WORD year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// The three file times are pairs of DWORDs: a 64-bit member would be aligned to 8 and move times
// from offset 4 to 8. The file size is sizeHigh * 2^32 + sizeLow.
struct FindData {
    DWORD attributes;
    DWORD times[6];
    DWORD sizeHigh, sizeLow;
    DWORD reserved0, reserved1;
    wchar_t name[260];
    wchar_t alternate[14];
};

struct Coord {
    std::int16_t x, y;
};

// The window's edges are inclusive: left 0 and right 79 make 80 columns.
struct ScreenBufferInfo {
    Coord size;
    Coord cursor;
    WORD attributes;
    std::int16_t left, top, right, bottom;
    Coord maximum;
};

using ThreadProc = DWORD(__stdcall*)(void*);

extern "C" {
// For 32-bit code, extern "C" with __stdcall puts the bytes of arguments into the linked name,
// here _CloseHandle@4, so a parameter of another size fails to link.
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE);
__declspec(dllimport) BOOL __stdcall CreateDirectoryW(const wchar_t*, SecurityAttributes*);
__declspec(dllimport) HANDLE
    __stdcall CreateFileW(const wchar_t*, DWORD, DWORD, SecurityAttributes*, DWORD, DWORD, HANDLE);
// The second parameter, the command line, must be a writable buffer, since the call may modify it.
__declspec(dllimport) BOOL
    __stdcall CreateProcessW(const wchar_t*, wchar_t*, SecurityAttributes*, SecurityAttributes*,
                             BOOL, DWORD, void*, const wchar_t*, StartupInfo*, ProcessInformation*);
__declspec(dllimport) HANDLE
    __stdcall CreateThread(SecurityAttributes*, std::size_t, ThreadProc, void*, DWORD, DWORD*);
__declspec(dllimport) BOOL __stdcall DeleteFileW(const wchar_t*);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned);
__declspec(dllimport) BOOL __stdcall FindClose(HANDLE);
__declspec(dllimport) HANDLE __stdcall FindFirstFileW(const wchar_t*, FindData*);
// Zero also marks the normal end of the listing. The search handle goes to FindClose, not
// CloseHandle.
__declspec(dllimport) BOOL __stdcall FindNextFileW(HANDLE, FindData*);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) BOOL __stdcall GetConsoleMode(HANDLE, DWORD*);
__declspec(dllimport) BOOL __stdcall GetConsoleScreenBufferInfo(HANDLE, ScreenBufferInfo*);
__declspec(dllimport) DWORD __stdcall GetCurrentProcessId();
__declspec(dllimport) DWORD __stdcall GetCurrentThreadId();
__declspec(dllimport) BOOL __stdcall GetExitCodeProcess(HANDLE, DWORD*);
__declspec(dllimport) DWORD __stdcall GetFileSize(HANDLE, DWORD*);
__declspec(dllimport) void __stdcall GetLocalTime(SystemTime*);
__declspec(dllimport) DWORD __stdcall GetModuleFileNameW(HANDLE, wchar_t*, DWORD);
__declspec(dllimport) HANDLE __stdcall GetProcessHeap();
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD);
__declspec(dllimport) void __stdcall GetSystemTime(SystemTime*);
__declspec(dllimport) DWORD __stdcall GetTempPathW(DWORD, wchar_t*);
__declspec(dllimport) DWORD __stdcall GetThreadId(HANDLE);
// Wraps to 0 after about 49.7 days; an unsigned difference of two readings stays right across one
// wrap.
__declspec(dllimport) DWORD __stdcall GetTickCount();
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE, DWORD, std::size_t);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE, DWORD, void*);
__declspec(dllimport) BOOL __stdcall QueryPerformanceCounter(long long*);
__declspec(dllimport) BOOL __stdcall QueryPerformanceFrequency(long long*);
__declspec(dllimport) BOOL
    __stdcall ReadConsoleOutputCharacterW(HANDLE, wchar_t*, DWORD, Coord, DWORD*);
// On a file, success with a count of 0 means the end was reached.
__declspec(dllimport) BOOL __stdcall ReadFile(HANDLE, void*, DWORD, DWORD*, void*);
__declspec(dllimport) BOOL __stdcall RemoveDirectoryW(const wchar_t*);
__declspec(dllimport) DWORD __stdcall SetFilePointer(HANDLE, long, long*, DWORD);
__declspec(dllimport) void __stdcall Sleep(DWORD);
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE, DWORD);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE, const void*, DWORD, DWORD*, void*);
}

} // namespace win
