// The task loop: one worker thread that admits, steps and finishes the application's tasks,
// and logs their failures. The one part of the thread family that logs.
#include "plinth/winthread.h"

#include "fast_queue.h"
#include "platform/platform.h"
#include "plinth/logging.h"
#include "spin_guard.h"
#include "winthread_impl.h"

#include <atomic>
#include <cstdint>
#include <ios>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The source file that the loop's records name: the thread family's, as hosts read it in the
// log, not this file's or the build machine's path.
constexpr const char* kSourceFile = "winthread";

// How many times an idle worker looks at its queues before it waits on the condition, and
// how long it pauses between two looks.
constexpr int kWorkerLooks = 250;
constexpr int kPausesPerLook = 8;

enum : std::uint32_t {
    kStateIdle = 0,
    kStateRunning = 1,
    kStatePaused = 2,
    kStateStopping = 3,
};

constexpr bool kStopPausedOnly = true;
constexpr bool kStopRunningOrPaused = false;

// A task popped from a queue: the queue's reference, given back however the step ends.
CPtr<Plinth::ITask> adopted(Plinth::ITask* task) {
    CPtr<Plinth::ITask> holder;
    holder.adopt(task);
    return holder;
}

// An exception of a host's own language left a task (on Windows: one of Microsoft's
// compiler, which this library's catch blocks cannot see). The host's frames are unwound
// already; this carries it up the worker's own frames to the worker entry.
struct HostException {};

// One operation of a task, called inside the platform's guard for host exceptions.
std::int32_t callTask(Plinth::ITask* task, std::int32_t (Plinth::ITask::*operation)()) {
    struct Call {
        Plinth::ITask* task;
        std::int32_t (Plinth::ITask::*operation)();
        std::int32_t result;
    } call{task, operation, 0};
    const auto invoke = [](void* context) {
        Call& c = *static_cast<Call*>(context);
        c.result = (c.task->*c.operation)();
    };
    if (!plinth::platform::callGuarded(invoke, &call)) {
        throw HostException();
    }
    return call.result;
}

} // namespace

// One record through the process-wide logger when its level passes; `message`: a << chain.
#define PLINTH_LOG(level, message)                                                                 \
    do {                                                                                           \
        CPtr<Plinth::ILogger> logger_;                                                             \
        if (createLogger(logger_.out()) == Plinth::kResultOk && logger_ &&                         \
            logger_->getLevel() >= (level)) {                                                      \
            Plinth::CLogMsgMultibyte record_(logger_.get(), (level), "Plinth", kSourceFile,        \
                                             __LINE__);                                            \
            record_ << message; /* NOLINT(bugprone-macro-parentheses) */                           \
        }                                                                                          \
    } while (false)

// The loop's references: the application's, and from a successful start two of its own, the
// worker's (given back when the worker ends) and the running loop's (given back when the
// worker has drained, or has ended by an exception). So a stopped loop is destroyed by the
// application's last release, on whichever thread lets go last. The application's last
// release of a loop that is still running loses no work: the worker runs every queued task
// to its end as though the loop ran on, then stops the loop, which its own last reference
// then destroys; a paused loop, which nobody can resume any more, stops at once.
// The state changes by compare-and-exchange only, so of concurrent stops (and releases)
// exactly one stops the loop and writes the shutdown record.
class CTaskLoop final : public Plinth::CObjectImpl<Plinth::ITaskLoop> {
public:
    CTaskLoop() = default;
    ~CTaskLoop() override;

    std::uint32_t release() override;

    Plinth::Result getThread(Plinth::IThread** out) override;
    Plinth::Result pushTask(Plinth::ITask* task) override;
    Plinth::Result setPaused(bool paused) override;
    Plinth::Result stop() override;
    Plinth::Result waitIdle() override;
    bool isEmpty() override { return m_incoming.count() == 0 && m_active.count() == 0; }
    bool isPaused() override { return m_state.load() == kStatePaused; }
    bool isRunning() override { return m_state.load() == kStateRunning; }

    // Launches the worker at `priority`; 0, or the result of setting the priority.
    Plinth::Result start(std::uint32_t priority);

private:
    using Base = Plinth::CObjectImpl<Plinth::ITaskLoop>;

