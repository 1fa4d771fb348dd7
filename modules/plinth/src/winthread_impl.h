// Concrete synchronisation and thread classes, for the families that hold them by value
// (the task loop) or need more than the interfaces offer.
#pragma once

#include "plinth/winthread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The timeout that waits without limit.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// Recursive mutex over the standard library's recursive mutex.
class CMutex final : public Plinth::CObjectImpl<Plinth::IMutex> {
public:
    CMutex() = default;
    ~CMutex() override;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Counting semaphore: inner mutex, condition variable, count from 0 without upper limit.
class CSemaphore final : public Plinth::CObjectImpl<Plinth::ISemaphore> {
public:
    bool wait(std::uint32_t timeoutMs) override;
    void post() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::uint32_t m_count = 0;
};

// Condition over a caller-held IMutex: the inner mutex is taken before the caller's mutex is
// given up, so a notifier that changed state under the caller's mutex cannot slip between.
class CCondition final : public Plinth::CObjectImpl<Plinth::ICondition> {
public:
    bool wait(Plinth::IMutex* mutex, std::uint32_t timeoutMs) override;
    void notifyAll() override;

    // Waits, without a time limit, for as long as keepWaiting() is true. The test runs under
    // the inner mutex, which every notifyAll() takes, so a notifier that changes the tested
    // state before notifying cannot fall between the test and the wait, even when it does
    // not hold `mutex`. The caller holds `mutex` once; it is free while waiting.
    template <class Predicate> void waitWhile(Plinth::IMutex* mutex, Predicate keepWaiting) {
        struct Relock {
            Plinth::IMutex* mutex;
            ~Relock() { mutex->lock(); }
        };
        std::unique_lock<std::mutex> inner(m_mutex);
        if (!keepWaiting()) {
            return;
        }
        mutex->unlock();
        Relock relock{mutex}; // after the inner mutex is given up, also on an exception
        std::unique_lock<std::mutex> waiting(std::move(inner));
        while (keepWaiting()) {
            m_condition.wait(waiting);
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

namespace Plinth {

// The thread object's two slots after IThread's: 5 getPriority, 6 setPriority. Declared in
// an interface of their own so that they follow IThread's slots directly; declared in the
// concrete class, they would come after the destructor that the implementation base adds.
class IThreadPriority : public IThread {
public:
    // Priority code of the current level; 0 for a level outside the table or unreadable.
    virtual std::uint32_t getPriority() = 0;
    // 0 when set; 2 for a code above 4; 1 when refused or no thread is attached.
    virtual Result setPriority(std::uint32_t code) = 0;
};

} // namespace Plinth

// One platform thread: a standard thread object with its handle and id. Destroying one whose
// thread was never joined does not end the process: on that thread itself it lets the
// thread go on alone; elsewhere it waits for the thread to end.
class CThread final : public Plinth::CObjectImpl<Plinth::IThreadPriority> {
public:
    CThread() = default;
    ~CThread() override;

    void* getHandle() override { return m_handle.load(); }
    bool isCurrent() override;
    Plinth::Result join() override;
    std::uint32_t getPriority() override;
    Plinth::Result setPriority(std::uint32_t code) override;

    // Moves a launched thread in, once, with the thread's platform id.
    void attach(std::thread&& thread, std::uint32_t id);

private:
    std::thread m_thread;
    std::atomic<void*> m_handle{nullptr};
    std::atomic<std::uint32_t> m_id{0};
};
