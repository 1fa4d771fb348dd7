// Threads and synchronisation: mutex, semaphore, condition, the thread utilities, the thread
// object and the task loop.
#include "plinth/winthread.h"

#include "platform/platform.h"
#include "winthread_impl.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

namespace {

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

} // namespace

// ---- Semaphore ----------------------------------------------------------------------------

void CSemaphore::post() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_condition.notify_one();
}

bool CSemaphore::wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_count == 0) {
        // Each wait gets the full timeout afresh; only a timed-out wait that still finds no
        // unit gives up.
        if (m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs)) ==
                std::cv_status::timeout &&
            m_count == 0) {
            return false;
        }
    }
    --m_count;
    return true;
}

// ---- Condition ----------------------------------------------------------------------------

bool CCondition::wait(Plinth::IMutex* mutex, std::uint32_t timeoutMs) {
    if (mutex == nullptr) {
        return false;
    }
    bool woken = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        mutex->unlock();
        if (timeoutMs == kInfinite) {
            m_condition.wait(lock);
            woken = true;
        } else if (timeoutMs != 0) {
            woken = m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs)) ==
                    std::cv_status::no_timeout;
        }
    }
    mutex->lock();
    return woken;
}

void CCondition::notifyAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_condition.notify_all();
}

// ---- Factories ----------------------------------------------------------------------------

PLINTH_EXTERN_C Plinth::Result createMutex(Plinth::IMutex** out) {
    *out = new CMutex();
    return Plinth::kResultOk;
}

PLINTH_EXTERN_C Plinth::Result createSemaphore(Plinth::ISemaphore** out) {
    *out = new CSemaphore();
    return Plinth::kResultOk;
}

PLINTH_EXTERN_C Plinth::Result createCondition(Plinth::ICondition** out) {
    *out = new CCondition();
    return Plinth::kResultOk;
}

// ---- Thread utilities ---------------------------------------------------------------------

PLINTH_EXTERN_C std::uint32_t getIdThread() {
    return plinth::platform::currentThreadId();
}

PLINTH_EXTERN_C void sleepThread(std::uint32_t ms) {
    using Clock = std::chrono::steady_clock;
    using Nanoseconds = std::chrono::duration<std::int64_t, std::nano>;
    const std::int64_t start =
        std::chrono::duration_cast<Nanoseconds>(Clock::now().time_since_epoch()).count();
    const std::int64_t span = static_cast<std::int64_t>(ms) * 1000000;
    const std::int64_t deadline = start > std::numeric_limits<std::int64_t>::max() - span
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : start + span;
    for (;;) {
        const std::int64_t now =
            std::chrono::duration_cast<Nanoseconds>(Clock::now().time_since_epoch()).count();
        if (deadline <= now) {
            return;
        }
        std::this_thread::sleep_for(Nanoseconds(deadline - now));
    }
}

PLINTH_EXTERN_C void yeldThread() {
    std::this_thread::yield();
}
