// The task loop through the library's exports: admission, steps, pause, stop and drain,
// the log records, every order of stop, join and release, and concurrent pushers.
#include "heap_in_use.h"
#include "task_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using plinth::test::CaptureOut;
using plinth::test::Journal;
using plinth::test::makeLoop;
using plinth::test::stopAndJoin;
using plinth::test::TestTask;
using plinth::test::waitFor;

class TaskLoop : public ::testing::Test {
protected:
    void SetUp() override { capture = &CaptureOut::attached(); }
    CaptureOut* capture = nullptr;
};

std::vector<std::string> since(const std::vector<std::string>& events, std::size_t from) {
    return {events.begin() + static_cast<std::ptrdiff_t>(from), events.end()};
}

TEST_F(TaskLoop, RejectsNullTaskAndPriorityOutOfRange) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->pushTask(nullptr), Plinth::kResultNotDone);
    EXPECT_TRUE(loop->isEmpty());
    EXPECT_TRUE(loop->isRunning());
    EXPECT_FALSE(loop->isPaused());
    EXPECT_EQ(loop->getThread(nullptr), Plinth::kResultNotDone);

    for (std::uint32_t code : {5u, 7u, 0xFFFFFFFFu}) {
        auto* sentinel = reinterpret_cast<Plinth::ITaskLoop*>(0x1234);
        Plinth::ITaskLoop* out = sentinel;
        EXPECT_EQ(createTaskLoop(&out, code), Plinth::kResultOutOfRange);
        EXPECT_EQ(out, sentinel);
    }
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

TEST_F(TaskLoop, PrepareDecidesAdmissionAndProcessResultsDecideTheRest) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    auto rejected = TestTask::make("rejected");
    rejected->prepareResult = 5;
    auto threeSteps = TestTask::make("three");
    threeSteps->script = {Plinth::kTaskAgain, Plinth::kTaskAgain, Plinth::kTaskDone};
    auto failsTwo = TestTask::make("two");
    failsTwo->script = {2};
    auto failsMinus = TestTask::make("minus");
    failsMinus->script = {-1};
    const std::size_t errors = capture->count({"[ERR][Plinth] ", "Processing Task Error!"});

    for (TestTask* task : {rejected.get(), threeSteps.get(), failsTwo.get(), failsMinus.get()}) {
        ASSERT_EQ(loop->pushTask(task), Plinth::kResultOk);
    }
    ASSERT_TRUE(waitFor([&] {
        return threeSteps->finished == 1 && failsTwo->references() == 1 &&
               failsMinus->references() == 1 && rejected->references() == 1;
    }));
    loop->waitIdle();
    EXPECT_TRUE(loop->isEmpty());

    EXPECT_EQ(rejected->prepared, 1);
    EXPECT_EQ(rejected->processed, 0);
    EXPECT_EQ(rejected->finished, 0);
    EXPECT_EQ(threeSteps->processed, 3);
    EXPECT_EQ(threeSteps->finished, 1);
    EXPECT_EQ(threeSteps->references(), 1u);
    for (TestTask* failed : {failsTwo.get(), failsMinus.get()}) {
        EXPECT_EQ(failed->processed, 1);
        EXPECT_EQ(failed->finished, 0);
    }
    EXPECT_EQ(capture->count({"[ERR][Plinth] ", "Processing Task Error!"}), errors + 2);
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

