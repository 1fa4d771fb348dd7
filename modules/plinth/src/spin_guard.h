// Short waits by spinning: the processor's pause hint, a waiter that pauses for a while and
// then gives its time slice away, and a flag held for a short section that way, for the few
// places that may run before any lock object exists or must not wait on one.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace plinth {

// Tells the processor that this thread is waiting in a loop (x86: pause); elsewhere nothing.
inline void cpuPause() noexcept {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __builtin_ia32_pause();
#endif
}

// One round of waiting for another thread: a pause at first, while the other one is likely
// running on another processor, and from the 64th round on its time slice given away.
class CSpinWait {
public:
    void once() noexcept {
        if (m_rounds < kPausingRounds) {
            ++m_rounds;
            cpuPause();
        } else {
            std::this_thread::yield();
        }
    }

private:
    static constexpr unsigned kPausingRounds = 63;
    unsigned m_rounds = 0;
};

// Holds `flag` (0 free, 1 held) for a scope. A thread that finds it held waits by reading it,
// and gives the processor away only when the holder seems not to be running.
class CSpinGuard {
public:
    explicit CSpinGuard(std::atomic<std::uint32_t>& flag) noexcept : m_flag(flag) {
        CSpinWait wait;
        while (m_flag.exchange(1, std::memory_order_acquire) != 0) {
            while (m_flag.load(std::memory_order_relaxed) != 0) {
                wait.once();
            }
        }
    }
    ~CSpinGuard() { m_flag.store(0, std::memory_order_release); }
    CSpinGuard(const CSpinGuard&) = delete;
    CSpinGuard& operator=(const CSpinGuard&) = delete;

private:
    std::atomic<std::uint32_t>& m_flag;
};

} // namespace plinth
