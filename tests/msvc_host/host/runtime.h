// The host's own run-time services, in place of Microsoft's C run-time, which is not on this
// machine: output, checks, text, memory, threads and child processes over kernel32.
#pragma once

#include "win32.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace host {

// ---- Output and checks -------------------------------------------------------------------

// A line of text built by insertion; cut at its capacity.
class Text {
public:
    Text& operator<<(const char* text);
    Text& operator<<(const wchar_t* text); // ASCII shown as is, other units as \uXXXX
    Text& operator<<(long long value);
    Text& operator<<(unsigned long long value);
    Text& operator<<(int value) { return *this << static_cast<long long>(value); }
    Text& operator<<(unsigned value) { return *this << static_cast<unsigned long long>(value); }
    Text& operator<<(unsigned long value) {
        return *this << static_cast<unsigned long long>(value);
    }
    Text& hex(unsigned long long value);
    const char* c_str() const { return m_text; }
    std::size_t size() const { return m_size; }

private:
    char m_text[1024] = {};
    std::size_t m_size = 0;
};

void print(const char* text);
void print(const Text& text);
// Prints "ok: what" or "FAILED: what" and counts the result.
bool check(bool ok, const char* what);
bool check(bool ok, const Text& what);
// "N passed, M failed" and the exit code: 0 when nothing failed.
unsigned summary();

// ---- Text --------------------------------------------------------------------------------

std::size_t length(const char* text);
std::size_t length(const wchar_t* text);
bool same(const char* a, const char* b);
bool same(const wchar_t* a, const wchar_t* b);
bool sameUnits(const wchar_t* a, const wchar_t* b, std::size_t count);
bool sameBytes(const void* a, const void* b, std::size_t count);
bool contains(const char* text, const char* part);
bool endsWith(const wchar_t* text, const wchar_t* end);
// Appends `tail` to the zero-terminated `text` in a buffer of `capacity` units.
void appendWide(wchar_t* text, std::size_t capacity, const wchar_t* tail);
// The text of a path as UTF-8, or "" when it does not fit.
struct PathText {
    char text[1024];
};

// ---- Time and threads --------------------------------------------------------------------

// Polls `condition` every few milliseconds for up to `ms`; true once it held.
template <class F> bool waitUntil(F condition, unsigned ms) {
    const win::DWORD start = win::GetTickCount();
    while (!condition()) {
        if (win::GetTickCount() - start > ms) {
            return condition();
        }
        win::Sleep(2);
    }
    return true;
}

// A job for a host thread.
class Job {
public:
    virtual void run() = 0;

protected:
    ~Job() = default;
};
// Starts a host thread that runs `job`; the handle, to be waited for and closed.
win::HANDLE startThread(Job& job);

// Runs `f` on a host thread and waits up to `ms` for it: false when it did not return in
// time (the thread is left behind, and must not touch anything that goes away).
template <class F> bool finishesWithin(unsigned ms, F& f) {
    struct Runner final : Job {
        explicit Runner(F& g) : function(g) {}
        void run() override { function(); }
        F& function;
    };
    Runner* runner = new Runner(f); // leaked when the thread does not return
    win::HANDLE thread = startThread(*runner);
    const bool done = win::WaitForSingleObject(thread, ms) == win::kWaitObject0;
    win::CloseHandle(thread);
    if (done) {
        delete runner;
    }
    return done;
}

// ---- Child processes ---------------------------------------------------------------------

// This program's full path.
void selfPath(wchar_t (&path)[1024]);
// True when this process was started with "--child <mode>".
bool childMode(const wchar_t* mode);
// Runs this program with "--child <mode>", its standard error stream into `errorFile` when
// one is given; waits up to `ms`; the exit code, or 0xFFFFFFFF when it did not end in time.
win::DWORD runChild(const wchar_t* mode, const wchar_t* errorFile, unsigned ms);
// Reads a file, or its last `capacity - 1` bytes, zero-terminated; the count, or -1.
long readFile(const wchar_t* path, char* buffer, std::size_t capacity);

} // namespace host
