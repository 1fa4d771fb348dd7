// Concrete synchronisation and thread classes, for the families that hold them by value
// (the task loop) or need more than the interfaces offer.
#pragma once

#include "plinth/winthread.h"

#include <condition_variable>
#include <mutex>

// Recursive mutex over the standard library's recursive mutex.
class CMutex final : public Plinth::CObjectImpl<Plinth::IMutex> {
public:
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

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
};
