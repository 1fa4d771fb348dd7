// Handing trivial tasks to one worker thread: plinth's task loop against asio::post to a
// one-thread io_context, a mutex + condition variable + deque worker, and moodycamel's
// blocking queue. Two modes: task_handoff, in which each producer keeps at most kWindow
// tasks in flight, so the rate is that of tasks done, not of a queue growing without end;
// and task_flood_new / task_flood_reused, in which 1, 2, 4 or 8 producers push without any
// window, a new task object per push or their own objects again. Every allocation of the
// process is counted; the counter allocs_per_task is the count over the run divided by its
// tasks, where the count sees the library's allocations.
#include <plinth/plinth.h>

#include "allocation_count.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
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
    benchmark::Counter* counter =
        kCountsLibraryAllocations ? &state.counters["allocs_per_task"] : nullptr;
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
    if (counter != nullptr) {
        *counter = benchmark::Counter(allocations / tasks, benchmark::Counter::kAvgThreads);
    }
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

template <class Task> struct DequeWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    std::thread thread{[this] { run(); }};

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty()) {
                return;
            }
            Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    void push(Task task) {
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
    static DequeWorker<std::function<void()>> worker;
    runProducer(state, [](Producer& producer) {
        return [&producer] { worker.push([&producer] { producer.taskDone(); }); };
    });
}

// ---- moodycamel::BlockingConcurrentQueue --------------------------------------------------

template <class Task> struct MoodycamelWorker {
    moodycamel::BlockingConcurrentQueue<Task> tasks;
    std::atomic<bool> stopping{false};
    std::thread thread{[this] { run(); }};

    void run() {
        Task task;
        while (!stopping.load(std::memory_order_acquire)) {
            tasks.wait_dequeue(task);
            if (task) {
                task();
            }
        }
    }
    ~MoodycamelWorker() {
        stopping.store(true, std::memory_order_release);
        tasks.enqueue(Task());
        thread.join();
    }
};

void moodycamelTasks(benchmark::State& state) {
    static MoodycamelWorker<std::function<void()>> worker;
    runProducer(state, [](Producer& producer) {
        return [&producer] { worker.tasks.enqueue([&producer] { producer.taskDone(); }); };
    });
}

// ---- Flood: producers push without a window ----------------------------------------------

// A round: every producer pushes kFloodRound tasks as fast as it can, without looking at
// the worker; the round ends when the worker has done them all. Its time runs from the
// release of the producers to the last task done, so the rate is that of tasks done while
// the queue is flooded, whichever side is the slower.
constexpr std::uint64_t kFloodRound = 1u << 15;
// Reused task objects: each producer pushes its own ring of them in turn.
constexpr std::size_t kFloodRing = 256;

// Tasks done by whichever worker runs now; written by that worker alone.
std::atomic<std::uint64_t> g_floodDone{0};

void floodTaskDone() noexcept {
    g_floodDone.store(g_floodDone.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The producers of a run: the benchmark's own thread is producer 0, the others wait for each
// round on a condition, so a producer that has pushed its share leaves its processor free.
class FloodCrew {
public:
    FloodCrew(int producers, std::function<void(int producer)> pushRound)
        : m_pushRound(std::move(pushRound)) {
        for (int producer = 1; producer < producers; ++producer) {
            m_helpers.emplace_back([this, producer] { help(producer); });
        }
    }
    ~FloodCrew() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_start.notify_all();
        for (std::thread& helper : m_helpers) {
            helper.join();
        }
    }
    FloodCrew(const FloodCrew&) = delete;
    FloodCrew& operator=(const FloodCrew&) = delete;

    // One round of `tasks` in all: seconds from the release to the last task done.
    double round(std::uint64_t tasks) {
        const std::uint64_t target = g_floodDone.load(std::memory_order_acquire) + tasks;
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_generation;
        }
        m_start.notify_all();
        m_pushRound(0);
        while (g_floodDone.load(std::memory_order_acquire) < target) {
            std::this_thread::yield();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    void help(int producer) {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_start.wait(lock, [&] { return m_ending || m_generation != seen; });
                if (m_ending) {
                    return;
                }
                seen = m_generation;
            }
            m_pushRound(producer);
        }
    }

    std::function<void(int)> m_pushRound;
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::uint64_t m_generation = 0;
    bool m_ending = false;
    std::vector<std::thread> m_helpers;
};

// Runs rounds with `producers` producers. `pushRound(producer)` pushes kFloodRound tasks of
// that producer. One round before the timed ones lets each queue grow to its working size;
// allocs_per_task counts every allocation of the timed rounds.
void runFlood(benchmark::State& state, const std::function<void(int producer)>& pushRound) {
    const int producers = static_cast<int>(state.range(0));
    const std::uint64_t tasks = kFloodRound * static_cast<std::uint64_t>(producers);
    FloodCrew crew(producers, pushRound);
    crew.round(tasks);
    benchmark::Counter* counter =
        kCountsLibraryAllocations ? &state.counters["allocs_per_task"] : nullptr;
    const std::uint64_t before = allocationsSoFar();
    for (auto _ : state) {
        state.SetIterationTime(crew.round(tasks));
    }
    const std::uint64_t after = allocationsSoFar();
    const double handed = static_cast<double>(state.iterations()) * static_cast<double>(tasks);
    if (counter != nullptr) {
        *counter = benchmark::Counter(static_cast<double>(after - before) / handed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tasks));
}