    static void workerEntry(CTaskLoop* loop);
    void loopBody();
    // Admits at most one incoming task and steps at most one active task; false when both
    // queues gave nothing.
    bool pass();
    // One process() step of a task taken out of the queues, and what its result asks for.
    void step(const CPtr<Plinth::ITask>& task);
    // Paused, or nothing queued while not stopping; never once the application let go.
    bool mustWait() const;
    // The application's last reference went while the loop's own remain.
    void letGo();
    // Returns once there is work or the loop stops; after a short look for new work, waits
    // on the loop condition while mustWait().
    void awaitWork();
    // The running loop's reference, given back once by whoever gets it first.
    void releaseRunningReference();
    // Gives back one of the loop's own references other than the worker's (never the last).
    void releaseInternal() {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        m_internalReferences.fetch_sub(1);
        Base::release();
    }
    // The worker's own reference, given back last: it may destroy the loop.
    void releaseWorkerReference() {
        {
            std::lock_guard<std::mutex> lock(m_releaseMutex);
            m_internalReferences.fetch_sub(1);
        }
        Base::release();
    }
    // Running or Paused (or Paused only) to Stopping in one step; true for the one caller
    // that made the change, which then writes the record with the handle and notifies.
    bool beginStopping(bool pausedOnly);

    CMutex m_mutex;
    CCondition m_condition;
    CPtr<CThread> m_thread;
    std::atomic<std::uint32_t> m_state{kStateIdle};
    Plinth::CFastQueue<Plinth::ITask> m_incoming;
    Plinth::CFastQueue<Plinth::ITask> m_active;
    // How many of the references are the loop's own (worker's, running loop's).
    std::atomic<std::uint32_t> m_internalReferences{0};
    std::atomic<bool> m_holdsRunningReference{false};
    std::atomic<bool> m_drained{false}; // the worker has drained and ended its loop body
    // The application let go of a running loop: the worker ends it once its work is done.
    std::atomic<bool> m_finishing{false};
    // Raised by the worker before its last test ahead of a wait on the loop condition; a
    // push notifies only while it is up.
    std::atomic<bool> m_workerWaiting{false};
    // Orders the application's releases against each other and against the loop giving
    // back its own references.
    std::mutex m_releaseMutex;
};

CTaskLoop::~CTaskLoop() {
    // A worker that ended by an exception left its state as it was.
    beginStopping(kStopRunningOrPaused);
    PLINTH_LOG(Plinth::kLogDebug, "Destroyed Task Loop");
    // Members go in reverse order: the active queue, the incoming queue (each releases what
    // it holds), the thread object, the condition, the mutex.
}

std::uint32_t CTaskLoop::release() {
    std::unique_lock<std::mutex> lock(m_releaseMutex);
    const std::uint32_t internal = m_internalReferences.load();
    if (internal == 0) {
        lock.unlock();
        return Base::release();
    }
    // While the lock is held the worker keeps its reference, so this release cannot be the
    // last. When it leaves only the loop's own references, it was the application's last.
    const std::uint32_t left = Base::release();
    if (left == internal) {
        letGo();
    }
    return left;
}

void CTaskLoop::letGo() {
    // Nobody can resume a paused loop any more: it stops as stop() stops it. A loop that was
    // never started (its priority was refused) keeps its idle worker; one that is stopping
    // or has ended needs nothing.
    if (beginStopping(kStopPausedOnly) || m_state.load() != kStateRunning) {
        return;
    }
    // A pause that a task makes from here on ends the loop too (the worker sees to it).
    m_finishing.store(true);
    m_condition.notifyAll();
}

Plinth::Result CTaskLoop::getThread(Plinth::IThread** out) {
    if (out == nullptr || !m_thread) {
        return Plinth::kResultNotDone;
    }
    m_thread->addRef();
    *out = m_thread.get();
    return Plinth::kResultOk;
}

