// Holder of a process-wide object of static storage duration (the logger and its two
// outputs), and the hand-out that their factories share.
#pragma once

#include "plinth/foundation.h"

#include "spin_guard.h"

#include <atomic>
#include <cstdint>
#include <new>

// Holder of one object of static storage duration, published to its factory on first use
// under a spin flag, with a flag that hands its one-time initialisation to exactly one
// caller. At unload the published reference is given back, then the object shuts down
// (`T::shutdown()`: its last banner, its resources) but is never destroyed: at the process's
// end other threads may still call it, and a destroyed object's table would send them to a
// pure virtual call. Shut down, it turns every call away.
template <class T> class CStaticInstance {
public:
    CStaticInstance() { new (m_storage) T(); }
    ~CStaticInstance() {
        // The reference that publication took.
        if (T* object = m_published.exchange(nullptr, std::memory_order_acq_rel)) {
            object->release();
        }
        object().shutdown();
    }
    CStaticInstance(const CStaticInstance&) = delete;
    CStaticInstance& operator=(const CStaticInstance&) = delete;

    // Publishes the object on the first call and returns it. The caller adds a reference of
    // its own for as long as it uses it.
    T* publish() noexcept {
        if (m_published.load(std::memory_order_acquire) == nullptr) {
            const plinth::CSpinGuard guard(m_spin);
            if (m_published.load(std::memory_order_relaxed) == nullptr) {
                object().addRef(); // owned by the published holder
                m_published.store(&object(), std::memory_order_release);
            }
        }
        return &object(); // what the holder now publishes
    }

    // True for exactly one caller over the process's life: the one that runs the one-time
    // initialisation. The others go on at once, without waiting for it.
    // Once claimed, the flag is only read, so callers after the first share its cache line.
    bool claimInitialisation() noexcept {
        return m_initialised.load(std::memory_order_relaxed) == 0 && m_initialised.exchange(1) == 0;
    }

    bool isPublished() const noexcept { return m_published.load(std::memory_order_acquire); }
    // Whether `object` is this holder's object, published or not.
    template <class U> bool holds(const U* object) const noexcept {
        return object != nullptr && object == static_cast<const U*>(&objectConst());
    }
    // This holder's object, as what it is, when `object` is it; null for any other.
    template <class U> T* asHeld(const U* object) noexcept {
        return holds(object) ? &this->object() : nullptr;
    }

private:
    T& object() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    const T& objectConst() const noexcept {
        return *std::launder(reinterpret_cast<const T*>(m_storage));
    }

    std::atomic<std::uint32_t> m_spin{0};
    // Written only under the spin flag, read without it; owns one reference once set.
    std::atomic<T*> m_published{nullptr};
    alignas(T) unsigned char m_storage[sizeof(T)];
    std::atomic<std::uint32_t> m_initialised{0};
};

// Hands out a process-wide object: publishes it, runs its one-time initialisation when this
// call claims it, and writes it with one new reference for the caller.
template <class T, class Interface, class Initialise>
Plinth::Result handOut(CStaticInstance<T>& instance, Interface** out, Initialise initialise) {
    CPtr<T> object(instance.publish());
    if (instance.claimInitialisation()) {
        initialise(*object);
    }
    *out = object.detach(); // the caller's reference is the one taken above
    return Plinth::kResultOk;
}
