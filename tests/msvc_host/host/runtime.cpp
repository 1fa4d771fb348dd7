// The host's run-time services over kernel32: the entry point, the allocation functions,
// output and checks, text helpers, threads and child processes.
#include "runtime.h"

// Code from Microsoft's compiler names the table of std::type_info in the descriptors of
// thrown types; its run-time keeps one in the static part of its import library, which this
// host does not have. Matching a catch compares names, never this table.
extern "C" const void* const hostTypeInfoTable[4] = {};
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=_hostTypeInfoTable")

int hostMain(); // checks.cpp

// There is no run-time to return to, so the process is ended here, along with threads that are
// still running. Nothing is called before hostMain, so namespace-scope objects in the host need
// constant initialisers, as the two counters below have.
extern "C" void __stdcall hostEntry() {
    win::ExitProcess(static_cast<unsigned>(hostMain()));
}

// Never returns null: when the heap is exhausted the process ends with code 70, so callers need no
// check. A size of 0 becomes 1 byte. The message goes out through print(const char*), which does
// not allocate.
void* operator new(std::size_t size) {
    void* block = win::HeapAlloc(win::GetProcessHeap(), 0, size ? size : 1);
    if (block == nullptr) {
        host::print("FAILED: out of memory\n");
        win::ExitProcess(70);
    }
    return block;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    if (block != nullptr) {
        win::HeapFree(win::GetProcessHeap(), 0, block);
    }
}
void operator delete[](void* block) noexcept {
    operator delete(block);
}
// HeapFree needs only the block, so the sized forms drop the size.
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace host {
namespace {

// Atomic, so that checks made on several threads are all counted.
std::atomic<unsigned> g_passed{0};
std::atomic<unsigned> g_failed{0};

void write(const char* text, std::size_t size) {
    win::DWORD written = 0;
    win::WriteFile(win::GetStdHandle(win::kStdOutput), text, static_cast<win::DWORD>(size),
                   &written, nullptr);
}

} // namespace

// Null adds nothing. Text past 1023 bytes is dropped without notice, including the line end that
// check() adds last.
Text& Text::operator<<(const char* text) {
    for (; text && *text && m_size + 1 < sizeof m_text; ++text) {
        m_text[m_size++] = *text;
    }
    m_text[m_size] = 0;
    return *this;
}

Text& Text::operator<<(const wchar_t* text) {
    for (; text && *text; ++text) {
        if (*text >= 0x20 && *text < 0x7F) {
            const char c[2] = {static_cast<char>(*text), 0};
            *this << c;
        } else {
            *this << "\\u";
            const unsigned unit = static_cast<unsigned>(*text);
            // Takes four bits at a time from the top, so there are always four digits: 0x20AC
            // gives 2, 0, a, c.
            for (int shift = 12; shift >= 0; shift -= 4) {
                const char c[2] = {"0123456789abcdef"[(unit >> shift) & 15], 0};
                *this << c;
            }
        }
    }
    return *this;
}

Text& Text::operator<<(long long value) {
    if (value < 0) {
        *this << "-";
        // Negates in unsigned arithmetic, because the smallest long long has no positive
        // counterpart and negating it directly would overflow.
        return *this << (0ull - static_cast<unsigned long long>(value));
    }
    return *this << static_cast<unsigned long long>(value);
}

Text& Text::operator<<(unsigned long long value) {
    char digits[24];
    int count = 0;
    // Runs at least once, so 0 prints as "0". Digits come out last first (42 gives '2', '4') and
    // are reversed below. The largest value has 20 digits, which fits in 24 with the zero.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[24];
    for (int i = 0; i < count; ++i) {
        text[i] = digits[count - 1 - i];
    }
    text[count] = 0;
    return *this << text;
}

// Writes no leading zeros: 255 gives 0xff and 0 gives 0x0.
Text& Text::hex(unsigned long long value) {
    char text[20];
    int count = 0;
    do {
        text[count++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    *this << "0x";
    while (count > 0) {
        const char c[2] = {text[--count], 0};
        *this << c;
    }
    return *this;
}

void print(const char* text) {
    write(text, length(text));
}

void print(const Text& text) {
    write(text.c_str(), text.size());
}

// Hands `ok` back so that a caller can stop when later steps depend on it, as checkConsole does.
// The line is built first and goes out in one write.
bool check(bool ok, const char* what) {
    Text line;
    line << (ok ? "ok: " : "FAILED: ") << what << "\n";
    print(line);
    ++(ok ? g_passed : g_failed);
    return ok;
}

bool check(bool ok, const Text& what) {
    return check(ok, what.c_str());
}

unsigned summary() {
    Text line;
    line << g_passed.load() << " passed, " << g_failed.load() << " failed\n";
    print(line);
    return g_failed.load() == 0 ? 0 : 1;
}

std::size_t length(const char* text) {
    std::size_t count = 0;
    while (text && text[count]) {
        ++count;
    }
    return count;
}

std::size_t length(const wchar_t* text) {
    std::size_t count = 0;
    while (text && text[count]) {
        ++count;
    }
    return count;
}

// Null has length 0, so it equals an empty text, and the comparison of 0 bytes does not touch
// either pointer.
bool same(const char* a, const char* b) {
    const std::size_t n = length(a);
    return n == length(b) && sameBytes(a, b, n);
}

bool same(const wchar_t* a, const wchar_t* b) {
    const std::size_t n = length(a);
    return n == length(b) && sameUnits(a, b, n);
}

bool sameUnits(const wchar_t* a, const wchar_t* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool sameBytes(const void* a, const void* b, std::size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < count; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

bool contains(const char* text, const char* part) {
    const std::size_t n = length(text);
    const std::size_t m = length(part);
    // Written as i + m <= n because n - m would wrap around when `part` is longer than `text`. An
    // empty `part` is found in any text.
    for (std::size_t i = 0; i + m <= n; ++i) {
        if (sameBytes(text + i, part, m)) {
            return true;
        }
    }
    return false;
}

bool endsWith(const wchar_t* text, const wchar_t* end) {
    const std::size_t n = length(text);
    const std::size_t m = length(end);
    // The length test must come first: n - m is unsigned and would point far outside the text if
    // `end` were longer.
    return m <= n && sameUnits(text + n - m, end, m);
}

// Cuts the tail without notice when the buffer is full. `text` must already be terminated within
// `capacity`, since the append starts at its zero.
void appendWide(wchar_t* text, std::size_t capacity, const wchar_t* tail) {
    std::size_t n = length(text);
    for (; tail && *tail && n + 1 < capacity; ++tail) {
        text[n++] = *tail;
    }
    text[n] = 0;
}

namespace {

win::DWORD __stdcall threadMain(void* job) {
    static_cast<Job*>(job)->run();
    return 0;
}

} // namespace

// The thread gets the job's address, so the job must live until run() returns; finishesWithin
// keeps its runner on the heap for that reason.
win::HANDLE startThread(Job& job) {
    return win::CreateThread(nullptr, 0, &threadMain, &job, 0, nullptr);
}

void selfPath(wchar_t (&path)[1024]) {
    path[0] = 0;
    win::GetModuleFileNameW(nullptr, path, 1024);
}

// Compares the end of the raw command line and parses no arguments, so the mode has to come last,
// where runChild puts it.
bool childMode(const wchar_t* mode) {
    wchar_t wanted[64] = L"--child ";
    appendWide(wanted, 64, mode);
    const wchar_t* line = win::GetCommandLineW();
    const std::size_t n = length(line);
    const std::size_t m = length(wanted);
    return m <= n && sameUnits(line + n - m, wanted, m);
}

win::DWORD runChild(const wchar_t* mode, const wchar_t* errorFile, unsigned ms) {
    wchar_t exe[1024];
    selfPath(exe);
    // The quotes keep a path with spaces in one piece. The line is a writable array because
    // CreateProcessW may modify it.
    wchar_t line[1200] = L"\"";
    appendWide(line, 1200, exe);
    appendWide(line, 1200, L"\" --child ");
    appendWide(line, 1200, mode);

    win::StartupInfo startup{};
    startup.size = sizeof startup;
    win::HANDLE error = nullptr;
    if (errorFile != nullptr) {
        // The 1 makes the handle inheritable; without it the child could not write to the file,
        // even with handle inheritance on below.
        win::SecurityAttributes inheritable{sizeof(win::SecurityAttributes), nullptr, 1};
        error = win::CreateFileW(errorFile, win::kGenericWrite, win::kShareRead, &inheritable,
                                 win::kCreateAlways, 0, nullptr);
        if (error == win::kInvalidHandle) {
            // Three codes tell the failures apart: 0xFFFFFFFE when the error file can't be opened,
            // 0xFFFFFFFD when the child does not start, 0xFFFFFFFF when it does not end in time.
            return 0xFFFFFFFEu;
        }
        // This flag makes the child take all three streams from `startup`, so input and output
        // must be filled in as well.
        startup.flags = win::kUseStdHandles;
        startup.input = win::GetStdHandle(static_cast<win::DWORD>(-10));
        startup.output = win::GetStdHandle(win::kStdOutput);
        startup.error = error;
    }
    win::ProcessInformation process{};
    const bool started = win::CreateProcessW(exe, line, nullptr, nullptr, errorFile != nullptr, 0,
                                             nullptr, nullptr, &startup, &process) != 0;
    // The child has its own inherited handle by now, so this one can go, whether or not the start
    // succeeded.
    if (error != nullptr) {
        win::CloseHandle(error);
    }
    if (!started) {
        return 0xFFFFFFFDu;
    }
    win::DWORD code = 0xFFFFFFFFu;
    // On a timeout the child is not ended; only the wait for it stops.
    if (win::WaitForSingleObject(process.process, ms) == win::kWaitObject0) {
        win::GetExitCodeProcess(process.process, &code);
    }
    win::CloseHandle(process.thread);
    win::CloseHandle(process.process);
    return code;
}

long readFile(const wchar_t* path, char* buffer, std::size_t capacity) {
    win::HANDLE file = win::CreateFileW(path, win::kGenericRead,
                                        win::kShareRead | win::kShareWrite | win::kShareDelete,
                                        nullptr, win::kOpenExisting, 0, nullptr);
    if (file == win::kInvalidHandle) {
        return -1;
    }
    // The end of a long file: the log keeps earlier runs.
    const win::DWORD size = win::GetFileSize(file, nullptr);
    // Skips to the last capacity - 1 bytes: with 1048576 for the buffer, a file of 3000000 bytes
    // is read from offset 1951425. 0xFFFFFFFF is GetFileSize's failure value, and reading then
    // starts at the beginning.
    if (size != 0xFFFFFFFFu && size > capacity - 1) {
        win::SetFilePointer(file, static_cast<long>(size - (capacity - 1)), nullptr, 0);
    }
    std::size_t done = 0;
    win::DWORD got = 0;
    // ReadFile may deliver less than asked, so it is called until the buffer is full or it returns
    // 0 bytes, the end of the file. One byte stays free for the zero.
    while (done + 1 < capacity &&
           win::ReadFile(file, buffer + done, static_cast<win::DWORD>(capacity - 1 - done), &got,
                         nullptr) &&
           got != 0) {
        done += got;
    }
    buffer[done] = 0;
    win::CloseHandle(file);
    return static_cast<long>(done);
}

} // namespace host
