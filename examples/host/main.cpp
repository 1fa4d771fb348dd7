// Example host: uses plinth the way an application does.
//   plinth_example_host            converts texts, logs, runs tasks on a loop, installs the
//                                  crash handler
//   plinth_example_host --dump     ... and writes a minidump on request
//   plinth_example_host --crash    ... and then crashes for real (a null-pointer write)
#include <plinth/plinth.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kLevelInfo = 6;

std::string narrowOf(Plinth::IPath* path) {
    char text[1024] = {};
    if (path == nullptr || path->getMultibyte(text, sizeof(text)) != Plinth::kResultOk) {
        return "(unknown)";
    }
    return text;
}

void convertTexts() {
    std::printf("Text conversion:\n");
    const char* texts[] = {"plain ASCII", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80",
                           "bad \xc3 byte"};
    for (const char* text : texts) {
        wchar_t wide[64];
        const int units = convertMultibyteToUnicode(text, wide, 64);
        char back[64];
        const int bytes = convertUnicodeToMultibyte(wide, back, 64);
        std::printf("  \"%s\": %d UTF-16 units, %d UTF-8 bytes back: \"%s\"\n", text, units, bytes,
                    back);
    }
}

// A cooperative task: a few steps of work, one step per pass of the loop.
class CountdownTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    CountdownTask(int id, int steps, std::atomic<int>& finished)
        : m_id(id), m_steps(steps), m_finished(finished) {}
    std::int32_t prepare() override { return 0; }
    std::int32_t process() override {
        return --m_steps > 0 ? Plinth::kTaskAgain : Plinth::kTaskDone;
    }
    std::int32_t finish() override {
        CPtr<Plinth::ILogger> logger;
        if (createLogger(logger.out()) == Plinth::kResultOk && logger->getLevel() >= kLevelInfo) {
            Plinth::CLogMsgMultibyte(logger.get(), kLevelInfo, "Example", __FILE__, __LINE__)
                << "task " << m_id << " finished";
        }
        ++m_finished;
        return 0;
    }

private:
    int m_id;
    int m_steps;
    std::atomic<int>& m_finished;
};

void runTasks() {
    CPtr<Plinth::ITaskLoop> loop;
    CPtr<Plinth::ITimer> timer;
    if (createTaskLoop(loop.out(), 0) != Plinth::kResultOk ||
        createTimer(timer.out()) != Plinth::kResultOk) {
        std::printf("Task loop: could not be created\n");
        return;
    }
    std::atomic<int> finished{0};
    const int taskCount = 4;
    timer->start();
    for (int i = 0; i < taskCount; ++i) {
        CPtr<Plinth::ITask> task;
        task.adopt(new CountdownTask(i, 1000 * (i + 1), finished)); // the creation reference
        loop->pushTask(task.get());                                 // the loop takes its own
    }
    while (finished < taskCount) {
        loop->waitIdle();
        sleepThread(1);
    }
    const std::uint32_t elapsed = timer->stop();
    std::printf("Task loop: %d cooperative tasks (10000 steps in all) took %u ms\n", taskCount,
                static_cast<unsigned>(elapsed));
    loop->stop();
    CPtr<Plinth::IThread> worker;
    if (loop->getThread(worker.out()) == Plinth::kResultOk) {
        worker->join();
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool writeDump = argc > 1 && std::strcmp(argv[1], "--dump") == 0;
    const bool crash = argc > 1 && std::strcmp(argv[1], "--crash") == 0;

    convertTexts();

    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    Plinth::CLogMsgMultibyte(logger.get(), kLevelInfo, "Example", __FILE__, __LINE__)
        << "example host started, thread " << getIdThread();
    Plinth::CLogMsgUnicode(logger.get(), kLevelInfo, "Example", __FILE__, __LINE__)
        << L"wide record: caf\u00e9 \u20ac";

    CPtr<Plinth::IFileSystem> fileSystem;
    CPtr<Plinth::IPath> logFolder;
    CPtr<Plinth::IPath> executable;
    CPtr<Plinth::IPath> stem;
    if (createFileSystem(fileSystem.out()) == Plinth::kResultOk &&
        fileSystem->getLogFolder(logFolder.out()) == Plinth::kResultOk &&
        fileSystem->getExecutablePath(executable.out()) == Plinth::kResultOk &&
        executable->getStem(stem.out()) == Plinth::kResultOk) {
        std::printf("Log file: %s/%s.log\n", narrowOf(logFolder.get()).c_str(),
                    narrowOf(stem.get()).c_str());
    }

    runTasks();

    CPtr<Plinth::ICrashHandler> crashHandler;
    if (createCrashHandler(crashHandler.out()) == Plinth::kResultOk) {
        std::printf("Crash handler installed; dumps go to %s/viz/%s\n",
                    narrowOf(logFolder.get()).c_str(), narrowOf(stem.get()).c_str());
        if (writeDump) {
            std::printf("Dump written on request: %s\n",
                        crashHandler->writeDump() == Plinth::kResultOk ? "yes" : "no");
        }
        if (crash) {
            std::printf("Crashing now (null-pointer write)\n");
            std::fflush(stdout);
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
    }
    return 0;
}