TEST_F(TaskLoop, AdmitsOnePerPassAndStepsActiveTasksInTurn) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    // The tasks are pushed while a step is held, so that the worker comes round to them
    // once it is released; waitIdle then returns only once it waits again.
    CPtr<Plinth::ISemaphore> gate;
    createSemaphore(gate.out());
    auto held = TestTask::make("held");
    held->script = {Plinth::kTaskDone};
    std::atomic<bool> stepping{false};
    held->onProcess = [&] {
        stepping = true;
        gate->wait(20000);
    };
    loop->pushTask(held.get());
    ASSERT_TRUE(waitFor([&] { return stepping.load(); }));
    Journal journal;
    std::vector<CPtr<TestTask>> tasks;
    loop->setPaused(true);
    EXPECT_TRUE(loop->isPaused());
    for (int i = 0; i < 10; ++i) {
        tasks.push_back(TestTask::make(std::to_string(i), &journal));
        loop->pushTask(tasks.back().get());
    }
    gate->post();
    ASSERT_TRUE(waitFor([&] { return held->finished == 1; }));
    std::atomic<bool> idle{false};
    std::thread waiter([&] {
        loop->waitIdle();
        idle = true;
    });
    const bool wentIdle = waitFor([&] { return idle.load(); });
    EXPECT_TRUE(journal.events().empty()) << "a paused loop prepares nothing";
    if (!wentIdle) {
        loop->stop(); // lets the waiter go
    }
    waiter.join();
    ASSERT_TRUE(wentIdle) << "a paused loop runs on";
    EXPECT_FALSE(loop->isEmpty());

    loop->setPaused(false);
    EXPECT_TRUE(loop->isRunning());
    ASSERT_TRUE(waitFor([&] { return journal.events().size() >= 40; }));
    loop->setPaused(true);
    loop->waitIdle();
    const std::vector<std::string> events = journal.events();

    // Pass k prepares task k-1 and gives one step: P:0 S:0 P:1 S:0 P:2 S:1 P:3 S:0 ...
    for (int pass = 0; pass < 10; ++pass) {
        EXPECT_EQ(events[2 * pass], "P:" + std::to_string(pass));
        EXPECT_EQ(events[2 * pass + 1].substr(0, 2), "S:");
    }
    // With all ten active the steps go round in one fixed order.
    std::vector<std::string> round(events.begin() + 20, events.begin() + 30);
    for (std::size_t i = 30; i < events.size(); ++i) {
        EXPECT_EQ(events[i], round[(i - 30) % 10]) << "at " << i;
    }
    EXPECT_TRUE(stopAndJoin(loop.get()));
    for (auto& task : tasks) {
        EXPECT_EQ(task->finished, 1);
        EXPECT_EQ(task->references(), 1u);
    }
}

TEST_F(TaskLoop, RoundRobinOfTwo) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    Journal journal;
    auto a = TestTask::make("A", &journal);
    auto b = TestTask::make("B", &journal);
    loop->setPaused(true);
    loop->pushTask(a.get());
    loop->pushTask(b.get());
    loop->setPaused(false);
    ASSERT_TRUE(waitFor([&] { return b->processed >= 4; }));
    loop->setPaused(true);
    loop->waitIdle();
    std::vector<std::string> steps;
    for (const std::string& event : journal.events()) {
        if (event[0] == 'S') {
            steps.push_back(event);
        }
    }
    // A is admitted and stepped in the first pass, B admitted in the second behind A, which
    // takes that pass's step: A, A, B, A, B, ...
    ASSERT_GE(steps.size(), 8u);
    EXPECT_EQ(steps[0], "S:A");
    for (std::size_t i = 1; i < steps.size(); ++i) {
        ASSERT_EQ(steps[i], i % 2 == 1 ? "S:A" : "S:B") << "step " << i;
    }
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

