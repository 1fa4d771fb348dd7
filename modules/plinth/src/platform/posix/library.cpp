// Linux: the library's hold on itself for the threads that it starts: a dlopen of its own
// file that loads nothing, given back by dlclose once the thread has left the library.
#include "platform/platform.h"

#include <dlfcn.h>
#include <pthread.h>

namespace plinth::platform {

namespace {

// A thread-specific key whose destructor is the C library's dlclose itself, not a function
// of this library: the C library calls it after the thread's start routine has returned,
// so when it unloads the library no code of the library is left to run on that thread.
// Made on first use, deleted at unload (when no thread holds the library any more, or at
// process exit, when the threads that still run keep their holds).
class HoldKey {
public:
    HoldKey() noexcept {
        using Destructor = void (*)(void*);
        m_made = ::pthread_key_create(&m_key, reinterpret_cast<Destructor>(
                                                  reinterpret_cast<void (*)()>(&::dlclose))) == 0;
    }
    ~HoldKey() {
        if (m_made) {
            ::pthread_key_delete(m_key);
        }
    }
    HoldKey(const HoldKey&) = delete;
    HoldKey& operator=(const HoldKey&) = delete;

    bool made() const noexcept { return m_made; }
    bool set(void* hold) const noexcept {
        return m_made && ::pthread_setspecific(m_key, hold) == 0;
    }

private:
    pthread_key_t m_key{};
    bool m_made = false;
};

const HoldKey& holdKey() noexcept {
    static const HoldKey key;
    return key;
}

} // namespace

void* holdLibrary() noexcept {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&holdLibrary), &info) == 0 || info.dli_fname == nullptr ||
        !holdKey().made()) {
        return nullptr;
    }
    void* self = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr) {
        return nullptr;
    }
    // Linked into the program (the static variant): the program never goes.
    void* program = ::dlopen(nullptr, RTLD_LAZY);
    if (self == program) {
        ::dlclose(self);
        self = nullptr;
    }
    if (program != nullptr) {
        ::dlclose(program);
    }
    return self;
}

void releaseLibrary(void* hold) noexcept {
    if (hold != nullptr) {
        ::dlclose(hold);
    }
}

void releaseLibraryAtThreadEnd(void* hold) noexcept {
    // Without the key the hold stays: a library that never unloads is better than code
    // taken from under a thread.
    if (hold != nullptr) {
        holdKey().set(hold);
    }
}

} // namespace plinth::platform
