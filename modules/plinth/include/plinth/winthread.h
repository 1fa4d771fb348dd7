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
    // Takes one unit; false when timeoutMs ran out with none available (0 does not wait).
    virtual bool wait(std::uint32_t timeoutMs) = 0;
    virtual void post() = 0; // adds one unit and wakes one waiter
};

// Condition waiting together with a caller-held IMutex; wakes all waiters at once.
class ICondition : public IObject {
public:
    // The caller holds `mutex`; it is given up while waiting and held again on return.
    // True when woken, false when the time ran out. 0xFFFFFFFF waits without limit.
    virtual bool wait(IMutex* mutex, std::uint32_t timeoutMs) = 0;
    virtual void notifyAll() = 0;
};

} // namespace Plinth

PLINTH_EXTERN_C Plinth::Result createMutex(Plinth::IMutex** out);
PLINTH_EXTERN_C Plinth::Result createSemaphore(Plinth::ISemaphore** out);
PLINTH_EXTERN_C Plinth::Result createCondition(Plinth::ICondition** out);