// Three active, two incoming, then stop: one more pass at most, finish for every active task
// oldest first, nothing for the task still incoming; one shutdown record with the handle.
TEST_F(TaskLoop, StopDrainsActiveTasksAndLeavesIncomingOnes) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    Journal journal;
    std::vector<CPtr<TestTask>> active;
    for (const char* name : {"A", "B", "C"}) {
        active.push_back(TestTask::make(name, &journal));
        loop->pushTask(active.back().get());
    }
    ASSERT_TRUE(waitFor([&] {
        for (auto& task : active) {
            if (task->processed < 2) {
                return false;
            }
        }
        return true;
    }));
    loop->setPaused(true);
    loop->waitIdle();
    auto d = TestTask::make("D", &journal);
    auto e = TestTask::make("E", &journal);
    loop->pushTask(d.get());
    loop->pushTask(e.get());

    const std::vector<std::string> before = journal.events();
    // The active queue is in the order of the last three steps.
    std::vector<std::string> order;
    for (std::size_t i = before.size() - 3; i < before.size(); ++i) {
        ASSERT_EQ(before[i][0], 'S');
        order.push_back(before[i].substr(2));
    }

    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    char handle[32];
    std::snprintf(
        handle, sizeof handle, "%llx",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(thread->getHandle())));
    const std::string shutdown = std::string("Shutdown Task Loop: ") + handle + "\n";
    const std::size_t shutdowns = capture->count({"[DBG][Plinth] ", "Shutdown Task Loop: "});

    EXPECT_EQ(loop->stop(), Plinth::kResultOk);
    EXPECT_FALSE(loop->isRunning());
    EXPECT_FALSE(loop->isPaused());
    EXPECT_EQ(loop->stop(), Plinth::kResultOk); // the second stop does nothing
    loop->setPaused(true);                      // a pause does not replace stopping
    EXPECT_FALSE(loop->isPaused());
    ASSERT_EQ(thread->join(), Plinth::kResultOk);

    const std::vector<std::string> after = since(journal.events(), before.size());
    const std::vector<std::string> expected = {"P:D",           "S:" + order[0], "F:" + order[1],
                                               "F:" + order[2], "F:D",           "F:" + order[0]};
    EXPECT_EQ(after, expected);
    EXPECT_EQ(e->prepared + e->processed + e->finished, 0);
    EXPECT_FALSE(loop->isEmpty()) << "E stays in the incoming queue";

    EXPECT_EQ(capture->count({"[DBG][Plinth] ", "Shutdown Task Loop: "}), shutdowns + 1);
    bool found = false;
    for (const std::string& line : capture->lines()) {
        found =
            found || (line.size() >= shutdown.size() &&
                      line.compare(line.size() - shutdown.size(), shutdown.size(), shutdown) == 0);
    }
    EXPECT_TRUE(found) << "expected a line ending in " << shutdown;

    // After stop and join.
    EXPECT_FALSE(loop->isRunning());
    EXPECT_FALSE(loop->isPaused());
    EXPECT_EQ(thread->getHandle(), nullptr);
    EXPECT_FALSE(thread->isCurrent());
    EXPECT_EQ(thread->join(), Plinth::kResultNotDone);
    EXPECT_EQ(loop->stop(), Plinth::kResultOk);
    EXPECT_EQ(capture->count({"Shutdown Task Loop: "}), shutdowns + 1);

    // A push after the end stays queued; the loop's last release gives every task back.
    // The worker is joined: nothing is left that could take the task up later, and the
    // checks after the loop is gone see everything that ever happened to it.
    auto late = TestTask::make("late");
    EXPECT_EQ(loop->pushTask(late.get()), Plinth::kResultOk);
    EXPECT_EQ(late->prepared, 0);
    const std::size_t destroyed = capture->count({"[DBG][Plinth] ", "Destroyed Task Loop"});
    loop.reset();
    EXPECT_EQ(capture->count({"[DBG][Plinth] ", "Destroyed Task Loop"}), destroyed + 1);
    EXPECT_EQ(e->references(), 1u);
    EXPECT_EQ(late->references(), 1u);
    EXPECT_EQ(late->prepared + late->processed + late->finished, 0);
}

TEST_F(TaskLoop, PauseAndStopFromInsideATask) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    auto task = TestTask::make("self");
    std::atomic<bool> pausedSeen{true};
    task->onProcess = [&] {
        loop->waitIdle(); // returns at once on the worker
        loop->stop();
        loop->setPaused(true);
        pausedSeen = loop->isPaused();
    };
    loop->pushTask(task.get());
    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    ASSERT_TRUE(waitFor([&] { return task->finished == 1; }));
    EXPECT_EQ(thread->join(), Plinth::kResultOk);
    EXPECT_FALSE(pausedSeen);
    EXPECT_EQ(task->processed, 1);
    EXPECT_FALSE(loop->isRunning());
}