Plinth::Result CTaskLoop::pushTask(Plinth::ITask* task) {
    if (task == nullptr) {
        return Plinth::kResultNotDone;
    }
    m_incoming.push(task);
    // The count went up (sequentially consistent) before this look at the flag, and the
    // worker raises the flag before its last look at the counts: either it sees the task or
    // this push sees it waiting. A busy worker costs a push no lock.
    if (m_workerWaiting.load()) {
        m_condition.notifyAll();
    }
    return Plinth::kResultOk;
}

Plinth::Result CTaskLoop::setPaused(bool paused) {
    if (paused) {
        // Neither a stopping loop nor one whose worker has drained can be paused: a pause
        // after the end would make a later stop report a shutdown that never happens.
        std::uint32_t state = m_state.load();
        while (state != kStateStopping && !(state == kStateIdle && m_drained.load()) &&
               !m_state.compare_exchange_weak(state, kStatePaused)) {
        }
    } else {
        std::uint32_t expected = kStatePaused;
        if (m_state.compare_exchange_strong(expected, kStateRunning)) {
            m_condition.notifyAll();
        }
    }
    return Plinth::kResultOk;
}

Plinth::Result CTaskLoop::stop() {
    beginStopping(kStopRunningOrPaused);
    return Plinth::kResultOk;
}

bool CTaskLoop::beginStopping(bool pausedOnly) {
    std::uint32_t state = m_state.load();
    do {
        if (state != kStatePaused && (pausedOnly || state != kStateRunning)) {
            return false; // Idle, or another caller stops it
        }
    } while (!m_state.compare_exchange_weak(state, kStateStopping));
    const void* handle = m_thread ? m_thread->getHandle() : nullptr;
    PLINTH_LOG(Plinth::kLogDebug,
               "Shutdown Task Loop: " << std::hex << reinterpret_cast<std::uintptr_t>(handle));
    m_condition.notifyAll();
    return true;
}

Plinth::Result CTaskLoop::waitIdle() {
    CAutoLock lock(&m_mutex);
    return Plinth::kResultOk;
}

Plinth::Result CTaskLoop::start(std::uint32_t priority) {
    CPtr<CThread> thread;
    thread.adopt(new CThread());
    m_thread = thread;

    m_internalReferences.fetch_add(2);
    Base::addRef(); // the worker's
    Base::addRef(); // the running loop's
    m_holdsRunningReference.store(true);

    // The worker keeps the library loaded for as long as it runs; taken here, so a host
    // that unloads the library right after this call cannot take it from under the worker.
    void* const library = plinth::platform::holdLibrary();
    // The worker's id, announced once it runs. The worker's closure holds only plain
    // values: on Windows its thread may end inside the closure, which is then never
    // destroyed.
    struct Launch {
        CSemaphore started;
        std::uint32_t id = 0;
    } launch;
    std::thread worker;
    try {
        worker = std::thread([this, library, &launch] {
            {
                // Before any task runs: a task that overflows the worker's stack still
                // leaves the crash handler room for its dump.
                const plinth::platform::ThreadSignalStack signalStack;
                launch.id = plinth::platform::currentThreadId();
                launch.started.post(); // the last use of `launch`
                workerEntry(this);     // may destroy the loop
            }
            plinth::platform::releaseLibraryAtThreadEnd(library);
        });
    } catch (...) {
        // No worker: both references go back; the creator's keeps the loop alive.
        plinth::platform::releaseLibrary(library);
        m_holdsRunningReference.store(false);
        releaseInternal();
        releaseInternal();
        throw;
    }
    launch.started.wait(kInfinite);
    thread->attach(std::move(worker), launch.id);

    const Plinth::Result result = thread->setPriority(priority);
    if (result == Plinth::kResultOk) {
        m_state.store(kStateRunning);
        return Plinth::kResultOk;
    }
    releaseRunningReference();
    return result;
}

void CTaskLoop::releaseRunningReference() {
    if (m_holdsRunningReference.exchange(false)) {
        releaseInternal();
    }
}

void CTaskLoop::workerEntry(CTaskLoop* loop) {
    try {
        loop->loopBody();
    } catch (...) {
        try {
            PLINTH_LOG(Plinth::kLogFatal, "SEH raised.");
        } catch (...) {
            // Nothing more can be said about it.
        }
    }
    // A worker that ended by an exception runs no more passes either: the application's
    // last release now destroys the loop with its queued tasks.
    loop->releaseRunningReference();
    loop->releaseWorkerReference(); // may destroy the loop, on this thread
}

