// Handing trivial tasks to one worker thread: plinth's task loop against asio::post to a
// one-thread io_context, a mutex + condition variable + deque worker, and moodycamel's
// blocking queue. Each producer keeps at most kWindow tasks in flight, so the rate is that
// of tasks done, not of a queue growing without end. Every allocation of the process is
// counted; the counter allocs_per_task is the count over the run divided by its tasks.
#include <plinth/plinth.h>

#include "allocation_count.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// ---- Allocation count ---------------------------------------------------------------------

namespace {

// One counter per thread, each on a cache line of its own, so counting costs the threads
// that allocate no shared line.
constexpr std::size_t kCounterSlots = 4096;
struct alignas(64) AllocationSlot {
    std::atomic<std::uint64_t> count{0};
};
AllocationSlot g_allocationSlots[kCounterSlots];
std::atomic<std::size_t> g_nextSlot{0};

void countAllocation() noexcept {
    thread_local const std::size_t slot =
        g_nextSlot.fetch_add(1, std::memory_order_relaxed) % kCounterSlots;
    g_allocationSlots[slot].count.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t allocationsSoFar() noexcept {
    std::uint64_t total = 0;
    for (const AllocationSlot& slot : g_allocationSlots) {
        total += slot.count.load(std::memory_order_relaxed);
    }
    return total;
}

void* allocate(std::size_t size) {
    countAllocation();
    if (void* memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return std::malloc(size ? size : 1);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

std::uint64_t processAllocations() noexcept {
    return allocationsSoFar();
}

namespace {

// ---- Producers ----------------------------------------------------------------------------

constexpr std::uint64_t kWindow = 1024;
constexpr std::uint64_t kWarmUp = 16 * kWindow;

// One producer thread's tally; `done` is written only by the worker.
struct alignas(64) Producer {
    std::atomic<std::uint64_t> done{0};
    alignas(64) std::uint64_t pushed = 0;

    void taskDone() noexcept {
        done.store(done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    void awaitRoom() noexcept {
        while (pushed - done.load(std::memory_order_acquire) >= kWindow) {
            std::this_thread::yield();
        }
    }
    void awaitAll() noexcept {
        while (done.load(std::memory_order_acquire) != pushed) {
            std::this_thread::yield();
        }
    }
};

// Runs the hand-off loop of one producer thread. `setup(producer)`, before the run, gives
// the hand: `hand()` queues one task whose end the producer counts. Tasks handed before the
// timed loop, by all producers at once, let each queue grow to its working size.
template <class Setup> void runProducer(benchmark::State& state, Setup setup) {
    Producer producer;
    auto hand = setup(producer);
    for (std::uint64_t i = 0; i < kWarmUp; ++i, ++producer.pushed) {
        producer.awaitRoom();
        hand();
    }
    producer.awaitAll();
    // Made now, so that filling it in after the run allocates nothing in another's count.
    benchmark::Counter& counter = state.counters["allocs_per_task"];
    // From the first to the last hand of this thread: every thread has started, after all
    // their set-up, and none has ended (threads that end record their results).
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    for (auto _ : state) {
        if (producer.pushed == kWarmUp) {
            before = allocationsSoFar();
        }
        producer.awaitRoom();
        hand();
        if (++producer.pushed == kWarmUp + static_cast<std::uint64_t>(state.max_iterations)) {
            after = allocationsSoFar();
        }
    }
    producer.awaitAll();
    const double allocations = static_cast<double>(after - before);
    const double tasks = static_cast<double>(state.iterations()) * state.threads();
    counter = benchmark::Counter(allocations / tasks, benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
}

// ---- plinth: pushTask on a task loop ------------------------------------------------------

// Accepted, done in one step, counted at its finish. The loop holds a reference per push,
// so a task may be pushed again while still queued.
class CCountingTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    explicit CCountingTask(Producer& producer) : m_producer(producer) {}
    std::int32_t prepare() override { return 0; }
    std::int32_t process() override { return Plinth::kTaskDone; }
    std::int32_t finish() override {
        m_producer.taskDone();
        return 0;
    }

private:
    Producer& m_producer;
};

Plinth::ITaskLoop* plinthLoop() {
    static const CPtr<Plinth::ITaskLoop> loop = [] {
        CPtr<Plinth::ITaskLoop> made;
        createTaskLoop(made.out(), Plinth::kPriorityNormal);
        return made;
    }();
    return loop.get();
}

void plinthTasks(benchmark::State& state) {
    Plinth::ITaskLoop* loop = plinthLoop();
    std::vector<CPtr<CCountingTask>> tasks(kWindow);
    std::size_t next = 0;
    runProducer(state, [&](Producer& producer) {
        // The producer's tasks, made before the run and pushed in turn.
        for (CPtr<CCountingTask>& task : tasks) {
            task.adopt(new CCountingTask(producer));
        }
        return [&] {
            loop->pushTask(tasks[next].get());
            next = next + 1 == tasks.size() ? 0 : next + 1;
        };
    });
}

// ---- asio: post to a one-thread io_context ------------------------------------------------

struct AsioWorker {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread{[this] { context.run(); }};
    ~AsioWorker() {
        guard.reset();
        thread.join();
    }
};

void asioTasks(benchmark::State& state) {
    static AsioWorker worker;
    runProducer(state, [](Producer& producer) {
        return [&producer] { asio::post(worker.context, [&producer] { producer.taskDone(); }); };
    });
}

// ---- std::mutex + std::condition_variable + std::deque ------------------------------------

struct DequeWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread{[this] { run(); }};

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty()) {
                return;
            }
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    void push(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }
    ~DequeWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
};

void dequeTasks(benchmark::State& state) {
    static DequeWorker worker;
    runProducer(state, [](Producer& producer) {
        return [&producer] { worker.push([&producer] { producer.taskDone(); }); };
    });
}

// ---- moodycamel::BlockingConcurrentQueue --------------------------------------------------

struct MoodycamelWorker {
    moodycamel::BlockingConcurrentQueue<std::function<void()>> tasks;
    std::atomic<bool> stopping{false};
    std::thread thread{[this] { run(); }};

    void run() {
        std::function<void()> task;
        while (!stopping.load(std::memory_order_acquire)) {
            tasks.wait_dequeue(task);
            if (task) {
                task();
            }
        }
    }
    ~MoodycamelWorker() {
        stopping.store(true, std::memory_order_release);
        tasks.enqueue(std::function<void()>());
        thread.join();
    }
};

void moodycamelTasks(benchmark::State& state) {
    static MoodycamelWorker worker;
    runProducer(state, [](Producer& producer) {
        return [&producer] { worker.tasks.enqueue([&producer] { producer.taskDone(); }); };
    });
}

void handoff(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Threads(1)->Threads(8)->UseRealTime();
}

const bool g_registered = [] {
    handoff("task_handoff/plinth", plinthTasks);
    handoff("task_handoff/asio", asioTasks);
    handoff("task_handoff/mutex_deque", dequeTasks);
    handoff("task_handoff/moodycamel", moodycamelTasks);
    return true;
}();

} // namespace