TEST_F(TaskLoop, WaitIdleWaitsForTheRunningStep) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    CPtr<Plinth::ISemaphore> gate;
    createSemaphore(gate.out());
    auto task = TestTask::make("gated");
    task->script = {Plinth::kTaskDone};
    std::atomic<bool> stepping{false};
    task->onProcess = [&] {
        stepping = true;
        gate->wait(20000);
    };
    loop->pushTask(task.get());
    ASSERT_TRUE(waitFor([&] { return stepping.load(); }));
    std::atomic<bool> entering{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        entering = true;
        loop->waitIdle();
        returned = true;
    });
    ASSERT_TRUE(waitFor([&] { return entering.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    gate->post();
    EXPECT_TRUE(waitFor([&] { return returned.load(); }));
    waiter.join();
    EXPECT_EQ(task->finished, 1);
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

// The worker tests its queues and then waits; a push from another thread in between must
// still wake it. Each round's task must run within a generous bound.
TEST_F(TaskLoop, NoLostWakeUp) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    CPtr<Plinth::ISemaphore> ran;
    createSemaphore(ran.out());
    std::vector<CPtr<TestTask>> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(TestTask::make());
        tasks.back()->then = Plinth::kTaskDone;
        tasks.back()->onFinish = [&] { ran->post(); };
    }
    for (int round = 0; round < 3000; ++round) {
        if (round % 2 == 0) {
            loop->waitIdle(); // the worker is waiting, or about to wait
        }
        loop->pushTask(tasks[round % 4].get());
        ASSERT_TRUE(ran->wait(10000)) << "lost wake-up in round " << round;
    }
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

// Pushes that come while the idle worker is still looking for work, while it is about to
// wait and after it waits: each one is run, whatever the gap before it.
TEST_F(TaskLoop, NoLostWakeUpAtAnyGap) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    CPtr<Plinth::ISemaphore> ran;
    createSemaphore(ran.out());
    CPtr<TestTask> task = TestTask::make();
    task->then = Plinth::kTaskDone;
    task->onFinish = [&] { ran->post(); };
    for (const int gapUs : {0, 1, 3, 10, 30, 100, 300, 1000}) {
        for (int round = 0; round < 200; ++round) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(gapUs);
            while (std::chrono::steady_clock::now() < until) {
            }
            loop->pushTask(task.get());
            ASSERT_TRUE(ran->wait(10000))
                << "lost wake-up after " << gapUs << " us, round " << round;
        }
    }
    EXPECT_EQ(task->finished, 8 * 200);
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

TEST_F(TaskLoop, ConcurrentPushersEachTaskRunsOnce) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    constexpr int kPushers = 4;
    constexpr int kPerPusher = 400;
    std::vector<CPtr<TestTask>> tasks;
    for (int i = 0; i < kPushers * kPerPusher; ++i) {
        tasks.push_back(TestTask::make());
        tasks.back()->script.assign(static_cast<std::size_t>(i % 3), Plinth::kTaskAgain);
        tasks.back()->then = Plinth::kTaskDone;
    }
    std::vector<std::thread> pushers;
    for (int p = 0; p < kPushers; ++p) {
        pushers.emplace_back([&, p] {
            for (int i = 0; i < kPerPusher; ++i) {
                loop->pushTask(tasks[static_cast<std::size_t>(p * kPerPusher + i)].get());
                if (i % 50 == 0) {
                    loop->setPaused(i % 100 == 0);
                }
            }
        });
    }
    for (auto& pusher : pushers) {
        pusher.join();
    }
    loop->setPaused(false);
    ASSERT_TRUE(waitFor(
        [&] {
            for (auto& task : tasks) {
                if (task->finished == 0) {
                    return false;
                }
            }
            return true;
        },
        60000));
    EXPECT_TRUE(stopAndJoin(loop.get()));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        ASSERT_EQ(tasks[i]->prepared, 1) << i;
        ASSERT_EQ(tasks[i]->processed, static_cast<int>(i % 3) + 1) << i;
        ASSERT_EQ(tasks[i]->finished, 1) << i;
        ASSERT_EQ(tasks[i]->references(), 1u) << i;
    }
}

