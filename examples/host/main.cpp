// Example host: uses plinth the way an application does, one small function per family.
//   plinth_example_host            installs the crash handler, logs, converts texts, runs
//                                  tasks on a loop, keeps values in a dictionary, lists the
//                                  log folder and prints the last records of the log file
//   plinth_example_host --console  ... with the records on the standard error stream instead
//   plinth_example_host --dump     ... and writes a minidump on request
//   plinth_example_host --crash    ... and then crashes for real (a null-pointer write)
#include <plinth/plinth.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char* const kModule = "Example";

// A path's text as UTF-8.
std::string textOf(Plinth::IPath* path) {
    char text[1024] = {};
    if (path == nullptr || path->getMultibyte(text, sizeof(text)) != Plinth::kResultOk) {
        return "(unknown)";
    }
    return text;
}

CPtr<Plinth::IPath> pathOf(const char* text) {
    CPtr<Plinth::IPath> path;
    createPathMultibyte(text, path.out());
    return path;
}

// ---- Crash handler ----------------------------------------------------------------------

// Installed first, so that everything after it is covered.
CPtr<Plinth::ICrashHandler> installCrashHandler() {
    CPtr<Plinth::ICrashHandler> handler;
    const bool installed = createCrashHandler(handler.out()) == Plinth::kResultOk;
    std::printf("Crash handler: %s\n", installed ? "installed" : "could not be installed");
    return handler;
}

void crashNow() {
    std::printf("Crashing now (null-pointer write)\n");
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// ---- Logging ----------------------------------------------------------------------------

// The process-wide logger; with `console` its records go to the standard error stream
// instead of the log file.
CPtr<Plinth::ILogger> startLogger(bool console) {
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out()); // the first call opens the log file
    CPtr<Plinth::ILogOut> output;
    if (console && createLogOut(Plinth::kLogOutConsole, output.out()) == Plinth::kResultOk) {
        logger->setLogOut(output.get());
    }
    return logger;
}

// Records at several levels through both builders. The level test first: a record that
// would be dropped then costs one call.
void logRecords(Plinth::ILogger* logger) {
    if (logger->getLevel() >= Plinth::kLogInfo) {
        Plinth::CLogMsgMultibyte(logger, Plinth::kLogInfo, kModule, __FILE__, __LINE__)
            << "example host started on thread " << getIdThread();
    }
    if (logger->getLevel() >= Plinth::kLogWarning) {
        Plinth::CLogMsgUnicode(logger, Plinth::kLogWarning, kModule, __FILE__, __LINE__)
            << L"a wide record: caf\u00e9 costs \u20ac" << 3;
    }
    // At or below the location level (2 by default) a record carries its file and line.
    if (logger->getLevel() >= Plinth::kLogCritical) {
        Plinth::CLogMsgMultibyte(logger, Plinth::kLogCritical, kModule, __FILE__, __LINE__)
            << "a critical record, with its location";
    }
    // Above the logger's level (7 by default): dropped.
    Plinth::CLogMsgMultibyte(logger, Plinth::kLogTrace, kModule, __FILE__, __LINE__)
        << "a trace record nobody sees";
    std::printf("Logger: level %d, records logged at INF, WRN and CRT\n", logger->getLevel());
}

// ---- Text conversion --------------------------------------------------------------------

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

// ---- Tasks on a loop, timed -------------------------------------------------------------

// A cooperative task: a few steps of work, one step per pass of the loop. It says when it
// is done through a semaphore.
class CountdownTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    CountdownTask(int id, int steps, Plinth::ISemaphore* finished)
        : m_id(id), m_steps(steps), m_finished(finished) {}
    std::int32_t prepare() override { return 0; }
    std::int32_t process() override {
        return --m_steps > 0 ? Plinth::kTaskAgain : Plinth::kTaskDone;
    }
    std::int32_t finish() override {
        CPtr<Plinth::ILogger> logger;
        if (createLogger(logger.out()) == Plinth::kResultOk &&
            logger->getLevel() >= Plinth::kLogInfo) {
            Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogInfo, kModule, __FILE__, __LINE__)
                << "task " << m_id << " finished";
        }
        m_finished->post();
        return 0;
    }

private:
    int m_id;
    int m_steps;
    CPtr<Plinth::ISemaphore> m_finished;
};

void runTasks() {
    CPtr<Plinth::ITaskLoop> loop;
    CPtr<Plinth::ITimer> timer;
    CPtr<Plinth::ISemaphore> finished;
    if (createTaskLoop(loop.out(), Plinth::kPriorityNormal) != Plinth::kResultOk ||
        createTimer(timer.out()) != Plinth::kResultOk ||
        createSemaphore(finished.out()) != Plinth::kResultOk) {
        std::printf("Task loop: could not be created\n");
        return;
    }
    const int taskCount = 4;
    timer->start();
    for (int i = 0; i < taskCount; ++i) {
        CPtr<Plinth::ITask> task;
        task.adopt(new CountdownTask(i, 1000 * (i + 1), finished.get())); // the creation reference
        loop->pushTask(task.get());                                       // the loop takes its own
    }
    int done = 0;
    while (done < taskCount && finished->wait(10000)) {
        ++done;
    }
    const std::uint32_t elapsed = timer->stop();
    std::printf("Task loop: %d of %d cooperative tasks (10000 steps in all) done in %u ms\n", done,
                taskCount, static_cast<unsigned>(elapsed));
    loop->stop(); // then wait for the worker to end
    CPtr<Plinth::IThread> worker;
    if (loop->getThread(worker.out()) == Plinth::kResultOk) {
        worker->join();
    }
}

