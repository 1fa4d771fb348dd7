// The task loop's lock-free queue, internal to the library: only the task loop holds one.
#pragma once

#include "spin_guard.h"

#include <atomic>
#include <cstdint>

namespace Plinth {

// Queue of reference-counted pointers for many pushers and one taker, first in first out for
// each pusher. A push claims a place with one atomic increment and writes the value there;
// no pusher ever waits for another except, once per kBlockValues pushes, for the one that
// links the next block (after a block could not be had, that one waits for the block's other
// pushers to move on). Values sit in blocks of kBlockValues places; a block the taker has
// emptied is kept for reuse, so a steady flow allocates nothing once the queue has grown to
// its working size. Blocks are freed with the queue.
template <class T> struct CFastQueue {
    static constexpr std::uint32_t kBlockValues = 256;
    // Place numbers, as wide as a pointer: a 32-bit build claims a place with a plain locked
    // add. They wrap, and are only ever compared by their difference (see m_claimed).
    using Index = std::uintptr_t;

    CFastQueue() : CFastQueue(0) {}
    // Numbers the places from `firstPlace`, a multiple of kBlockValues; tests start near the
    // wrap.
    explicit CFastQueue(Index firstPlace)
        : m_claimed(firstPlace), m_tailBlock(new Block()), m_settled(firstPlace),
          m_head(m_tailBlock.load()), m_taken(firstPlace) {
        m_head->first.store(firstPlace, std::memory_order_relaxed);
    }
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
            const Index index = m_claimed.fetch_add(1);
            const Index first = index & ~Index(kBlockValues - 1);
            if (index == first) {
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
        const Index done = m_taken.load() + m_abandoned.load();
        return static_cast<std::uint32_t>(m_claimed.load() - done);
    }

private:
    struct Block {
        std::atomic<T*> slots[kBlockValues] = {};
        std::atomic<Index> first{0};       // number of the block's first place
        std::atomic<Block*> next{nullptr}; // the newer block, for the taker
        std::atomic<Block*> prev{nullptr}; // the older block, for pushers looking back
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
    void linkBlock(Index first) {
        plinth::CSpinWait wait;
        Index settled = m_settled.load(std::memory_order_acquire);
        for (; (settled & ~kAbandonedBit) != first - kBlockValues;
             settled = m_settled.load(std::memory_order_acquire)) {
            if (settled == first) {
                return; // the first block, there from the start
            }
            wait.once();
        }
        if ((settled & kAbandonedBit) != 0) {
            // The pushers of the abandoned block look for it until each has counted its place.
            while (m_abandoned.load(std::memory_order_acquire) != m_abandonedGoal) {
                wait.once();
            }
        }
        Block* block = takeSpare();
        if (block == nullptr) {
            try {
                block = new Block();
            } catch (...) {
                m_abandonedGoal = m_abandoned.fetch_add(1) + kBlockValues; // with this place
                m_settled.store(first | kAbandonedBit, std::memory_order_release);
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

    // The block whose first place is `first`, once settled; null when it was abandoned. A
    // linked block and every newer one stay linked while a place of it is unwritten (the
    // taker stops there), so the walk back from the newest block meets it.
    Block* findBlock(Index first) {
        plinth::CSpinWait wait;
        Index settled = m_settled.load(std::memory_order_acquire);
        while (static_cast<std::intptr_t>((settled & ~kAbandonedBit) - first) < 0) {
            wait.once();
            settled = m_settled.load(std::memory_order_acquire);
        }
        if (settled == (first | kAbandonedBit)) {
            return nullptr;
        }
        Block* block = m_tailBlock.load(std::memory_order_acquire);
        while (block->first.load(std::memory_order_acquire) != first) {
            block = block->prev.load(std::memory_order_acquire);
        }
        return block;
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

    // A settled block's first place; the bit marks one that was abandoned.
    static constexpr Index kAbandonedBit = 1;

    // Pushers' side. Between a pusher's claim and its write, every place number it compares
    // with its own lies within a quarter of the range of an Index of it: the blocks linked
    // after its block stay in memory until the write, so they hold fewer places than the
    // address space holds pointers; a block not yet settled has its linker among the pushing
    // threads, each holding one place; and no block after an abandoned one settles before
    // each of the abandoned block's pushers has counted its place.
    alignas(64) std::atomic<Index> m_claimed;    // places handed out
    alignas(64) std::atomic<Block*> m_tailBlock; // newest linked block
    std::atomic<Index> m_settled;      // first place of the newest linked or abandoned block
    std::atomic<Index> m_abandoned{0}; // places left empty for want of a block
    Index m_abandonedGoal = 0; // m_abandoned once the last abandoned block is counted; linkers only
    std::atomic<Block*> m_spare{nullptr};
    // Taker's side.
    alignas(64) Block* m_head;
    std::uint32_t m_headOffset = 0;
    std::atomic<Index> m_taken;
};

} // namespace Plinth