// The application's last release of a running loop loses no work: every task pushed before
// it, and one that a task pushes while the loop finishes, runs to its end; only then does
// the loop stop, log and go.
TEST_F(TaskLoop, LastReleaseRunsTheQueuedWorkToItsEnd) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    Plinth::ITaskLoop* const raw = loop.get(); // for the tasks, which run on the loop's worker
    const std::size_t shutdowns = capture->count({"[DBG][Plinth] ", "Shutdown Task Loop: "});
    const std::size_t destroyed = capture->count({"[DBG][Plinth] ", "Destroyed Task Loop"});
    std::atomic<int> stoppedEarly{0};
    auto noteFinish = [&] {
        stoppedEarly += capture->count({"Shutdown Task Loop: "}) != shutdowns ? 1 : 0;
    };
    auto followUp = TestTask::make("follow-up");
    followUp->then = Plinth::kTaskDone;
    followUp->onFinish = noteFinish;
    std::vector<CPtr<TestTask>> tasks;
    for (int i = 0; i < 10; ++i) {
        tasks.push_back(TestTask::make());
        CPtr<TestTask>& task = tasks.back();
        task->script.assign(static_cast<std::size_t>(i % 3), Plinth::kTaskAgain);
        task->then = Plinth::kTaskDone;
        task->onProcess = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
        task->onFinish = noteFinish;
    }
    tasks.back()->onFinish = [&] {
        noteFinish();
        raw->pushTask(followUp.get());
    };
    for (auto& task : tasks) {
        ASSERT_EQ(loop->pushTask(task.get()), Plinth::kResultOk);
    }
    loop.reset();

    ASSERT_TRUE(waitFor([&] {
        return capture->count({"[DBG][Plinth] ", "Destroyed Task Loop"}) == destroyed + 1;
    }));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i]->prepared, 1) << i;
        EXPECT_EQ(tasks[i]->processed, static_cast<int>(i % 3) + 1) << i;
        EXPECT_EQ(tasks[i]->finished, 1) << i;
        EXPECT_TRUE(waitFor([&] { return tasks[i]->references() == 1; })) << i;
    }
    EXPECT_EQ(followUp->finished, 1);
    EXPECT_EQ(stoppedEarly, 0) << "the loop stopped before its work was done";
    EXPECT_EQ(capture->count({"[DBG][Plinth] ", "Shutdown Task Loop: "}), shutdowns + 1);
}

// A paused loop cannot be resumed once the application lets go: it stops at once, as stop()
// stops it (the waking worker runs one more pass), and the other queued tasks go back
// uncalled.
TEST_F(TaskLoop, LastReleaseOfAPausedLoopStopsIt) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    loop->setPaused(true);
    loop->waitIdle();
    std::vector<CPtr<TestTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(TestTask::make());
        loop->pushTask(tasks.back().get());
    }
    const std::size_t shutdowns = capture->count({"[DBG][Plinth] ", "Shutdown Task Loop: "});
    const std::size_t destroyed = capture->count({"[DBG][Plinth] ", "Destroyed Task Loop"});
    loop.reset();
    ASSERT_TRUE(waitFor([&] {
        return capture->count({"[DBG][Plinth] ", "Destroyed Task Loop"}) == destroyed + 1;
    }));
    EXPECT_EQ(capture->count({"[DBG][Plinth] ", "Shutdown Task Loop: "}), shutdowns + 1);
    EXPECT_EQ(tasks[0]->finished, tasks[0]->prepared);
    for (auto& task : tasks) {
        EXPECT_LE(task->processed, 1);
        EXPECT_EQ(task->references(), 1u);
    }
    EXPECT_EQ(tasks[1]->prepared + tasks[2]->prepared, 0);
}

