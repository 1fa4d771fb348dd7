/*
 * Runs a child process, gathers its standard output and standard error through one pipe and turns
 * its end into a ChildResult, once for Windows and once for POSIX. On Windows a thread drains the
 * pipe while the caller waits on the process; elsewhere one loop polls the pipe until it ends,
 * then the process. In both, the parent closes its own write end after the start, because a pipe
 * reports its end only when no writer is left. If CreateProcess, pipe or fork fails, exitCode
 * stays -1 and output holds a short message.
 */
#include "child_process.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace plinth::test {

// One object for all callers, built at the first call and handed out by reference so that it can
// be filled in.
ChildArguments& childArguments() {
    static ChildArguments arguments;
    return arguments;
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // Without a buffer the call only returns the length. The input length is explicit, so no
    // terminator is counted and n fits the string exactly.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

// Quoting of one argument for the command line, as the C run-time parses it.
std::wstring quote(const std::wstring& arg) {
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known: they are doubled only in front
    // of a quote.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes 1 * 2 + 1 = 3: two for the backslash, one to
            // escape the quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so a trailing run is doubled; otherwise it would escape that
    // quote.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

} // namespace

ChildResult runChild(const std::vector<std::string>& args, const Environment& environment,
                     unsigned timeoutMs) {
    ChildResult result;
    std::wstring commandLine;
    for (const auto& arg : args) {
        if (!commandLine.empty()) {
            commandLine += L' ';
        }
        commandLine += quote(widen(arg));
    }

    // Environment block: the current variables with the overrides applied.
    std::vector<std::wstring> variables;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings, ended by an empty one.
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            variables.emplace_back(p);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : environment) {
        const std::wstring prefix = widen(name) + L"=";
        for (auto it = variables.begin(); it != variables.end();) {
            // Names compare without case, as Windows treats them. The '=' in the prefix keeps PATH
            // from matching PATHEXT.
            if (_wcsnicmp(it->c_str(), prefix.c_str(), prefix.size()) == 0) {
                it = variables.erase(it);
            } else {
                ++it;
            }
        }
        if (!value.empty()) {
            variables.push_back(prefix + widen(value));
        }
    }
    std::wstring block;
    for (const auto& v : variables) {
        block += v;
        block += L'\0';
    }
    // A second null after the last string ends the block.
    block += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    // Both ends were created inheritable, but the child needs only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring mutableLine = commandLine;
    if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &startup, &process)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        result.output = "CreateProcess failed";
        return result;
    }
    CloseHandle(writeEnd);
    // Reading goes on during the wait; a child that filled the pipe would otherwise block until
    // the time limit.
    std::thread reader([&] {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
            result.output.append(chunk, got);
        }
    });
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        result.timedOut = true;
        TerminateProcess(process.hProcess, 255);
        // Termination is asynchronous; the exit code is final only after this wait.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    // An access violation, 0xC0000005, counts as signalled; the 255 of a timeout does not.
    result.signalled = code >= 0xC0000000u;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The thread appends to result.output and uses readEnd, so it must finish before the handle
    // closes and the result returns.
    reader.join();
    CloseHandle(readEnd);
    return result;
}

std::string selfExecutable() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return narrow(std::wstring(path, n));
}

#else

ChildResult runChild(const std::vector<std::string>& args, const Environment& environment,
                     unsigned timeoutMs) {
    ChildResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        result.output = "pipe failed";
        return result;
    }
    std::vector<char*> argv;
    for (const auto& arg : args) {
        // The pointers borrow the strings in args, which outlive the call.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Applied after the fork, so the parent's own environment stays as it was.
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        result.output = "fork failed";
        return result;
    }

    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool open = true;
    int status = 0;
    bool reaped = false;
    while (true) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // From 1.9 s to 3.1 s this gives 2000 - 800 = 1200 ms.
        const long long elapsed =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeoutMs) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (open) {
            pollfd fd{pipeFds[0], POLLIN, 0};
            // The time left is positive here, so poll never gets a negative, endless timeout.
            const int wait = static_cast<int>(std::min<long long>(timeoutMs - elapsed, 100));
            if (poll(&fd, 1, wait) > 0) {
                char chunk[4096];
                const ssize_t got = read(pipeFds[0], chunk, sizeof(chunk));
                if (got > 0) {
                    result.output.append(chunk, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    open = false;
                }
            }
        } else {
            // A child can close its output and run on, so this check must not block past the time
            // limit.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                break;
            }
            usleep(5000);
        }
    }
    close(pipeFds[0]);
    // After a kill the child still has to be collected, which also fills in status.
    if (!reaped) {
        waitpid(pid, &status, 0);
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        // A child killed at the time limit gives 128 + 9 = 137.
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

std::string selfExecutable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink adds no terminator, so the length comes from n.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

#endif

} // namespace plinth::test
