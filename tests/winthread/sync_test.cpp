// Mutex, semaphore, condition and the thread utilities, through the exports.
#include "heap_in_use.h"
#include "plinth/winthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs `calls` on another thread and gives them a deadline that no descheduling reaches: a
// call that must not wait but blocks fails here instead of hanging the run. Past the
// deadline `unblock` is called until they return; without one the thread is left behind.
bool returnsInTime(std::function<void()> calls, std::function<void()> unblock = {}) {
    const auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([calls, done] {
        calls();
        *done = true;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!*done && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool inTime = *done;
    if (!inTime && !unblock) {
        thread.detach();
        return false;
    }
    while (!*done) {
        unblock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
    return inTime;
}

template <class T> CPtr<T> make(Plinth::Result (*factory)(T**)) {
    CPtr<T> object;
    EXPECT_EQ(factory(object.out()), Plinth::kResultOk);
    return object;
}

TEST(Mutex, RecursiveOwnerAndExclusion) {
    CPtr<Plinth::IMutex> mutex = make(createMutex);
    mutex->lock();
    mutex->lock(); // the owner does not block
    std::atomic<bool> locking{false};
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        locking = true;
        CAutoLock lock(mutex.get());
        acquired = true;
    });
    // Only once the other thread is at its lock does the pause give it a chance to pass.
    while (!locking) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired);
    mutex->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired) << "one unlock of two must keep ownership";
    mutex->unlock();
    other.join();
    EXPECT_TRUE(acquired);
}

TEST(Mutex, AutoLockUnlocksOnException) {
    CPtr<Plinth::IMutex> mutex = make(createMutex);
    try {
        CAutoLock lock(mutex.get());
        throw 1;
    } catch (int) {
    }
    std::thread other([&] { CAutoLock lock(mutex.get()); });
    other.join();
    CAutoLock none(nullptr); // a null mutex is not locked
}

// Every synchronisation object, used and released, gives back all it took: hosts make
// them by the thousand over a session. (The win32 threads runtime allocates a recursive
// mutex's lock at its first use and the standard library never freed it.)
TEST(SyncObjects, UsedAndReleasedTheyKeepNoMemory) {
    const auto useOnce = [] {
        CPtr<Plinth::IMutex> mutex = make(createMutex);
        mutex->lock();
        mutex->unlock();
        CPtr<Plinth::ISemaphore> semaphore = make(createSemaphore);
        semaphore->post();
        EXPECT_TRUE(semaphore->wait(0));
        CPtr<Plinth::ICondition> condition = make(createCondition);
        mutex->lock();
        EXPECT_FALSE(condition->wait(mutex.get(), 0));
        condition->notifyAll();
        mutex->unlock();
    };
    useOnce(); // whatever the first use sets up once
    const long long before = plinth::test::heapInUse();
    for (int i = 0; i < 500; ++i) {
        useOnce();
    }
    // Well under one byte per round: a lock kept per object would be about 10 KiB here.
    EXPECT_LT(plinth::test::heapInUse() - before, 256);
}

TEST(Semaphore, CountsUnitsAndZeroDoesNotWait) {
    CPtr<Plinth::ISemaphore> semaphore = make(createSemaphore);
    const bool inTime = returnsInTime(
        [&] {
            EXPECT_FALSE(semaphore->wait(0));
            semaphore->post();
            EXPECT_TRUE(semaphore->wait(0));
            EXPECT_FALSE(semaphore->wait(0));
            semaphore->post();
            semaphore->post();
            EXPECT_TRUE(semaphore->wait(0));
            EXPECT_TRUE(semaphore->wait(0));
        },
        [&] { semaphore->post(); });
    ASSERT_TRUE(inTime) << "a wait(0) on an empty semaphore blocks";
    const auto timed = Clock::now();
    EXPECT_FALSE(semaphore->wait(50));
    EXPECT_GE(msSince(timed), 45);
    EXPECT_FALSE(semaphore->wait(0)) << "a timed-out wait leaves the count at 0";
}

TEST(Semaphore, PostWakesOneWaiterAndLongTimeoutIsOrdinary) {
    CPtr<Plinth::ISemaphore> semaphore = make(createSemaphore);
    std::atomic<int> waiting{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            ++waiting;
            if (semaphore->wait(0xFFFFFFFFu)) {
                ++taken;
            }
        });
    }
    // Both at their wait before the post, so that a post waking both has the chance to.
    while (waiting.load() < 2) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    semaphore->post();
    const auto start = Clock::now();
    while (taken.load() == 0 && msSince(start) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(taken.load(), 1) << "one post wakes one waiter";
    semaphore->post();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(taken.load(), 2);
}