// Threads that stop, pause, resume and release one loop all at once: exactly one of them
// stops it and writes the shutdown record, the loop goes once, nothing hangs. In every
// other round nobody stops it, so the last release (against pauses and resumes) decides.
TEST_F(TaskLoop, StormOfStopPauseAndReleaseStopsOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const bool withStops = round % 2 == 0;
        CPtr<Plinth::ITaskLoop> loop = makeLoop();
        ASSERT_TRUE(loop);
        auto task = TestTask::make();
        task->script.assign(withStops ? 0u : 20u, Plinth::kTaskAgain);
        task->then = withStops ? Plinth::kTaskAgain : Plinth::kTaskDone;
        loop->pushTask(task.get());
        const std::size_t shutdowns = capture->count({"Shutdown Task Loop: "});
        const std::size_t destroyed = capture->count({"Destroyed Task Loop"});

        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            Plinth::ITaskLoop* held = loop.get();
            held->addRef(); // each thread's own, given back as its last step
            threads.emplace_back([&, held, t] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                for (int op = 0; op < 4; ++op) {
                    switch ((t + op + round) % 4) {
                    case 0:
                        if (withStops) {
                            held->stop();
                        }
                        break;
                    case 1:
                        held->setPaused(true);
                        break;
                    case 2:
                        held->setPaused(false);
                        break;
                    default:
                        (void)held->isRunning();
                        break;
                    }
                }
                held->release();
            });
        }
        loop.reset();
        for (auto& thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(
            waitFor([&] { return capture->count({"Destroyed Task Loop"}) == destroyed + 1; }));
        EXPECT_EQ(capture->count({"Shutdown Task Loop: "}), shutdowns + 1);
        EXPECT_LE(task->finished, 1);
        EXPECT_TRUE(waitFor([&] { return task->references() == 1; }));
        if (HasFailure()) {
            break;
        }
    }
}

// Every order of stop, join and release ends with the loop destroyed, its active task
// finished once and every reference given back, and the process alive. Released without a
// stop, the loop runs on until its task reports done.
class TaskLoopOrders : public TaskLoop {
protected:
    std::size_t destroyed() { return capture->count({"[DBG][Plinth] ", "Destroyed Task Loop"}); }

    // A loop with one active task that steps until the loop stops.
    void startWithTask(std::function<void()> onProcess = {}) {
        loop = makeLoop();
        task = TestTask::make("active");
        task->onProcess = std::move(onProcess);
        loop->pushTask(task.get());
        ASSERT_TRUE(waitFor([&] { return task->processed > 0; }));
        before = destroyed();
    }
    void expectGone() {
        EXPECT_TRUE(waitFor([&] { return destroyed() == before + 1; }));
        EXPECT_TRUE(waitFor([&] { return task->references() == 1; }));
        EXPECT_EQ(task->finished, 1);
    }

    CPtr<Plinth::ITaskLoop> loop;
    CPtr<TestTask> task;
    std::size_t before = 0;
};

TEST_F(TaskLoopOrders, StopThenReleaseWithoutJoin) {
    startWithTask();
    loop->stop();
    loop.reset();
    expectGone();
}

TEST_F(TaskLoopOrders, ReleaseWithoutStop) {
    startWithTask();
    const std::size_t shutdowns = capture->count({"Shutdown Task Loop: "});
    loop.reset();
    const int steps = task->processed;
    EXPECT_TRUE(waitFor([&] { return task->processed > steps + 2; })) << "the loop runs on";
    EXPECT_EQ(destroyed(), before);
    task->then = Plinth::kTaskDone;
    expectGone();
    EXPECT_EQ(capture->count({"Shutdown Task Loop: "}), shutdowns + 1);
}

