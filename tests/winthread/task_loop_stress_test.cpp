// One task loop fed by eight producers while it is paused and resumed, first until every
// task has run (a lost wake-up shows as a task that never does), then with a stop that
// falls while the producers are still pushing.
#include "task_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using plinth::test::CaptureOut;
using plinth::test::makeLoop;
using plinth::test::TestTask;
using plinth::test::waitFor;

constexpr int kProducers = 8;
constexpr std::int32_t kFailure = 7; // any process result other than Done and Again

// Task i: rejected, failing or done after a few steps, by its number.
CPtr<TestTask> makeTask(int i) {
    CPtr<TestTask> task = TestTask::make();
    task->prepareResult = i % 11 == 5 ? 1 : 0;
    task->script.assign(static_cast<std::size_t>(i % 4), Plinth::kTaskAgain);
    task->then = i % 13 == 3 ? kFailure : Plinth::kTaskDone;
    return task;
}

bool rejected(int i) {
    return i % 11 == 5;
}
bool failing(int i) {
    return i % 13 == 3;
}
int steps(int i) {
    return i % 4 + 1;
}

// True once the loop is done with the task: rejected, failed, or finished.
bool settled(int i, const TestTask& task) {
    if (rejected(i)) {
        return task.prepared == 1;
    }
    return failing(i) ? task.processed == steps(i) : task.finished == 1;
}

// Pushes every producer's share of `tasks` from its own thread while another thread pauses
// and resumes the loop; with `stopAfter` set, the calling thread stops the loop once that
// many tasks are in, and each producer's last task waits for the stop, so that some come
// after it however the threads are scheduled.
void produce(Plinth::ITaskLoop* loop, const std::vector<CPtr<TestTask>>& tasks,
             int stopAfter = -1) {
    std::atomic<int> pushed{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> producing{kProducers};
    std::thread pauser([&] {
        for (int turn = 0; producing.load() > 0; ++turn) {
            loop->setPaused(turn % 2 == 0);
            std::this_thread::yield();
        }
        loop->setPaused(false);
    });
    std::vector<std::thread> producers;
    const int share = static_cast<int>(tasks.size()) / kProducers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = p * share; i < (p + 1) * share; ++i) {
                while (stopAfter >= 0 && i == (p + 1) * share - 1 && !stopped.load()) {
                    std::this_thread::yield();
                }
                EXPECT_EQ(loop->pushTask(tasks[static_cast<std::size_t>(i)].get()), 0);
                ++pushed;
            }
            --producing;
        });
    }
    if (stopAfter >= 0) {
        while (pushed.load() < stopAfter) {
            std::this_thread::yield();
        }
        loop->stop();
        stopped = true;
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    pauser.join();
}

TEST(TaskLoopStress, EightProducersWithPausesEveryTaskOnce) {
    CaptureOut& capture = CaptureOut::attached();
    const std::size_t errorsBefore = capture.count({"[ERR]", "Processing Task Error!"});
    const CPtr<Plinth::ITaskLoop> loop = makeLoop();
    ASSERT_TRUE(loop);
    std::vector<CPtr<TestTask>> tasks;
    for (int i = 0; i < kProducers * 1500; ++i) {
        tasks.push_back(makeTask(i));
    }
    produce(loop.get(), tasks);
    ASSERT_TRUE(waitFor(
        [&] {
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                if (!settled(static_cast<int>(i), *tasks[i])) {
                    return false;
                }
            }
            return true;
        },
        60000))
        << "a task was left waiting: a lost wake-up";
    loop->waitIdle();
    int failures = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const int n = static_cast<int>(i);
        const TestTask& task = *tasks[i];
        ASSERT_EQ(task.prepared, 1) << n;
        ASSERT_EQ(task.processed, rejected(n) ? 0 : steps(n)) << n;
        ASSERT_EQ(task.finished, rejected(n) || failing(n) ? 0 : 1) << n;
        ASSERT_EQ(tasks[i]->references(), 1u) << n;
        failures += !rejected(n) && failing(n) ? 1 : 0;
    }
    EXPECT_EQ(capture.count({"[ERR]", "Processing Task Error!"}) - errorsBefore,
              static_cast<std::size_t>(failures));
    EXPECT_TRUE(plinth::test::stopAndJoin(loop.get()));
}

TEST(TaskLoopStress, StopWhileEightProducersPush) {
    std::vector<CPtr<TestTask>> tasks;
    for (int i = 0; i < kProducers * 1500; ++i) {
        tasks.push_back(makeTask(i));
    }
    CPtr<Plinth::ITaskLoop> loop = makeLoop();
    ASSERT_TRUE(loop);
    produce(loop.get(), tasks, static_cast<int>(tasks.size()) / 3);
    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), 0);
    ASSERT_EQ(thread->join(), 0);
    // Each task was either left in the incoming queue untouched, or taken in and then run
    // to its end or, for an active one, finished by the drain: never anything twice.
    int untouched = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const int n = static_cast<int>(i);
        const TestTask& task = *tasks[i];
        ASSERT_LE(task.prepared, 1) << n;
        ASSERT_LE(task.finished, 1) << n;
        if (task.prepared == 0) {
            ASSERT_EQ(task.processed + task.finished, 0) << n;
            ASSERT_EQ(tasks[i]->references(), 2u) << n; // still queued
            ++untouched;
        } else if (rejected(n)) {
            ASSERT_EQ(task.processed + task.finished, 0) << n;
        } else if (failing(n) && task.processed == steps(n)) {
            ASSERT_EQ(task.finished, 0) << n;
        } else {
            ASSERT_LE(task.processed, steps(n)) << n;
            ASSERT_EQ(task.finished, 1) << n; // done, or drained at the stop
        }
    }
    EXPECT_GT(untouched, 0) << "the stop came after the loop had taken every task";
    loop.reset(); // the tasks still queued go with the loop
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        ASSERT_EQ(tasks[i]->references(), 1u) << i;
    }
}

} // namespace
