// Linux: alternate signal stacks, so that the crash handler's signal handler has room on a
// thread that overflowed its own stack. Each is an anonymous mapping with a guard page below
// it: a handler that runs out of room faults there instead of writing over other memory.
#include "platform/posix/signal_stack.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace plinth::platform {

namespace {

// Breakpad's handler takes at least 16 KiB or SIGSTKSZ for its own alternate stack; ours
// leaves it room for the crash record too. Its helper process gets a stack of its own.
constexpr std::size_t kLeastStack = std::size_t{64} * 1024;

std::size_t pageSize() noexcept {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t stackSize() noexcept {
    std::size_t size = std::max<std::size_t>(kLeastStack, SIGSTKSZ);
#ifdef _SC_SIGSTKSZ
    // The system's own minimum, which grows with the processor's register state.
    const long system = ::sysconf(_SC_SIGSTKSZ);
    if (system > 0) {
        size = std::max(size, static_cast<std::size_t>(system));
    }
#endif
    const std::size_t page = pageSize();
    return (size + page - 1) / page * page;
}

bool hasSignalStack() noexcept {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// Maps a stack and makes it the calling thread's; its base (above the guard page), or null
// when the thread has one already or none could be made.
void* installStack() noexcept {
    if (hasSignalStack()) {
        return nullptr;
    }
    const std::size_t page = pageSize();
    const std::size_t size = stackSize();
    void* const mapping = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    void* const base = static_cast<char*>(mapping) + page;
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = size;
    if (::mprotect(mapping, page, PROT_NONE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, page + size);
        return nullptr;
    }
    return base;
}

// Takes the stack at `base` from the calling thread, if it is still its stack, and unmaps it.
void removeStack(void* base) noexcept {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) {
        if ((current.ss_flags & SS_ONSTACK) != 0) {
            return; // running on it: it has to stay
        }
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        if (::sigaltstack(&disable, nullptr) != 0) {
            return;
        }
    }
    const std::size_t page = pageSize();
    ::munmap(static_cast<char*>(base) - page, page + stackSize());
}

// The host threads' stacks, each given back by the key's destructor when its thread ends.
// Made on first use (the library's own start may be the first call of the loading thread),
// so it goes after the static objects at unload; then the key is deleted, since its
// destructor would not outlive the library, and threads that still run keep their stacks
// mapped. The unloading thread's own stack goes back at once. A host that unloads the
// library while one of its threads is ending may find that thread in the destructor.
class HostStackKey {
public:
    HostStackKey() noexcept { m_made.store(::pthread_key_create(&m_key, &removeStack) == 0); }
    ~HostStackKey() {
        if (!m_made.exchange(false)) {
            return;
        }
        void* const own = ::pthread_getspecific(m_key);
        ::pthread_key_delete(m_key);
        if (own != nullptr) {
            removeStack(own);
        }
    }
    HostStackKey(const HostStackKey&) = delete;
    HostStackKey& operator=(const HostStackKey&) = delete;

    void give() const noexcept {
        if (!m_made.load()) {
            return;
        }
        if (void* const base = installStack()) {
            if (::pthread_setspecific(m_key, base) != 0) {
                removeStack(base);
            }
        }
    }

private:
    pthread_key_t m_key{};
    std::atomic<bool> m_made{false};
};

} // namespace

ThreadSignalStack::ThreadSignalStack() noexcept : m_stack(installStack()) {}

ThreadSignalStack::~ThreadSignalStack() {
    if (m_stack != nullptr) {
        removeStack(m_stack);
    }
}

void giveHostThreadSignalStack() noexcept {
    static const HostStackKey key;
    key.give();
}

} // namespace plinth::platform