// ---- Dictionary -------------------------------------------------------------------------

void setEntry(Plinth::IDictionary* values, const char* name, std::uint32_t type, const void* data,
              std::uint32_t size) {
    CPtr<Plinth::IEntry> entry;
    if (values->createEntry(name, type, entry.out()) == Plinth::kResultOk) {
        entry->setValue(data, size);
    }
}

void keepValues() {
    CPtr<Plinth::IDictionary> values;
    if (createDictionary(values.out()) != Plinth::kResultOk) {
        return;
    }
    const std::uint32_t tasks = 4;
    const char user[] = "ada";                 // type 1: one zero-terminated string
    const std::uint32_t window[] = {800, 600}; // type 3: 4-byte elements
    setEntry(values.get(), "tasks", 3, &tasks, sizeof(tasks));
    setEntry(values.get(), "user", 1, user, sizeof(user));
    setEntry(values.get(), "window", 3, window, sizeof(window));

    std::printf("Dictionary: %u entries, in name order:\n",
                static_cast<unsigned>(values->getCount()));
    CPtr<Plinth::IEntry> entry;
    values->getFirstEntry(entry.out());
    while (entry) {
        Plinth::EntryInfo info{};
        entry->getInfo(&info);
        std::printf("  %s: type %u, %u element(s)\n", info.name, static_cast<unsigned>(info.type),
                    static_cast<unsigned>(entry->getCount()));
        CPtr<Plinth::IEntry> next;
        entry->getNext(next.out()); // null after the last entry
        entry = std::move(next);
    }
}

// ---- Paths and the file system ----------------------------------------------------------

struct Files {
    CPtr<Plinth::IPath> logFolder;
    CPtr<Plinth::IPath> logFile;
    CPtr<Plinth::IPath> dumpFolder;
};

// The log file and the dump folder of this program, as the library names them:
// <log folder>/<program>.log and <log folder>/viz/<program>.
Files findFiles(Plinth::IFileSystem* fileSystem) {
    Files files;
    CPtr<Plinth::IPath> executable;
    CPtr<Plinth::IPath> program;
    if (fileSystem->getLogFolder(files.logFolder.out()) != Plinth::kResultOk ||
        fileSystem->getExecutablePath(executable.out()) != Plinth::kResultOk ||
        executable->getStem(program.out()) != Plinth::kResultOk) {
        return files;
    }
    files.logFile = pathOf(nullptr);
    files.logFile->assign(files.logFolder.get())->appendPath(program.get());
    files.logFile->append(pathOf(".log").get());
    files.dumpFolder = pathOf(nullptr);
    files.dumpFolder->assign(files.logFolder.get())->appendPath(pathOf("viz").get());
    files.dumpFolder->appendPath(program.get());
    return files;
}

void listFolder(Plinth::IFileSystem* fileSystem, Plinth::IPath* folder) {
    std::printf("Log folder %s holds:\n", textOf(folder).c_str());
    CPtr<Plinth::IFsEnum> names;
    if (fileSystem->createEnum(folder, names.out()) != Plinth::kResultOk ||
        names->startSearch(nullptr) != Plinth::kResultOk) {
        return;
    }
    CPtr<Plinth::IPath> name;
    for (names->getNext(name.out()); !names->isEnd(); names->getNext(name.out())) {
        const std::string text = textOf(name.get());
        if (text == "." || text == "..") {
            continue;
        }
        CPtr<Plinth::IPath> full = pathOf(nullptr);
        full->assign(folder)->appendPath(name.get());
        std::printf("  %s%s\n", text.c_str(), fileSystem->isDirectory(full.get()) ? "/" : "");
    }
}

// The last lines of the log file, read with the standard library: it is UTF-8 with CR LF
// line ends, and each opening of the file adds a byte order mark on a line of its own.
void printLastRecords(Plinth::IPath* logFile, std::size_t count) {
    std::ifstream file(std::filesystem::u8path(textOf(logFile)), std::ios::binary);
    std::deque<std::string> last;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line == "\xef\xbb\xbf") {
            continue;
        }
        last.push_back(line);
        if (last.size() > count) {
            last.pop_front();
        }
    }
    std::printf("Last records of the log file:\n");
    for (const std::string& line : last) {
        std::printf("  %s\n", line.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    bool console = false;
    bool dump = false;
    bool crash = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--console") == 0) {
            console = true;
        } else if (std::strcmp(argv[i], "--dump") == 0) {
            dump = true;
        } else if (std::strcmp(argv[i], "--crash") == 0) {
            crash = true;
        } else {
            std::printf("usage: plinth_example_host [--console] [--dump] [--crash]\n");
            return 2;
        }
    }

    CPtr<Plinth::ICrashHandler> crashHandler = installCrashHandler();
    CPtr<Plinth::ILogger> logger = startLogger(console);
    logRecords(logger.get());
    convertTexts();
    runTasks();
    keepValues();

    CPtr<Plinth::IFileSystem> fileSystem;
    createFileSystem(fileSystem.out());
    const Files files = findFiles(fileSystem.get());
    if (dump && crashHandler) {
        std::printf("Dump written on request: %s\n",
                    crashHandler->writeDump() == Plinth::kResultOk ? "yes" : "no");
    }
    listFolder(fileSystem.get(), files.logFolder.get());
    std::printf("Log file: %s%s\n", textOf(files.logFile.get()).c_str(),
                console ? " (this run's records went to the console)" : "");
    std::printf("Dump folder: %s\n", textOf(files.dumpFolder.get()).c_str());
    printLastRecords(files.logFile.get(), 8);

    if (crash && crashHandler) {
        crashNow();
    }
    return 0;
}
