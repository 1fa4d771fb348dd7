// Threads and synchronisation: mutex, semaphore, condition, the thread utilities and the
// thread object. Logs nothing: the logger and the file output lock with these mutexes.
#include "plinth/winthread.h"

#include "platform/platform.h"
#include "winthread_impl.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// ---- Mutex --------------------------------------------------------------------------------

CMutex::~CMutex() {
    plinth::platform::freeNativeLock(m_mutex);
}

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
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    *out = new CMutex();
    return Plinth::kResultOk;
}

PLINTH_EXTERN_C Plinth::Result createSemaphore(Plinth::ISemaphore** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    *out = new CSemaphore();
    return Plinth::kResultOk;
}

PLINTH_EXTERN_C Plinth::Result createCondition(Plinth::ICondition** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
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

// ---- Thread -------------------------------------------------------------------------------

namespace {

// Windows levels of the priority codes, indexed by code.
constexpr int kPriorityLevels[] = {0, 1, 2, -1, -2};

} // namespace

CThread::~CThread() {
    if (!m_thread.joinable()) {
        return;
    }
    // The last reference may go on the thread itself (a task loop whose worker gave back the
    // last reference): it cannot wait for itself, so it goes on alone. Elsewhere the thread
    // has already given up everything it held and is ending.
    try {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    } catch (const std::system_error&) {
        m_thread.detach();
    }
}

bool CThread::isCurrent() {
    const std::uint32_t id = m_id.load();
    return id != 0 && id == plinth::platform::currentThreadId();
}

Plinth::Result CThread::join() {
    const std::uint32_t id = m_id.load();
    if (id == 0) {
        return Plinth::kResultNotDone;
    }
    if (id == plinth::platform::currentThreadId()) {
        // A thread cannot wait for its own end. Not an exception: across the DLL boundary no
        // host of the self-contained library could catch one, and the process would end.
        return Plinth::kResultNotDone;
    }
    try {
        m_thread.join();
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::no_such_process));
    }
    m_handle.store(nullptr);
    m_id.store(0);
    return Plinth::kResultOk;
}

std::uint32_t CThread::getPriority() {
    const int level = plinth::platform::getThreadLevel(m_handle.load(), m_id.load());
    for (std::uint32_t code = 0; code < 5; ++code) {
        if (kPriorityLevels[code] == level) {
            return code;
        }
    }
    return Plinth::kPriorityNormal;
}

Plinth::Result CThread::setPriority(std::uint32_t code) {
    if (code > Plinth::kPriorityLowest) {
        return Plinth::kResultOutOfRange;
    }
    const std::uint32_t id = m_id.load();
    if (id == 0) {
        return Plinth::kResultNotDone;
    }
    return plinth::platform::setThreadLevel(m_handle.load(), id, kPriorityLevels[code])
               ? Plinth::kResultOk
               : Plinth::kResultNotDone;
}

void CThread::attach(std::thread&& thread, std::uint32_t id) {
    m_thread = std::move(thread);
    m_handle.store(plinth::platform::threadHandle(m_thread));
    m_id.store(id);
}