TEST_F(TaskLoopOrders, StopJoinRelease) {
    startWithTask();
    EXPECT_TRUE(stopAndJoin(loop.get()));
    EXPECT_EQ(destroyed(), before);
    loop.reset();
    EXPECT_EQ(destroyed(), before + 1);
    expectGone();
}

TEST_F(TaskLoopOrders, ReleaseFromInsideATaskThenJoinTheThread) {
    // The task gives back the application's reference once it is handed over.
    std::atomic<Plinth::ITaskLoop*> handedOver{nullptr};
    startWithTask([&] {
        if (Plinth::ITaskLoop* raw = handedOver.exchange(nullptr)) {
            raw->release();
            task->then = Plinth::kTaskDone; // this step ends the loop's work
        }
    });
    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    handedOver = loop.detach();
    expectGone();
    EXPECT_EQ(thread->join(), Plinth::kResultOk);
    EXPECT_EQ(thread->getHandle(), nullptr);
}

TEST_F(TaskLoopOrders, LastReferencesReleasedAtOnceEndTheLoopOnce) {
    for (int round = 0; round < 50; ++round) {
        startWithTask();
        constexpr int kHolders = 4;
        std::vector<Plinth::ITaskLoop*> held(kHolders, loop.get());
        for (int i = 1; i < kHolders; ++i) {
            loop->addRef();
        }
        loop.detach();
        std::atomic<int> ready{0};
        std::vector<std::thread> releasers;
        for (int i = 0; i < kHolders; ++i) {
            releasers.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kHolders) {
                }
                held[static_cast<std::size_t>(i)]->release();
            });
        }
        for (auto& releaser : releasers) {
            releaser.join();
        }
        task->then = Plinth::kTaskDone;
        expectGone();
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(TaskLoopOrders, ThreadObjectOutlivesTheLoop) {
    startWithTask();
    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    loop->stop();
    loop.reset();
    expectGone();
    thread.reset(); // never joined: must not end the process
}

// A loop made and let go gives back all it took, its worker's thread included: hosts make
// loops by the hundred over a session. (The worker's end skipped the thread and C++
// runtimes' clean-up, and each loop's mutex kept its native lock: 36 bytes a loop.)
// Windows only: the C run-time's heap is walked exactly there, while on Linux the
// allocator's per-thread arenas and caches keep freed memory counted as in use.
TEST(TaskLoopMemory, LoopsLetGoKeepNoMemory) {
#ifndef _WIN32
    GTEST_SKIP() << "measured on the Windows lane";
#endif
    CPtr<Plinth::ILogger> logger;
    ASSERT_EQ(createLogger(logger.out()), Plinth::kResultOk);
    const int level = logger->getLevel();
    logger->setLevel(Plinth::kLogError); // the loops' own records would fill a host's output
    const auto makeAndLetGo = [](int loops) {
        for (int i = 0; i < loops; ++i) {
            Plinth::ITaskLoop* loop = nullptr;
            ASSERT_EQ(createTaskLoop(&loop, Plinth::kPriorityNormal), Plinth::kResultOk);
            loop->release(); // its worker ends it and ends
        }
    };
    ASSERT_NO_FATAL_FAILURE(makeAndLetGo(20)); // whatever the first loops set up once
    // Once their workers have ended, the heap holds still.
    long long before = plinth::test::heapInUse();
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long long now = plinth::test::heapInUse();
        if (now == before) {
            break;
        }
        before = now;
    }
    ASSERT_NO_FATAL_FAILURE(makeAndLetGo(200));
    // The workers end on their own time: wait until what they kept is back, or give up.
    const bool givenBack = waitFor([&] { return plinth::test::heapInUse() - before < 800; }, 20000);
    logger->setLevel(level);
    EXPECT_TRUE(givenBack) << plinth::test::heapInUse() - before << " bytes kept by 200 loops";
}

} // namespace
