// Task loops running tasks of the host's own on the library's worker thread, the thread
// object, C++ exceptions of this compiler leaving a task, and the crash handler.
#include "checks.h"

namespace host {
namespace {

// What this host throws: a C++ exception of Microsoft's ABI (SEH code 0xE06D7363).
struct HostError {
    int code;
};

// Counts the destructors that ran when an exception left the frame that holds it.
struct Sentry {
    std::atomic<int>* unwound;
    ~Sentry() { ++*unwound; }
};

enum class Throw { Nowhere, InPrepare, InProcess, InFinish };

// A task of the host's own: process() gives the results of `steps` in turn (the last one
// again and again), and `onProcess` runs inside each step on the worker.
class CHostTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    std::int32_t prepare() override {
        ++prepared;
        workerId.store(win::GetCurrentThreadId());
        if (throwIn == Throw::InPrepare) {
            raise();
        }
        return prepareResult;
    }
    std::int32_t process() override {
        const int index = processed++;
        if (onProcess) {
            onProcess(*this);
        }
        if (throwIn == Throw::InProcess) {
            raise();
        }
        if (catchOwn) {
            // Thrown and caught inside the host: the library sees a plain result.
            try {
                raise();
            } catch (const HostError& error) {
                return error.code == 7 ? Plinth::kTaskDone : 99;
            }
        }
        return steps[index < stepCount ? index : stepCount - 1];
    }
    std::int32_t finish() override {
        ++finished;
        if (throwIn == Throw::InFinish) {
            raise();
        }
        return 0;
    }

    Throw throwIn = Throw::Nowhere;
    bool catchOwn = false;
    std::int32_t prepareResult = 0;
    std::int32_t steps[4] = {Plinth::kTaskDone};
    int stepCount = 1;
    void (*onProcess)(CHostTask&) = nullptr;
    void* context = nullptr;
    std::atomic<int> prepared{0};
    std::atomic<int> processed{0};
    std::atomic<int> finished{0};
    std::atomic<int> unwound{0};
    std::atomic<win::DWORD> workerId{0};
    std::atomic<int> seen{0}; // what onProcess found

private:
    void raise() {
        Sentry sentry{&unwound};
        throw HostError{7};
    }
};

CPtr<CHostTask> makeTask() {
    CPtr<CHostTask> task;
    task.adopt(new CHostTask());
    return task;
}

// Joins the loop's thread from a host thread, bounded: 0 or 1 from join, 99 when it hung.
Plinth::Result joinBounded(Plinth::IThread* thread) {
    Plinth::Result result = 99;
    auto joinIt = [&] { result = thread->join(); };
    return finishesWithin(15000, joinIt) ? result : 99;
}

bool waitIdleBounded(Plinth::ITaskLoop* loop) {
    auto waitIt = [&] { loop->waitIdle(); };
    return finishesWithin(15000, waitIt);
}

} // namespace

