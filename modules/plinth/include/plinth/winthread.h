// plinth threads and synchronisation: mutex, semaphore, condition, thread identity and
// sleeping, the thread object and the task loop.
#pragma once

#include "plinth/object.h"

#include <cstdint>

namespace Plinth {

// Recursive mutex. Each lock() is matched by one unlock() on the owning thread.
class IMutex : public IObject {
public:
    virtual void lock() = 0;   // blocks until the calling thread owns the mutex
    virtual void unlock() = 0; // gives up one level of ownership
};

// Counting semaphore, starting at 0.
class ISemaphore : public IObject {
public:
    // Takes one unit; false when timeoutMs ran out with none available (count unchanged).
    // 0 does not wait; 0xFFFFFFFF is an ordinary timeout of about 49.7 days. A wake-up that
    // finds no unit waits again for the full timeout.
    virtual bool wait(std::uint32_t timeoutMs) = 0;
    virtual void post() = 0; // adds one unit and wakes one waiter
};

// Condition waiting together with a caller-held IMutex; wakes all waiters at once.
class ICondition : public IObject {
public:
    // The caller holds `mutex` exactly once; it is given up while waiting and held again on
    // return. One wait, no predicate: true when woken (a notification or a spurious
    // wake-up), false when the time ran out. 0 does not wait and gives false; 0xFFFFFFFF
    // waits without limit. A notifier that changes the state under `mutex` and then calls
    // notifyAll() always reaches a waiter that saw the old state. A null mutex gives false
    // at once.
    virtual bool wait(IMutex* mutex, std::uint32_t timeoutMs) = 0;
    virtual void notifyAll() = 0; // wakes the threads waiting now; not remembered
};

} // namespace Plinth

// Scoped lock over an IMutex: lock() when made, unlock() when it goes, also when an
// exception passes. A null mutex is not locked. The holder keeps no reference: the mutex
// must outlive the lock.
class CAutoLock {
public:
    explicit CAutoLock(Plinth::IMutex* mutex) : m_mutex(mutex) {
        if (m_mutex) {
            m_mutex->lock();
        }
    }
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

// Factories: each writes a new object with one reference to *out (writable storage, not
// checked) and returns 0. An allocation failure leaves them as std::bad_alloc. A failing
// platform lock in any operation of these objects raises std::system_error.
PLINTH_EXTERN_C Plinth::Result createMutex(Plinth::IMutex** out);
PLINTH_EXTERN_C Plinth::Result createSemaphore(Plinth::ISemaphore** out); // count 0
PLINTH_EXTERN_C Plinth::Result createCondition(Plinth::ICondition** out);

// The calling thread's platform id (Windows: GetCurrentThreadId; Linux: the kernel thread
// id). Unique among the threads alive at the same time; the id IThread::isCurrent compares.
PLINTH_EXTERN_C std::uint32_t getIdThread();
// Suspends the calling thread for at least ms milliseconds of monotonic time; 0 returns at
// once. Wall-clock changes do not shorten the sleep.
PLINTH_EXTERN_C void sleepThread(std::uint32_t ms);
// Offers the rest of the calling thread's time slice to other ready threads.
PLINTH_EXTERN_C void yeldThread();
