/// \file
/// plinth threads and synchronisation: mutex, semaphore, condition, thread identity and
/// sleeping, the thread object and the task loop.
///
/// In the README: [Tasks on a loop](#tasks-on-a-loop).
#pragma once

#include "plinth/object.h"

#include <cstdint>

namespace Plinth {

/// Recursive mutex. Each lock() is matched by one unlock() on the owning thread. Any thread
/// may lock it.
class IMutex : public IObject {
public:
    virtual void lock() = 0;   ///< Blocks until the calling thread owns the mutex.
    virtual void unlock() = 0; ///< Gives up one level of ownership.
};

/// Counting semaphore, starting at 0. Any thread may wait or post.
class ISemaphore : public IObject {
public:
    /// Takes one unit. A wake-up that finds no unit waits again for the full timeout.
    /// \param timeoutMs 0 does not wait; 0xFFFFFFFF is an ordinary timeout of about 49.7 days
    /// \return true when a unit was taken; false when timeoutMs ran out with none available
    /// (count unchanged)
    virtual bool wait(std::uint32_t timeoutMs) = 0;
    virtual void post() = 0; ///< Adds one unit and wakes one waiter.
};

/// Condition waiting together with a caller-held IMutex; wakes all waiters at once. Any
/// thread may wait or notify.
class ICondition : public IObject {
public:
    /// The caller holds `mutex` exactly once; it is given up while waiting and held again on
    /// return. One wait, no predicate. A notifier that changes the state under `mutex` and
    /// then calls notifyAll() always reaches a waiter that saw the old state.
    /// \param mutex the caller's mutex; a null mutex gives false at once
    /// \param timeoutMs 0 does not wait and gives false; 0xFFFFFFFF waits without limit
    /// \return true when woken (a notification or a spurious wake-up), false when the time
    /// ran out
    virtual bool wait(IMutex* mutex, std::uint32_t timeoutMs) = 0;
    virtual void notifyAll() = 0; ///< Wakes the threads waiting now; not remembered.
};

/// Priority codes of a thread. Not ordered by level: BelowNormal is below Normal.
/// Windows levels: 0, 1, 2, -1, -2 (relative to the process's priority class). Linux: the
/// thread's nice value, the process's own nice plus 0, -5, -10, 5, 10, kept five distinct
/// values inside -20..19 (a process at nice 15 gives 15, 10, 5, 18, 19). Normal is always the
/// process's own nice, so it never needs privilege; a process started at nice 18 or 19 (or
/// -19, -20) has no room for five values, and there the code last set is the one read back.
enum ThreadPriority : std::uint32_t {
    kPriorityNormal = 0,      ///< Windows 0; Linux the process's own nice
    kPriorityAboveNormal = 1, ///< Windows 1; Linux nice - 5
    kPriorityHighest = 2,     ///< Windows 2; Linux nice - 10
    kPriorityBelowNormal = 3, ///< Windows -1; Linux nice + 5
    kPriorityLowest = 4,      ///< Windows -2; Linux nice + 10
};

/// One platform thread. Handed out by ITaskLoop::getThread; no export creates one.
/// getHandle and isCurrent may be called from any thread; join below.
class IThread : public IObject {
public:
    /// The platform handle (Windows: the thread's HANDLE).
    /// \return the handle; null before a thread is attached and after join()
    virtual void* getHandle() = 0;
    /// Whether the caller runs on the attached thread (ids as getIdThread).
    /// \return true when it does; false when none is attached
    virtual bool isCurrent() = 0;
    /// Waits for the thread to end and detaches it. A platform failure: std::system_error
    /// (no_such_process). Not synchronised with the other operations: one caller at a time.
    /// \return 0; 1 when no thread is attached, or when called on the thread itself (it cannot
    /// wait for its own end; nothing changes)
    virtual Result join() = 0;
};

/// What the task loop's process() step reports; any other value is a failure.
enum TaskResult : std::int32_t {
    kTaskDone = 0,  ///< finish() follows
    kTaskAgain = 1, ///< the task goes to the back of the active queue
};

/// A task of the application, run by a task loop on its worker thread with the loop mutex
/// held. The loop holds one reference from pushTask() until it is done with the task.
/// An exception that leaves prepare, process or finish ends the worker (see ITaskLoop). The
/// worker sees the library's own C++ exceptions and, on Windows, those of Microsoft's compiler
/// (SEH code 0xE06D7363: the host's frames are unwound). A mingw host with a runtime of its
/// own cannot throw across the boundary: its exception ends the process. A platform fault (an
/// access violation) is no exception: it goes to the crash handler. Catching inside the task
/// is the sound design.
class ITask : public IObject {
public:
    /// Admits the task.
    /// \return 0 accepts the task into the active queue; any other value drops it with no
    /// further call
    virtual std::int32_t prepare() = 0;
    /// One step.
    /// \return kTaskDone, kTaskAgain, or any other value for a failure (logged at ERR,
    /// dropped without finish())
    virtual std::int32_t process() = 0;
    /// Called once after kTaskDone, or at shutdown for a task still active.
    /// \return ignored
    virtual std::int32_t finish() = 0;
};

/// One worker thread that admits (prepare), steps (process, one active task per pass, in
/// turn) and ends (finish) tasks. Pushing never waits for a running step.
/// Lifetime: after the application's last release() a running loop loses no work: its worker
/// runs every task queued by then (and any that those tasks push) to its end as though the
/// loop ran on, then stops the loop (the "Shutdown Task Loop" record) and destroys it. A task
/// that never reports done keeps it running: stop() first to end it early. A paused loop,
/// which nobody can resume any more, stops at once (its active tasks get finish(), the others
/// are released uncalled). The loop is destroyed once its worker has drained, on whichever
/// thread lets go last, without the thread being joined. A running worker keeps the library
/// loaded: a host may unload it (dlclose, FreeLibrary) while work is still going on; it goes
/// when the last worker ends. An exception that leaves a task ends the worker
/// (logged at FTL, "SEH raised."): nothing runs any more, and the tasks still queued are
/// released, uncalled, with the loop. A task that holds a reference to its own loop keeps it.
/// Every operation may be called from any thread, also from a task on the worker itself
/// (where joining the worker's own thread returns 1).
class ITaskLoop : public IObject {
public:
    /// Writes the worker's thread object with an added reference.
    /// \param out receives the thread
    /// \return 0; 1, writing nothing, when there is none or `out` is null
    virtual Result getThread(IThread** out) = 0;
    /// Queues the task (one reference taken) and wakes the worker.
    /// Works in every state: a task pushed while paused waits; one pushed after the worker
    /// ended stays queued and is released, uncalled, with the loop.
    /// \param task the task to run
    /// \return 0; 1 for a null task
    virtual Result pushTask(ITask* task) = 0;
    /// Pauses or resumes the loop.
    /// \param paused true pauses, unless the loop is stopping or its worker has drained and
    /// ended; false resumes a paused loop
    /// \return 0
    virtual Result setPaused(bool paused) = 0;
    /// Asks the worker to end and returns at once. The worker finishes its pass, calls
    /// finish() on each active task (oldest first) and ends; tasks not yet prepared stay
    /// queued. Join the thread from getThread() to wait for the end. Nothing when already
    /// stopping or ended: of concurrent calls exactly one stops the loop and logs.
    /// \return 0
    virtual Result stop() = 0;
    /// Waits until the worker is idle.
    /// \return 0 once the worker waits (nothing to do, or paused) or has ended; at once when
    /// called from inside a task
    virtual Result waitIdle() = 0;
    /// Whether any task is queued.
    /// \return true when no task is queued: both the incoming and the active queue are empty
    virtual bool isEmpty() = 0;
    /// Whether the loop is paused.
    /// \return true when the state is Paused
    virtual bool isPaused() = 0;
    /// Whether the loop runs.
    /// \return true when the state is Running
    virtual bool isRunning() = 0;
};

} // namespace Plinth

