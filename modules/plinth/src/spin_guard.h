// A flag held for a short section by spinning, for the few places that may run before any
// lock object exists or must not wait on one.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace plinth {

// Holds `flag` (0 free, 1 held) for a scope; a thread that finds it held gives its time
// slice away until the holder lets go.
class CYieldingSpinGuard {
public:
    explicit CYieldingSpinGuard(std::atomic<std::uint32_t>& flag) noexcept : m_flag(flag) {
        while (m_flag.exchange(1, std::memory_order_acquire) != 0) {
            std::this_thread::yield();
        }
    }
    ~CYieldingSpinGuard() { m_flag.store(0, std::memory_order_release); }
    CYieldingSpinGuard(const CYieldingSpinGuard&) = delete;
    CYieldingSpinGuard& operator=(const CYieldingSpinGuard&) = delete;

private:
    std::atomic<std::uint32_t>& m_flag;
};

} // namespace plinth