// Each producer's ring of reused task objects, made before the run.
template <class Task> struct FloodRings {
    explicit FloodRings(int producers) : tasks(static_cast<std::size_t>(producers)) {
        for (auto& ring : tasks) {
            ring.resize(kFloodRing);
        }
    }
    std::vector<std::vector<Task>> tasks;
};

// plinth: an application task made per push (the host's pattern: new, pushTask, release),
// or one of the producer's own pushed again.
class CFloodTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    std::int32_t prepare() override { return 0; }
    std::int32_t process() override { return Plinth::kTaskDone; }
    std::int32_t finish() override {
        floodTaskDone();
        return 0;
    }
};

void plinthFloodNew(benchmark::State& state) {
    Plinth::ITaskLoop* loop = plinthLoop();
    runFlood(state, [loop](int) {
        for (std::uint64_t i = 0; i < kFloodRound; ++i) {
            CPtr<Plinth::ITask> task;
            task.adopt(new CFloodTask());
            loop->pushTask(task.get());
        }
    });
}

void plinthFloodReused(benchmark::State& state) {
    Plinth::ITaskLoop* loop = plinthLoop();
    FloodRings<CPtr<Plinth::ITask>> rings(static_cast<int>(state.range(0)));
    for (auto& ring : rings.tasks) {
        for (CPtr<Plinth::ITask>& task : ring) {
            task.adopt(new CFloodTask());
        }
    }
    runFlood(state, [loop, &rings](int producer) {
        const std::vector<CPtr<Plinth::ITask>>& ring =
            rings.tasks[static_cast<std::size_t>(producer)];
        for (std::uint64_t i = 0; i < kFloodRound; ++i) {
            loop->pushTask(ring[i % kFloodRing].get());
        }
    });
}

// The peers' task object: an application class with a virtual step, made per push and
// deleted by the worker, or owned by its producer and pushed again.
struct PeerTask {
    virtual ~PeerTask() = default;
    virtual void run() { floodTaskDone(); }
};

// What the peers' queues carry: the task and whether the worker deletes it.
struct PeerJob {
    PeerTask* task = nullptr;
    bool owned = false;
    explicit operator bool() const { return task != nullptr; }
    void operator()() const {
        task->run();
        if (owned) {
            delete task;
        }
    }
};

// Peer flood: `post(job)` queues one job on the peer's worker.
template <class Post> void peerFlood(benchmark::State& state, bool reused, Post post) {
    FloodRings<PeerTask> rings(static_cast<int>(state.range(0)));
    runFlood(state, [&](int producer) {
        std::vector<PeerTask>& ring = rings.tasks[static_cast<std::size_t>(producer)];
        for (std::uint64_t i = 0; i < kFloodRound; ++i) {
            post(reused ? PeerJob{&ring[i % kFloodRing], false} : PeerJob{new PeerTask(), true});
        }
    });
}

template <bool Reused> void asioFlood(benchmark::State& state) {
    static AsioWorker worker;
    peerFlood(state, Reused, [](PeerJob job) { asio::post(worker.context, job); });
}

template <bool Reused> void dequeFlood(benchmark::State& state) {
    static DequeWorker<PeerJob> worker;
    peerFlood(state, Reused, [](PeerJob job) { worker.push(job); });
}

template <bool Reused> void moodycamelFlood(benchmark::State& state) {
    static MoodycamelWorker<PeerJob> worker;
    peerFlood(state, Reused, [](PeerJob job) { worker.tasks.enqueue(job); });
}

void handoff(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Threads(1)->Threads(8)->UseRealTime();
}

void flood(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)
        ->ArgName("producers")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->UseManualTime();
}

const bool g_registered = [] {
    handoff("task_handoff/plinth", plinthTasks);
    handoff("task_handoff/asio", asioTasks);
    handoff("task_handoff/mutex_deque", dequeTasks);
    handoff("task_handoff/moodycamel", moodycamelTasks);
    flood("task_flood_new/plinth", plinthFloodNew);
    flood("task_flood_new/asio", asioFlood<false>);
    flood("task_flood_new/mutex_deque", dequeFlood<false>);
    flood("task_flood_new/moodycamel", moodycamelFlood<false>);
    flood("task_flood_reused/plinth", plinthFloodReused);
    flood("task_flood_reused/asio", asioFlood<true>);
    flood("task_flood_reused/mutex_deque", dequeFlood<true>);
    flood("task_flood_reused/moodycamel", moodycamelFlood<true>);
    return true;
}();

} // namespace
