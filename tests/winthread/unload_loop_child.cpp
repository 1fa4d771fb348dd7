// A host that loads the library at run time, hands a task loop ten tasks of 20 ms each and
// then lets go of the library while the loop is still working. Arguments: the library's
// path, the log file's path, and the mode:
//   unload  releases the loop and unloads the library at once: every task still runs to
//           its end, then the loop stops and goes, and with its worker the library goes;
//           a host thread that called the library before ends only after it has gone;
//   keep    unloads the library but keeps the loop: the tasks run, the library stays
//           loaded (the idle worker holds it), and the process ends with the worker idle;
//   exit    returns from main at once, with the loop still working through many short
//           tasks while the process ends;
//   exit-logging  the same with tasks whose every step fails (each failure is logged) and
//           two host threads logging without a pause: the process ends in mid-record.
// Exit codes: 0 when everything held; the failing step's code otherwise.
#include <plinth/plinth.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using CreateTaskLoop = Plinth::Result (*)(Plinth::ITaskLoop**, std::uint32_t);
using CreateLogger = Plinth::Result (*)(Plinth::ILogger**);

constexpr int kTasks = 10;

std::atomic<int> g_finished{0};

// A host's task: one step of `stepMs`, then done (or, failing, a result the loop logs).
class SleepyTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    SleepyTask(int stepMs, std::int32_t result) : m_stepMs(stepMs), m_result(result) {}
    std::int32_t prepare() override { return 0; }
    std::int32_t process() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_stepMs));
        return m_result;
    }
    std::int32_t finish() override {
        ++g_finished;
        return 0;
    }

private:
    int m_stepMs;
    std::int32_t m_result;
};

#ifdef _WIN32
using Library = HMODULE;

std::wstring widened(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    return wide;
}
Library load(const char* path) {
    return LoadLibraryW(widened(path).c_str());
}
void* symbol(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
bool unload(Library library) {
    return FreeLibrary(library) != 0;
}
bool isLoaded(const char* path) {
    std::string name = path;
    name = name.substr(name.find_last_of("/\\") + 1);
    return GetModuleHandleW(widened(name.c_str()).c_str()) != nullptr;
}
#else
using Library = void*;

Library load(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* symbol(Library library, const char* name) {
    return dlsym(library, name);
}
bool unload(Library library) {
    return dlclose(library) == 0;
}
bool isLoaded(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        dlclose(library);
    }
    return library != nullptr;
}
#endif

// Polls until `done` holds, at most 20 s.
template <class Done> bool waitFor(Done done) {
    for (int wait = 0; wait < 20000; ++wait) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const char* libraryPath = argv[1];
    const std::string mode = argv[3];
    Library library = load(libraryPath);
    if (library == nullptr) {
        return 3;
    }
    const auto createLoop = reinterpret_cast<CreateTaskLoop>(symbol(library, "createTaskLoop"));
    const auto createLog = reinterpret_cast<CreateLogger>(symbol(library, "createLogger"));
    if (createLoop == nullptr || createLog == nullptr) {
        return 4;
    }
    Plinth::ILogger* logger = nullptr;
    createLog(&logger);
    logger->setLevel(Plinth::kLogDebug); // the loop's own records too
    logger->release();

    Plinth::ITaskLoop* loop = nullptr;
    if (createLoop(&loop, Plinth::kPriorityNormal) != Plinth::kResultOk) {
        return 5;
    }
    const bool logging = mode == "exit-logging";
    const bool exiting = mode == "exit" || logging;
    for (int i = 0; i < (exiting ? 100 * kTasks : kTasks); ++i) {
        auto* task =
            logging ? new SleepyTask(0, -1) : new SleepyTask(exiting ? 1 : 20, Plinth::kTaskDone);
        loop->pushTask(task);
        task->release(); // the loop holds it now
    }
    if (logging) {
        for (int t = 0; t < 2; ++t) {
            std::thread([logger, t] {
                for (int n = 0;; ++n) {
                    Plinth::CLogMsgMultibyte(logger, Plinth::kLogError, "Host", __FILE__, __LINE__)
                        << "host thread " << t << " record " << n;
                }
            }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0; // the process ends while every writer is in the middle of its records
    }
    if (exiting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the worker is busy
        return 0; // the process ends while the worker still works
    }
    std::atomic<bool> used{false};
    std::atomic<bool> gone{false};
    std::thread user;
    if (mode == "unload") {
        // What the library left on this thread at its first call must not outlive it.
        user = std::thread([createLog, &used, &gone] {
            Plinth::ILogger* own = nullptr;
            createLog(&own);
            own->release();
            used = true;
            waitFor([&gone] { return gone.load(); });
        });
        if (!waitFor([&used] { return used.load(); })) {
            user.detach();
            return 11;
        }
        loop->release();
    }
    if (!unload(library)) {
        return 6;
    }
    if (!waitFor([] { return g_finished.load() == kTasks; })) {
        std::fprintf(stderr, "%d of %d tasks finished\n", g_finished.load(), kTasks);
        return 7;
    }
    std::printf("finished=%d\n", g_finished.load());
    if (mode == "keep") {
        // The host still holds the loop: its idle worker keeps the library.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return isLoaded(libraryPath) ? 0 : 8;
    }
    if (!waitFor([&] { return !isLoaded(libraryPath); })) {
        std::fprintf(stderr, "the library stayed loaded\n");
        return 9;
    }
    gone = true;
    if (user.joinable()) {
        user.join();
    }
    FILE* file = std::fopen(argv[2], "ab");
    if (file == nullptr) {
        return 10;
    }
    std::fputs("after unload\n", file);
    std::fclose(file);
    return 0;
}
