// White-box tests linked with the static library: the worker's catch of an exception that
// leaves a task (on Windows it can only be caught when the task lives in the same module),
// the thread object's priorities and refused self-join, and the queue's node reuse.
#include "fast_queue.h"
#include "platform/platform.h"
#include "task_support.h"
#include "winthread_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

// The counting allocator below pairs malloc with free; the compiler cannot see that through
// inlined deletes of objects that the ordinary new made.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Allocations made by the calling thread while counting is on.
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
// Allocations by the calling thread fail while this is on, after t_beforeRefusing, if set.
thread_local bool t_refusing = false;
thread_local void (*t_beforeRefusing)() = nullptr;

} // namespace

void* operator new(std::size_t size) {
    if (t_counting) {
        ++t_allocations;
    }
    if (t_refusing) {
        if (t_beforeRefusing != nullptr) {
            t_beforeRefusing();
        }
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

// The thread object as a host that knows its class reaches it: IThread's slots, then
// getPriority at slot 5 and setPriority at slot 6. Not in an unnamed namespace: the
// compiler must not conclude that no object of this type can exist.
class IHostThread : public Plinth::IThread {
public:
    virtual std::uint32_t getPriority() = 0;
    virtual Plinth::Result setPriority(std::uint32_t code) = 0;
};

namespace {

using plinth::test::CaptureOut;
using plinth::test::makeLoop;
using plinth::test::stopAndJoin;
using plinth::test::TestTask;
using plinth::test::waitFor;

TEST(TaskLoopWorker, ExceptionFromATaskEndsTheWorkerAndIsLogged) {
    CaptureOut& capture = CaptureOut::attached();
    const std::size_t fatal = capture.count({"[FTL][Plinth] ", "SEH raised."});
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    auto thrower = TestTask::make("thrower");
    thrower->onProcess = [] { throw std::runtime_error("task failed"); };
    loop->pushTask(thrower.get());
    ASSERT_TRUE(waitFor([&] { return capture.count({"[FTL][Plinth] ", "SEH raised."}) > fatal; }));
    // At FTL the record carries its location: the family's source file, not a build path.
    EXPECT_EQ(capture.count({"[FTL][Plinth] in {winthread, line ", "} SEH raised.\n"}), fatal + 1);

    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    EXPECT_EQ(thread->join(), Plinth::kResultOk);
    EXPECT_EQ(thrower->references(), 1u) << "the task in hand is given back";
    EXPECT_EQ(thrower->finished, 0);
    EXPECT_TRUE(loop->isRunning()) << "the state is left as it was";

    // The worker is joined: the checks after the loop is gone see all that happens to it.
    auto later = TestTask::make("later");
    EXPECT_EQ(loop->pushTask(later.get()), Plinth::kResultOk);
    EXPECT_EQ(later->prepared, 0);
    EXPECT_FALSE(loop->isEmpty());

    // The application's last release now destroys the loop and gives the queued task back.
    const std::size_t destroyed = capture.count({"Destroyed Task Loop"});
    loop.reset();
    EXPECT_EQ(capture.count({"Destroyed Task Loop"}), destroyed + 1);
    EXPECT_EQ(later->references(), 1u);
    EXPECT_EQ(later->prepared + later->processed + later->finished, 0);
}

TEST(TaskLoopWorker, JoinFromTheWorkerItselfIsRefused) {
    CaptureOut::attached();
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    auto task = TestTask::make();
    task->then = Plinth::kTaskDone;
    std::atomic<int> code{-1};
    std::atomic<bool> current{false};
    task->onProcess = [&] {
        current = thread->isCurrent();
        try {
            code = static_cast<int>(thread->join());
        } catch (...) {
            code = 100; // an exception could reach no host of the DLL
        }
    };
    loop->pushTask(task.get());
    ASSERT_TRUE(waitFor([&] { return task->finished == 1; }));
    EXPECT_EQ(code, static_cast<int>(Plinth::kResultNotDone));
    EXPECT_TRUE(current);
    EXPECT_FALSE(thread->isCurrent());
    EXPECT_NE(thread->getHandle(), nullptr) << "a refused join leaves the thread attached";
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

// The worker's thread object as the loop made it, and the platform id of its thread.
struct Worker {
    CPtr<Plinth::ITaskLoop> loop;
    CThread* thread = nullptr;
    std::uint32_t id = 0;
};

Worker startWorker(std::uint32_t priority) {
    Worker worker;
    worker.loop = makeLoop(priority);
    if (!worker.loop) {
        return worker;
    }
    CPtr<Plinth::IThread> thread;
    worker.loop->getThread(thread.out());
    worker.thread = static_cast<CThread*>(thread.get()); // the loop keeps its reference
    auto task = TestTask::make();
    task->then = Plinth::kTaskDone;
    std::atomic<std::uint32_t> id{0};
    task->onProcess = [&] { id = getIdThread(); };
    worker.loop->pushTask(task.get());
    waitFor([&] { return task->finished == 1; });
    worker.id = id;
    return worker;
}

// Raising a thread's priority may need privilege (Linux); where the platform refuses it,
// the refusal itself is tested by the priority refusal test.
bool mayRaisePriority() {
    static const bool allowed = [] {
        CPtr<Plinth::ITaskLoop> loop;
        const Plinth::Result result = createTaskLoop(loop.out(), Plinth::kPriorityHighest);
        return result == Plinth::kResultOk && stopAndJoin(loop.get());
    }();
    return allowed;
}

TEST(ThreadPriority, CodesRoundTripAndOutOfRangeLeavesTheLevel) {
    CaptureOut::attached();
    if (!mayRaisePriority()) {
        GTEST_SKIP() << "raising a thread's priority is refused here";
    }
    for (std::uint32_t code = 0; code <= Plinth::kPriorityLowest; ++code) {
        Worker worker = startWorker(code);
        ASSERT_TRUE(worker.loop) << "code " << code;
        EXPECT_EQ(worker.thread->getPriority(), code);
        EXPECT_EQ(worker.thread->setPriority(5), Plinth::kResultOutOfRange);
        EXPECT_EQ(worker.thread->getPriority(), code);
        EXPECT_TRUE(stopAndJoin(worker.loop.get()));
        // Joined: nothing to set or read.
        EXPECT_EQ(worker.thread->setPriority(0), Plinth::kResultNotDone);
        EXPECT_EQ(worker.thread->getPriority(), Plinth::kPriorityNormal);
    }
    Worker worker = startWorker(Plinth::kPriorityNormal);
    for (std::uint32_t code : {3u, 4u, 1u, 2u, 0u}) {
        EXPECT_EQ(worker.thread->setPriority(code), Plinth::kResultOk);
        EXPECT_EQ(worker.thread->getPriority(), code);
    }
    EXPECT_TRUE(stopAndJoin(worker.loop.get()));
}

TEST(ThreadPriority, LevelOutsideTheTableReadsAsNormal) {
    CaptureOut::attached();
    if (!mayRaisePriority()) {
        GTEST_SKIP() << "raising a thread's priority is refused here";
    }
    Worker worker = startWorker(Plinth::kPriorityLowest);
    ASSERT_NE(worker.id, 0u);
    const int timeCritical = 15;
    ASSERT_TRUE(
        plinth::platform::setThreadLevel(worker.thread->getHandle(), worker.id, timeCritical));
    EXPECT_EQ(plinth::platform::getThreadLevel(worker.thread->getHandle(), worker.id),
              timeCritical);
    EXPECT_EQ(worker.thread->getPriority(), Plinth::kPriorityNormal);
    EXPECT_TRUE(stopAndJoin(worker.loop.get()));
}

// Calls through the host's own declaration, whose type the library's object does not have.
__attribute__((no_sanitize("vptr"))) Plinth::Result hostSetPriority(Plinth::IThread* thread,
                                                                    std::uint32_t code) {
    return reinterpret_cast<IHostThread*>(thread)->setPriority(code);
}
__attribute__((no_sanitize("vptr"))) std::uint32_t hostGetPriority(Plinth::IThread* thread) {
    return reinterpret_cast<IHostThread*>(thread)->getPriority();
}

TEST(Thread, EmptyObject) {
    CPtr<CThread> thread;
    thread.adopt(new CThread());
    EXPECT_EQ(thread->getHandle(), nullptr);
    EXPECT_FALSE(thread->isCurrent());
    EXPECT_EQ(thread->join(), Plinth::kResultNotDone);
    EXPECT_EQ(thread->setPriority(1), Plinth::kResultNotDone);
    EXPECT_EQ(thread->setPriority(9), Plinth::kResultOutOfRange);
    EXPECT_EQ(thread->getPriority(), Plinth::kPriorityNormal);

    // The same through slots 5 and 6 of the interface pointer that getThread hands out.
    Plinth::IThread* handedOut = thread.get();
    EXPECT_EQ(hostSetPriority(handedOut, 9), Plinth::kResultOutOfRange);
    EXPECT_EQ(hostSetPriority(handedOut, 1), Plinth::kResultNotDone);
    EXPECT_EQ(hostGetPriority(handedOut), Plinth::kPriorityNormal);
}

using Queue = Plinth::CFastQueue<Plinth::ITask>;
constexpr int kBlock = static_cast<int>(Queue::kBlockValues);

// Pops one whole block's worth of values, each of them `task`.
void expectBlockOf(Queue& queue, Plinth::ITask* task) {
    for (int i = 0; i < kBlock; ++i) {
        Plinth::ITask* popped = queue.pop();
        ASSERT_EQ(popped, task) << i;
        popped->release();
    }
}

// Each queue test runs with the places numbered from 0 and from just before the numbers wrap,
// so that its blocks straddle the wrap.
class FastQueue : public ::testing::TestWithParam<Queue::Index> {};
INSTANTIATE_TEST_SUITE_P(Numbered, FastQueue,
                         ::testing::Values(Queue::Index{0}, Queue::Index{0} - Queue::kBlockValues),
                         [](const ::testing::TestParamInfo<Queue::Index>& numbering) {
                             return numbering.param == 0 ? "FromZero" : "AcrossTheWrap";
                         });

TEST_P(FastQueue, OrderReuseAndRelease) {
    auto a = TestTask::make("a");
    auto b = TestTask::make("b");
    {
        Queue queue(GetParam());
        EXPECT_EQ(queue.pop(), nullptr);
        queue.push(a.get());
        queue.push(b.get());
        queue.push(a.get());
        EXPECT_EQ(queue.count(), 3u);
        EXPECT_EQ(a->references(), 3u);
        for (int i = 0; i < 3; ++i) {
            queue.pop()->release();
        }
        // Grow to the working size: places are reused block by block, and a flow across
        // block ends needs the emptied block back, so run through two blocks first.
        for (int i = 0; i < 2 * kBlock; ++i) {
            queue.push(a.get());
            queue.pop()->release();
        }
        // Then keep at most two in flight, across many block ends: no allocation.
        t_allocations = 0;
        t_counting = true;
        for (int i = 0; i < 10000; ++i) {
            queue.push(i % 2 ? a.get() : b.get());
            queue.push(a.get());
            Plinth::ITask* first = queue.pop();
            Plinth::ITask* second = queue.pop();
            ASSERT_EQ(first, i % 2 ? a.get() : b.get());
            ASSERT_EQ(second, a.get());
            first->release();
            second->release();
        }
        t_counting = false;
        EXPECT_EQ(t_allocations, 0);
        EXPECT_EQ(queue.count(), 0u);
        EXPECT_EQ(queue.pop(), nullptr);
        // Left queued across a block end: destruction gives them back.
        for (int i = 0; i < kBlock + 3; ++i) {
            queue.push(i % 2 ? a.get() : b.get());
        }
        EXPECT_EQ(queue.count(), static_cast<std::uint32_t>(kBlock + 3));
    }
    EXPECT_EQ(a->references(), 1u);
    EXPECT_EQ(b->references(), 1u);
}

// A block is allocated by the push that takes the first place after a full block.
TEST_P(FastQueue, FailedBlockAllocationQueuesNothingAndKeepsTheReference) {
    auto a = TestTask::make("a");
    auto refused = TestTask::make("refused");
    Queue queue(GetParam());
    for (int i = 0; i < kBlock; ++i) {
        queue.push(a.get());
    }
    bool threw = false;
    t_refusing = true;
    try {
        queue.push(refused.get());
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    t_refusing = false;
    EXPECT_TRUE(threw);
    EXPECT_EQ(queue.count(), static_cast<std::uint32_t>(kBlock));
    EXPECT_EQ(refused->references(), 1u);
    queue.push(refused.get()); // the next push gets a block
    EXPECT_EQ(queue.count(), static_cast<std::uint32_t>(kBlock + 1));
    ASSERT_NO_FATAL_FAILURE(expectBlockOf(queue, a.get()));
    EXPECT_EQ(queue.pop(), refused.get());
    refused->release();
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.count(), 0u);
}

// While the push that should link a block fails to allocate it, another pusher has already
// taken a place in that block and waits for it: it must move on to a later block, and the
// taker must see its value right after the full block.
Queue* g_failingQueue = nullptr;
void waitForTheOtherPusher() {
    while (g_failingQueue->count() < static_cast<std::uint32_t>(kBlock + 2)) {
        std::this_thread::yield();
    }
}

TEST_P(FastQueue, PusherWaitingOnABlockThatCannotBeAllocatedMovesOn) {
    auto a = TestTask::make("a");
    auto refused = TestTask::make("refused");
    auto waiting = TestTask::make("waiting");
    Queue queue(GetParam());
    for (int i = 0; i < kBlock; ++i) {
        queue.push(a.get());
    }
    g_failingQueue = &queue;
    std::atomic<bool> threw{false};
    std::thread linker([&] {
        t_beforeRefusing = waitForTheOtherPusher;
        t_refusing = true;
        try {
            queue.push(refused.get());
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        t_refusing = false;
    });
    // The linker has its place (the count shows it) before the other pusher takes one.
    ASSERT_TRUE(waitFor([&] { return queue.count() == static_cast<std::uint32_t>(kBlock + 1); }));
    std::thread other([&] { queue.push(waiting.get()); });
    linker.join();
    other.join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(refused->references(), 1u);
    EXPECT_EQ(queue.count(), static_cast<std::uint32_t>(kBlock + 1));
    ASSERT_NO_FATAL_FAILURE(expectBlockOf(queue, a.get()));
    EXPECT_EQ(queue.pop(), waiting.get());
    waiting->release();
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_EQ(waiting->references(), 1u);
}

// Pushers on several threads, the taker on this one, across many block ends: every value
// arrives once, and each pusher's values in the order pushed.
TEST_P(FastQueue, ManyPushersEachInOrder) {
    constexpr int kPushers = 4;
    constexpr int kRing = 5; // each pusher pushes its own objects in turn
    constexpr int kEach = 50000;
    std::vector<std::vector<CPtr<TestTask>>> tasks(kPushers);
    for (auto& ring : tasks) {
        for (int k = 0; k < kRing; ++k) {
            ring.push_back(TestTask::make());
        }
    }
    Queue queue(GetParam());
    std::vector<std::thread> pushers;
    for (int p = 0; p < kPushers; ++p) {
        pushers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                queue.push(
                    tasks[static_cast<std::size_t>(p)][static_cast<std::size_t>(i % kRing)].get());
            }
        });
    }
    std::vector<int> next(kPushers, 0);
    for (int taken = 0; taken < kPushers * kEach;) {
        Plinth::ITask* task = queue.pop();
        if (task == nullptr) {
            std::this_thread::yield();
            continue;
        }
        int pusher = -1;
        int slot = -1;
        for (int p = 0; p < kPushers && pusher < 0; ++p) {
            for (int k = 0; k < kRing; ++k) {
                if (tasks[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)].get() == task) {
                    pusher = p;
                    slot = k;
                }
            }
        }
        ASSERT_GE(pusher, 0);
        ASSERT_EQ(slot, next[static_cast<std::size_t>(pusher)] % kRing) << "pusher " << pusher;
        ++next[static_cast<std::size_t>(pusher)];
        task->release();
        ++taken;
    }
    for (std::thread& pusher : pushers) {
        pusher.join();
    }
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.count(), 0u);
    for (auto& ring : tasks) {
        for (auto& task : ring) {
            EXPECT_EQ(task->references(), 1u);
        }
    }
}

TEST(FastQueueInTheLoop, PushingToARunningLoopAllocatesNothingOnceWarm) {
    CaptureOut::attached();
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    std::vector<CPtr<TestTask>> tasks;
    for (int i = 0; i < 64; ++i) {
        tasks.push_back(TestTask::make());
        tasks.back()->then = Plinth::kTaskDone;
    }
    // Warm up: grow the queues to what the batch needs, then push the batch again.
    loop->setPaused(true);
    for (auto& task : tasks) {
        loop->pushTask(task.get());
    }
    loop->setPaused(false);
    ASSERT_TRUE(waitFor([&] { return tasks.back()->finished == 1; }));
    loop->waitIdle();
    loop->setPaused(true);
    t_allocations = 0;
    t_counting = true;
    for (auto& task : tasks) {
        loop->pushTask(task.get());
    }
    t_counting = false;
    EXPECT_EQ(t_allocations, 0);
    loop->setPaused(false);
    ASSERT_TRUE(waitFor([&] { return tasks.back()->finished == 2; }));
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

} // namespace