void checkTaskLoop() {
    LoggerToHost attached;
    CPtr<Plinth::ITaskLoop> refused;
    check(createTaskLoop(refused.out(), 7) == 2 && !refused, "createTaskLoop with priority 7 is 2");
    CPtr<Plinth::ITaskLoop> loop;
    check(createTaskLoop(loop.out(), Plinth::kPriorityAboveNormal) == 0 && loop->isRunning() &&
              !loop->isPaused() && loop->isEmpty(),
          "createTaskLoop: running, not paused, empty");
    CPtr<Plinth::IThread> thread;
    check(loop->getThread(thread.out()) == 0 && thread && loop->getThread(nullptr) == 1,
          "ITaskLoop::getThread");
    const win::DWORD workerId = win::GetThreadId(thread->getHandle());
    check(thread->getHandle() != nullptr && workerId != 0 && !thread->isCurrent(),
          "IThread::getHandle is the worker's handle; isCurrent false here");

    // A task through its life: prepare, three steps (Again, Again, Done), finish, on the
    // worker, which knows itself through the thread object.
    CPtr<CHostTask> task = makeTask();
    task->steps[0] = Plinth::kTaskAgain;
    task->steps[1] = Plinth::kTaskAgain;
    task->steps[2] = Plinth::kTaskDone;
    task->stepCount = 3;
    task->context = thread.get();
    task->onProcess = [](CHostTask& self) {
        auto* worker = static_cast<Plinth::IThread*>(self.context);
        // On its own thread join is refused (1) and changes nothing.
        self.seen.store((worker->isCurrent() ? 1 : 0) + (worker->join() == 1 ? 2 : 0));
    };
    check(loop->pushTask(nullptr) == 1 && loop->pushTask(task.get()) == 0, "ITaskLoop::pushTask");
    check(waitUntil([&] { return task->finished.load() == 1; }, 10000) && task->prepared == 1 &&
              task->processed == 3 && task->workerId.load() == workerId,
          "ITask: prepare once, process Again, Again, Done, finish once, on the worker");
    check(task->seen.load() == 3, "IThread::isCurrent on the worker; join there returns 1");
    check(waitUntil([&] { return references(task.get()) == 1; }, 5000),
          "the loop gave the host's task back");

    // Paused: a pushed task waits.
    CPtr<CHostTask> waiting = makeTask();
    check(loop->setPaused(true) == 0 && loop->isPaused() && !loop->isRunning(),
          "ITaskLoop::setPaused(true), isPaused");
    loop->pushTask(waiting.get());
    win::Sleep(100);
    check(waiting->prepared == 0 && !loop->isEmpty(), "a paused loop prepares nothing");
    loop->setPaused(false);
    check(waitUntil([&] { return waiting->finished.load() == 1; }, 10000) && loop->isRunning(),
          "ITaskLoop::setPaused(false) resumes");
    check(waitIdleBounded(loop.get()) && loop->isEmpty(), "ITaskLoop::waitIdle, isEmpty");

    CPtr<CHostTask> rejected = makeTask();
    rejected->prepareResult = 5;
    loop->pushTask(rejected.get());
    CPtr<CHostTask> failing = makeTask();
    failing->steps[0] = 2;
    loop->pushTask(failing.get());
    check(waitUntil([&] { return failing->processed.load() == 1; }, 10000) &&
              waitUntil(
                  [&] {
                      return attached.out().count("[ERR][Plinth]", "Processing Task Error!") == 1;
                  },
                  5000) &&
              rejected->processed == 0 && failing->finished == 0,
          "prepare 5 drops a task; process 2 is logged at ERR without finish");

    check(loop->stop() == 0 && joinBounded(thread.get()) == 0 && joinBounded(thread.get()) == 1 &&
              thread->getHandle() == nullptr && !loop->isRunning(),
          "ITaskLoop::stop; IThread::join 0, then 1; no handle after");
    check(attached.out().count("[DBG][Plinth]", "Shutdown Task Loop: ") >= 1,
          "stop logs the shutdown at DBG");
    thread.reset();
    check(loop->release() == 0, "the last release of a stopped loop destroys it");
    loop.detach();
}

namespace {

// One task of the host throws a C++ exception out of `where`.
void checkThrowFrom(Throw where, const char* name) {
    LoggerToHost attached;
    CHostLogOut& out = attached.out();
    CPtr<Plinth::ITaskLoop> loop;
    CPtr<Plinth::IThread> thread;
    if (!check(createTaskLoop(loop.out(), 0) == 0 && loop->getThread(thread.out()) == 0,
               "a task loop")) {
        return;
    }
    CPtr<CHostTask> thrower = makeTask();
    thrower->throwIn = where;
    loop->pushTask(thrower.get());
    Text what;
    what << "a C++ exception of this host out of " << name
         << " ends the worker: \"SEH raised.\" at FTL";
    check(
        waitUntil(
            [&] { return out.count("[FTL][Plinth] in {winthread, line ", "} SEH raised.\n") == 1; },
            10000),
        what);
    check(thrower->unwound.load() == 1, "the host's frames were unwound (their destructors ran)");
    check(joinBounded(thread.get()) == 0, "join returns once the worker has ended");
    check(references(thrower.get()) == 1, "the task in hand was released");
    check(waitIdleBounded(loop.get()), "the loop mutex was unlocked (waitIdle returns)");
    check(loop->isRunning(), "the state stays as it was");
    CPtr<CHostTask> later = makeTask();
    loop->pushTask(later.get());
    win::Sleep(50);
    check(later->prepared == 0 && !loop->isEmpty(), "later tasks stay queued, never run");
    thread.reset();
    check(loop->release() == 0 && references(later.get()) == 1 &&
              out.count("[DBG][Plinth]", "Destroyed Task Loop") == 1,
          "the worker gave its reference back: the last release destroys the loop");
    loop.detach();
}

// A dump folder's .dmp files.
unsigned countDumps() {
    CPtr<Plinth::IPath> folder;
    CPtr<Plinth::IPath> stem;
    if (!logFolderAndStem(folder, stem)) {
        return 0;
    }
    CPtr<Plinth::IPath> viz;
    CPtr<Plinth::IPath> pattern;
    createPathMultibyte("viz", viz.out());
    createPathMultibyte("*.dmp", pattern.out());
    CPtr<Plinth::IPath> query;
    createPathUnicode(L"", query.out());
    query->assign(folder.get())
        ->appendPath(viz.get())
        ->appendPath(stem.get())
        ->appendPath(pattern.get());
    wchar_t text[1024] = {};
    query->getUnicode(text, 1024);
    win::FindData found{};
    win::HANDLE search = win::FindFirstFileW(text, &found);
    if (search == win::kInvalidHandle) {
        return 0;
    }
    unsigned count = 1;
    while (win::FindNextFileW(search, &found)) {
        ++count;
    }
    win::FindClose(search);
    return count;
}

} // namespace

