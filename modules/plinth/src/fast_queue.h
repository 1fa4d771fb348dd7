// The task loop's lock-free queue, internal to the library: only the task loop holds one.
#pragma once

#include "spin_guard.h"

#include <atomic>
#include <cstdint>

namespace Plinth {

// Queue of reference-counted pointers for many pushers and one taker, first in first out for
// each pusher. A push claims a place with one atomic increment and writes the value there;
// no pusher ever waits for another except, once per kBlockValues pushes, for the one that
// links the next block. Values sit in blocks of kBlockValues places; a block the taker has
// emptied is kept for reuse, so a steady flow allocates nothing once the queue has grown to
// its working size. Blocks are freed with the queue.
template <class T> struct CFastQueue {
    static constexpr std::uint32_t kBlockValues = 256;

    CFastQueue() : m_tailBlock(new Block()), m_head(m_tailBlock.load()) {}
    CFastQueue(const CFastQueue&) = delete;
    CFastQueue& operator=(const CFastQueue&) = delete;

    // Releases every value still queued and frees every block.
    virtual ~CFastQueue() {
        std::uint32_t offset = m_headOffset;
        for (Block* block = m_head; block != nullptr; offset = 0) {
            for (; offset < kBlockValues; ++offset) {
                if (T* value = block->slots[slotOf(offset)].load(std::memory_order_relaxed)) {
                    value->release();
                }
            }
            Block* next = block->next.load(std::memory_order_relaxed);
            delete block;
            block = next;
        }
        while (Block* block = m_spare.load(std::memory_order_relaxed)) {
            m_spare.store(block->spareNext, std::memory_order_relaxed);
            delete block;
        }
    }

    // Appends a non-null value and takes a reference to it. An allocation failure leaves
    // as std::bad_alloc with nothing queued.
    void push(T* value) {
        value->addRef();
        for (;;) {
            // Sequentially consistent: a taker that announced it would wait and then reads
            // the count sees this place, or this push sees the announcement (the loop's
            // wake-up rests on this).
            const std::uint64_t index = m_claimed.fetch_add(1);
            const std::uint64_t first = index & ~std::uint64_t(kBlockValues - 1);
            if (index == first && first != 0) {
                try {
                    linkBlock(first);
                } catch (...) {
                    value->release();
                    throw;
                }
            }
            if (Block* block = findBlock(first)) {
                block->slots[slotOf(static_cast<std::uint32_t>(index - first))].store(
                    value, std::memory_order_release);
                return;
            }
            // The block of this place could not be had: the place stays empty, take another.
            m_abandoned.fetch_add(1);
        }
    }

    // Removes the oldest value and hands its reference to the caller; null when empty or
    // when the oldest place is claimed but not yet written. One taker only.
    T* pop() {
        if (m_headOffset == kBlockValues) {
            Block* next = m_head->next.load(std::memory_order_acquire);
            if (next == nullptr) {
                return nullptr;
            }
            keepSpare(m_head);
            m_head = next;
            m_headOffset = 0;
        }
        T* value = m_head->slots[slotOf(m_headOffset)].load(std::memory_order_acquire);
        if (value == nullptr) {
            return nullptr;
        }
        ++m_headOffset;
        // Only the taker writes it, and no wake-up rests on it.
        m_taken.store(m_taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return value;
    }

    // True when pop() would return a value now. Taker only: it reads the place it would
    // take next, not the count that every push writes.
    bool ready() const {
        if (m_headOffset == kBlockValues) {
            const Block* next = m_head->next.load(std::memory_order_acquire);
            return next != nullptr &&
                   next->slots[slotOf(0)].load(std::memory_order_relaxed) != nullptr;
        }
        return m_head->slots[slotOf(m_headOffset)].load(std::memory_order_relaxed) != nullptr;
    }

    // Values queued, read without a lock: places claimed less places taken or abandoned.
    std::uint32_t count() const {
        const std::uint64_t done = m_taken.load() + m_abandoned.load();
        return static_cast<std::uint32_t>(m_claimed.load() - done);
    }

private:
    struct Block {
        std::atomic<T*> slots[kBlockValues] = {};
        std::atomic<std::uint64_t> first{0}; // index of the block's first place
        std::atomic<Block*> next{nullptr};   // the newer block, for the taker
        std::atomic<Block*> prev{nullptr};   // the older block, for pushers looking back
        Block* spareNext = nullptr;
    };

    // Neighbouring places go to different cache lines, so pushers that write one after
    // another do not share a line. The taker reads a block that sits in its cache.
    static constexpr std::uint32_t kLines = 64 / sizeof(std::atomic<T*>);
    static constexpr std::uint32_t slotOf(std::uint32_t offset) {
        return (offset % kLines) * (kBlockValues / kLines) + offset / kLines;
    }

    // The pusher of a block's first place links the block after the newest one, once the
    // blocks before it are settled. If none can be had, every place of it is abandoned.
    void linkBlock(std::uint64_t first) {
        plinth::CSpinWait wait;
        while (m_settled.load(std::memory_order_acquire) != first - kBlockValues) {
            wait.once();
        }
        Block* block = takeSpare();
        if (block == nullptr) {
            try {
                block = new Block();
            } catch (...) {
                m_abandoned.fetch_add(1); // this push's own place
                m_settled.store(first, std::memory_order_release);
                throw;
            }
        }
        Block* newest = m_tailBlock.load(std::memory_order_relaxed);
        block->next.store(nullptr, std::memory_order_relaxed);
        block->prev.store(newest, std::memory_order_relaxed);
        block->first.store(first, std::memory_order_release);
        newest->next.store(block, std::memory_order_release);
        m_tailBlock.store(block, std::memory_order_release);
        m_settled.store(first, std::memory_order_release);
    }

    // The block whose first place is `first`, once settled; null when it was abandoned.
    // Every block from one whose place is still unwritten on is kept from reuse, so the
    // walk back over newer blocks stays on live ones; when ours was abandoned the walk may
    // meet reused blocks, which break the falling order of first places.
    Block* findBlock(std::uint64_t first) {
        plinth::CSpinWait wait;
        while (m_settled.load(std::memory_order_acquire) < first) {
            wait.once();
        }
        Block* block = m_tailBlock.load(std::memory_order_acquire);
        std::uint64_t at = block->first.load(std::memory_order_acquire);
        while (at > first) {
            Block* older = block->prev.load(std::memory_order_acquire);
            const std::uint64_t olderAt = older->first.load(std::memory_order_acquire);
            if (olderAt >= at) {
                return nullptr;
            }
            block = older;
            at = olderAt;
        }
        return at == first ? block : nullptr;
    }

    // Emptied blocks, pushed by the taker; taken by one block linker at a time (links are
    // made in order), so the stack has one popper and no reuse race.
    void keepSpare(Block* block) {
        for (std::uint32_t i = 0; i < kBlockValues; ++i) {
            block->slots[i].store(nullptr, std::memory_order_relaxed);
        }
        Block* top = m_spare.load(std::memory_order_relaxed);
        do {
            block->spareNext = top;
        } while (!m_spare.compare_exchange_weak(top, block, std::memory_order_release,
                                                std::memory_order_relaxed));
    }
    Block* takeSpare() {
        Block* top = m_spare.load(std::memory_order_acquire);
        while (top != nullptr &&
               !m_spare.compare_exchange_weak(top, top->spareNext, std::memory_order_acquire)) {
        }
        return top;
    }

    // Pushers' side.
    alignas(64) std::atomic<std::uint64_t> m_claimed{0}; // places handed out
    alignas(64) std::atomic<Block*> m_tailBlock;         // newest linked block
    std::atomic<std::uint64_t> m_settled{0}; // first place of the newest linked or abandoned block
    std::atomic<std::uint64_t> m_abandoned{0}; // places left empty for want of a block
    std::atomic<Block*> m_spare{nullptr};
    // Taker's side.
    alignas(64) Block* m_head;
    std::uint32_t m_headOffset = 0;
    std::atomic<std::uint64_t> m_taken{0};
};

} // namespace Plinth