bool CTaskLoop::mustWait() const {
    if (m_finishing.load()) {
        return false;
    }
    const std::uint32_t state = m_state.load();
    return state == kStatePaused ||
           (state != kStateStopping && m_active.count() == 0 && m_incoming.count() == 0);
}

void CTaskLoop::awaitWork() {
    // A steady flow of pushes finds the worker still looking for a short while, and a push
    // then costs no wake-up. A paused loop has nothing to look for.
    // The looks read only the place the worker would take next, which it must read anyway,
    // not the count that every push writes; the last test before the wait reads the count.
    for (int look = 0; look < kWorkerLooks; ++look) {
        const std::uint32_t state = m_state.load();
        if (state == kStatePaused) {
            break;
        }
        if (state == kStateStopping || m_incoming.ready()) {
            return;
        }
        // Not every moment: each look reads a line that a pusher writes.
        for (int i = 0; i < kPausesPerLook; ++i) {
            plinth::cpuPause();
        }
    }
    if (!mustWait()) {
        if (m_state.load() != kStateStopping && !m_incoming.ready()) {
            // A push has taken its place but not written it yet: let it finish.
            std::this_thread::yield();
        }
        return;
    }
    m_workerWaiting.store(true);
    m_condition.waitWhile(&m_mutex, [this] { return mustWait(); });
    m_workerWaiting.store(false);
}

void CTaskLoop::loopBody() {
    CAutoLock lock(&m_mutex);
    // After a pass that worked only the state is tested: the next pass finds out for itself
    // whether there is more. After one that found nothing the worker looks for work, and
    // waits if it finds none.
    bool worked = false;
    while (m_state.load() != kStateStopping) {
        // Let go by the application: once every queued task has run to its end (or a task
        // paused the loop, which nobody could resume), the loop stops as stop() stops it.
        if (m_finishing.load() && (m_state.load() == kStatePaused ||
                                   (m_active.count() == 0 && m_incoming.count() == 0))) {
            beginStopping(kStopRunningOrPaused);
            continue;
        }
        if (!worked || m_state.load() == kStatePaused) {
            awaitWork();
        }
        worked = pass();
    }
    while (Plinth::ITask* raw = m_active.pop()) {
        CPtr<Plinth::ITask> task = adopted(raw);
        callTask(task.get(), &Plinth::ITask::finish);
    }
    m_drained.store(true);
    m_state.store(kStateIdle);
}

bool CTaskLoop::pass() {
    bool worked = false;
    if (Plinth::ITask* raw = m_incoming.pop()) {
        worked = true;
        CPtr<Plinth::ITask> task = adopted(raw);
        if (callTask(task.get(), &Plinth::ITask::prepare) == 0) {
            if (m_active.count() == 0) {
                // It would be the one task in the active queue, popped again right away:
                // its step comes in this pass without the round trip.
                step(task);
                return true;
            }
            m_active.push(task.get());
        }
    }
    if (Plinth::ITask* raw = m_active.pop()) {
        worked = true;
        step(adopted(raw));
    }
    return worked;
}

void CTaskLoop::step(const CPtr<Plinth::ITask>& task) {
    const std::int32_t result = callTask(task.get(), &Plinth::ITask::process);
    if (result == Plinth::kTaskDone) {
        callTask(task.get(), &Plinth::ITask::finish);
    } else if (result == Plinth::kTaskAgain) {
        m_active.push(task.get());
    } else {
        PLINTH_LOG(Plinth::kLogError, "Processing Task Error!");
    }
}

PLINTH_EXTERN_C Plinth::Result createTaskLoop(Plinth::ITaskLoop** out, std::uint32_t priority) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CPtr<CTaskLoop> loop;
    loop.adopt(new CTaskLoop());
    const Plinth::Result result = loop->start(priority);
    if (result != Plinth::kResultOk) {
        return result;
    }
    *out = loop.detach();
    return Plinth::kResultOk;
}