void checkHostExceptions() {
    // With the crash handler installed: none of these is taken for a crash.
    CPtr<Plinth::ICrashHandler> crash;
    check(createCrashHandler(crash.out()) == 0 && crash, "createCrashHandler");
    const unsigned dumps = countDumps();
    checkThrowFrom(Throw::InPrepare, "prepare");
    checkThrowFrom(Throw::InProcess, "process");
    checkThrowFrom(Throw::InFinish, "finish");
    check(countDumps() == dumps, "no dump was written for them");

    // Thrown and caught inside the task: the worker goes on.
    LoggerToHost attached;
    CPtr<Plinth::ITaskLoop> loop;
    createTaskLoop(loop.out(), 0);
    CPtr<CHostTask> own = makeTask();
    own->catchOwn = true;
    loop->pushTask(own.get());
    CPtr<CHostTask> next = makeTask();
    loop->pushTask(next.get());
    check(waitUntil([&] { return next->finished.load() == 1; }, 10000) && own->finished == 1 &&
              own->unwound == 1 && attached.out().count("SEH raised.") == 0,
          "an exception the task catches itself stays inside it");
    CPtr<Plinth::IThread> thread;
    loop->getThread(thread.out());
    loop->stop();
    check(joinBounded(thread.get()) == 0, "that worker ends normally");
}

int childFaultInTask() {
    CPtr<Plinth::ICrashHandler> crash;
    if (createCrashHandler(crash.out()) != 0) {
        return 2;
    }
    CPtr<Plinth::ITaskLoop> loop;
    createTaskLoop(loop.out(), 0);
    CPtr<CHostTask> task = makeTask();
    task->onProcess = [](CHostTask&) {
        static int* volatile nowhere = nullptr;
        *nowhere = 1; // an access violation: a platform fault, not a language exception
    };
    loop->pushTask(task.get());
    win::Sleep(30000);
    return 3; // the crash handler should have ended the process
}

void checkCrashHandler() {
    CPtr<Plinth::ICrashHandler> crash;
    CPtr<Plinth::ICrashHandler> again;
    check(createCrashHandler(crash.out()) == 0 && createCrashHandler(again.out()) == 0 &&
              crash.get() == again.get(),
          "createCrashHandler hands out the one handler");
    const unsigned before = countDumps();
    check(crash->writeDump() == 0 && countDumps() == before + 1,
          "ICrashHandler::writeDump writes a dump");

    // An access violation in a task still reaches the crash handler: a dump, an FTL record,
    // and the process ends with the fault's code.
    const unsigned dumps = countDumps();
    const unsigned records = countInLog("} Minidump Writing: ");
    const win::DWORD code = runChild(L"fault", nullptr, 90000);
    Text what;
    what << "an access violation in a task is a crash: dump, FTL record, process ended (code ";
    what.hex(code) << ")";
    check(code == 0xC0000005u && countDumps() == dumps + 1 &&
              countInLog("} Minidump Writing: ") == records + 1,
          what);
}

} // namespace host