TEST(Condition, TimeoutsAndMutexHandOver) {
    CPtr<Plinth::IMutex> mutex = make(createMutex);
    CPtr<Plinth::ICondition> condition = make(createCondition);
    const bool inTime = returnsInTime(
        [&] {
            CAutoLock lock(mutex.get());
            EXPECT_FALSE(condition->wait(mutex.get(), 0));
        },
        [&] { condition->notifyAll(); });
    ASSERT_TRUE(inTime) << "a wait(0) blocks";
    CAutoLock lock(mutex.get());

    // notifyAll with no waiter is not remembered.
    condition->notifyAll();
    const auto timed = Clock::now();
    EXPECT_FALSE(condition->wait(mutex.get(), 50));
    EXPECT_GE(msSince(timed), 45);

    // While waiting the caller's mutex is free for another thread, whose notification under
    // it ends the wait. Set under the mutex, which this thread holds except while it waits.
    bool tookMutex = false;
    std::thread other([&] {
        CAutoLock inner(mutex.get());
        tookMutex = true;
        condition->notifyAll();
    });
    bool notified = true;
    while (!tookMutex && notified) { // a spurious wake-up waits again
        notified = condition->wait(mutex.get(), 20000);
    }
    EXPECT_TRUE(notified);
    EXPECT_TRUE(tookMutex);
    other.join();
    EXPECT_FALSE(condition->wait(nullptr, 10));
}

TEST(Condition, NotifyAllWakesEveryWaiterWithItsMutex) {
    CPtr<Plinth::IMutex> mutex = make(createMutex);
    CPtr<Plinth::ICondition> condition = make(createCondition);
    bool released = false; // guarded by mutex
    int waiting = 0;       // guarded by mutex
    std::atomic<int> woken{0};
    std::atomic<int> inside{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            CAutoLock lock(mutex.get());
            ++waiting;
            while (!released) {
                if (condition->wait(mutex.get(), 0xFFFFFFFFu)) {
                    ++woken;
                }
            }
            // Each holds the mutex again on return: nobody else is inside.
            EXPECT_EQ(++inside, 1);
            --inside;
        });
    }
    for (;;) {
        CAutoLock lock(mutex.get());
        if (waiting == 3) {
            released = true;
            condition->notifyAll();
            break;
        }
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_GE(woken.load(), 3);
}

// A notifier that changes the state under the caller's mutex and then notifies must reach a
// waiter that tested the old state: no round may hang until its generous timeout.
TEST(Condition, StateChangeThenNotifyIsNeverMissed) {
    CPtr<Plinth::IMutex> mutex = make(createMutex);
    CPtr<Plinth::ICondition> condition = make(createCondition);
    for (int round = 0; round < 2000; ++round) {
        bool ready = false;
        std::thread notifier([&] {
            {
                CAutoLock lock(mutex.get());
                ready = true;
            }
            condition->notifyAll();
        });
        bool timedOut = false;
        {
            CAutoLock lock(mutex.get());
            if (!ready) {
                // One wait only: a lost wake-up shows as a timeout. One while the notifier
                // has not even changed the state yet is the machine's load, not a fault.
                timedOut = !condition->wait(mutex.get(), 10000) && ready;
            }
        }
        notifier.join();
        ASSERT_FALSE(timedOut) << "lost wake-up in round " << round;
    }
}

TEST(ThreadUtilities, IdsSleepAndYield) {
    const std::uint32_t mine = getIdThread();
    EXPECT_EQ(mine, getIdThread());
    EXPECT_NE(mine, 0u);
    std::uint32_t others[2] = {};
    std::atomic<int> started{0};
    auto body = [&](int i) {
        others[i] = getIdThread();
        ++started;
        while (started.load() < 2) {
            yeldThread();
        }
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_NE(others[0], others[1]);
    EXPECT_NE(others[0], mine);

    EXPECT_TRUE(returnsInTime([] { sleepThread(0); })) << "sleepThread(0) blocks";
    const auto start = Clock::now();
    sleepThread(20);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(),
              20000);
}

// The longest sleep must not overflow its deadline into an immediate return.
TEST(ThreadUtilities, LongestSleepReallySleeps) {
    std::atomic<bool> sleeping{false};
    std::atomic<bool> returned{false};
    std::thread sleeper([&] {
        sleeping = true;
        sleepThread(0xFFFFFFFFu);
        returned = true;
    });
    while (!sleeping) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned);
    sleeper.detach(); // it sleeps for weeks; the process ends first
}

} // namespace