/// Scoped lock over an IMutex: lock() when made, unlock() when it goes, also when an
/// exception passes. A null mutex is not locked. The holder keeps no reference: the mutex
/// must outlive the lock.
class CAutoLock {
public:
    /// Locks `mutex`.
    /// \param mutex the mutex to hold for the scope, or null
    explicit CAutoLock(Plinth::IMutex* mutex) : m_mutex(mutex) {
        if (m_mutex) {
            m_mutex->lock();
        }
    }
    /// Unlocks the mutex.
    ~CAutoLock() {
        if (m_mutex) {
            m_mutex->unlock();
        }
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    Plinth::IMutex* m_mutex;
};

/// A new mutex. The factories each write a new object with one reference to *out and
/// return 0; a null `out` returns 1 and makes nothing. An allocation failure leaves them as
/// std::bad_alloc. A failing platform lock in any operation of these objects raises
/// std::system_error. Any thread.
/// \param out receives the object
/// \return 0; 1 for a null `out`
PLINTH_EXTERN_C Plinth::Result createMutex(Plinth::IMutex** out);
/// A new semaphore, count 0, as createMutex makes its objects.
/// \param out receives the object
/// \return 0; 1 for a null `out`
PLINTH_EXTERN_C Plinth::Result createSemaphore(Plinth::ISemaphore** out);
/// A new condition, as createMutex makes its objects.
/// \param out receives the object
/// \return 0; 1 for a null `out`
PLINTH_EXTERN_C Plinth::Result createCondition(Plinth::ICondition** out);

/// The calling thread's platform id (Windows: GetCurrentThreadId; Linux: the kernel thread
/// id). Unique among the threads alive at the same time; the id IThread::isCurrent compares.
/// \return the id
PLINTH_EXTERN_C std::uint32_t getIdThread();
/// Suspends the calling thread for at least ms milliseconds of monotonic time. Wall-clock
/// changes do not shorten the sleep.
/// \param ms the milliseconds; 0 returns at once
PLINTH_EXTERN_C void sleepThread(std::uint32_t ms);
/// Offers the rest of the calling thread's time slice to other ready threads (the name is
/// spelled so).
PLINTH_EXTERN_C void yeldThread();

/// Starts a task loop whose worker runs at `priority`. On 1 and 2 *out is not written, and
/// the worker already launched stays alive, idle, holding its loop, for the rest of the
/// process. A thread that cannot be created leaves as std::system_error
/// (resource_unavailable_try_again).
/// The last release() of a stopped loop destroys it. After the last release() of a running
/// loop its worker first runs every task queued by then (and any they push) to its end, then
/// stops and destroys the loop; a paused loop stops at once (its active tasks get finish()).
/// Any thread.
/// \param out receives the loop with one reference
/// \param priority a ThreadPriority code
/// \return 0: *out receives the loop. 2: the code is above 4; 1: the platform refused the
/// priority. A null `out` returns 1 and starts nothing.
PLINTH_EXTERN_C Plinth::Result createTaskLoop(Plinth::ITaskLoop** out, std::uint32_t priority);
