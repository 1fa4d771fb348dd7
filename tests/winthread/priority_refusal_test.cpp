// Linux: raising a thread's priority needs privilege. A child process that has given up its
// privilege sees the refusal as result 1, with the level left as it was.
#include "child_process.h"
#include "task_support.h"
#include "winthread_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using plinth::test::makeLoop;
using plinth::test::stopAndJoin;

constexpr const char* kChildVariable = "PLINTH_PRIORITY_CHILD";

// A loop made at each code runs its worker at that code.
void expectLoopsAt(std::initializer_list<std::uint32_t> codes) {
    for (const std::uint32_t code : codes) {
        CPtr<Plinth::ITaskLoop> loop = makeLoop(code);
        ASSERT_TRUE(loop) << "code " << code;
        CPtr<Plinth::IThread> thread;
        ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
        EXPECT_EQ(static_cast<CThread*>(thread.get())->getPriority(), code);
        EXPECT_TRUE(stopAndJoin(loop.get()));
    }
}

TEST(PriorityRefusal, Child) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "runs in the child process";
    }
    plinth::test::CaptureOut::attached();
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    // Raising is refused: 1, and *out is not written.
    for (std::uint32_t code : {Plinth::kPriorityAboveNormal, Plinth::kPriorityHighest}) {
        auto* sentinel = reinterpret_cast<Plinth::ITaskLoop*>(0x5678);
        Plinth::ITaskLoop* out = sentinel;
        EXPECT_EQ(createTaskLoop(&out, code), Plinth::kResultNotDone) << "code " << code;
        EXPECT_EQ(out, sentinel);
    }
    // Lowering is allowed; going back up is refused and leaves the level.
    CPtr<Plinth::ITaskLoop> loop = makeLoop(Plinth::kPriorityBelowNormal);
    ASSERT_TRUE(loop);
    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    auto* worker = static_cast<CThread*>(thread.get());
    EXPECT_EQ(worker->setPriority(Plinth::kPriorityLowest), Plinth::kResultOk);
    EXPECT_EQ(worker->setPriority(Plinth::kPriorityNormal), Plinth::kResultNotDone);
    EXPECT_EQ(worker->getPriority(), Plinth::kPriorityLowest);
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

TEST(PriorityRefusal, WithoutPrivilege) {
    if (std::getenv(kChildVariable) != nullptr || std::getenv("PLINTH_NICED_CHILD") != nullptr) {
        GTEST_SKIP();
    }
    const plinth::test::ChildResult child = plinth::test::runChild(
        {plinth::test::selfExecutable(), "--gtest_filter=PriorityRefusal.Child"},
        {{kChildVariable, "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}}, 60000);
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// A process started with a raised nice value and no privilege still gives its loops their
// normal level: levels are taken relative to the process's own nice.
constexpr const char* kNicedChildVariable = "PLINTH_NICED_CHILD";

TEST(PriorityRefusal, NicedChild) {
    if (std::getenv(kNicedChildVariable) == nullptr) {
        GTEST_SKIP() << "runs in the child process";
    }
    plinth::test::CaptureOut::attached();
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), 5), 0);
    ASSERT_NO_FATAL_FAILURE(expectLoopsAt({Plinth::kPriorityNormal, Plinth::kPriorityLowest}));
    Plinth::ITaskLoop* out = nullptr;
    EXPECT_EQ(createTaskLoop(&out, Plinth::kPriorityAboveNormal), Plinth::kResultNotDone);
}

TEST(PriorityRefusal, NicedWithoutPrivilege) {
    if (std::getenv(kNicedChildVariable) != nullptr || std::getenv(kChildVariable) != nullptr) {
        GTEST_SKIP();
    }
    const plinth::test::ChildResult child = plinth::test::runChild(
        {plinth::test::selfExecutable(), "--gtest_filter=PriorityRefusal.NicedChild"},
        {{kNicedChildVariable, "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}}, 60000);
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// A process started at nice 15 (a background job) still has five distinct levels: each
// code reads back as set and gives the worker a nice value of its own. With privilege all
// five are tried; without it the three that never raise the worker above the process. At
// nice 19 there is no room above the process's value: a normal loop still needs no
// privilege, and each code still reads back as set.
constexpr const char* kBackgroundChildVariable = "PLINTH_BACKGROUND_CHILD";

// The worker's kernel thread id, from a task that runs on it.
std::uint32_t workerId(Plinth::ITaskLoop* loop) {
    auto task = plinth::test::TestTask::make();
    task->then = Plinth::kTaskDone;
    std::atomic<std::uint32_t> id{0};
    task->onProcess = [&] { id = getIdThread(); };
    loop->pushTask(task.get());
    plinth::test::waitFor([&] { return task->finished == 1; });
    return id;
}

int niceOfThread(std::uint32_t id) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(id));
    return nice == -1 && errno != 0 ? 100 : nice;
}

// Sets each code in turn on one worker started at `first`: each reads back, and (when
// `distinct`) no two codes share a nice value.
void expectLevels(std::uint32_t first, std::initializer_list<std::uint32_t> codes,
                  bool distinct = true) {
    CPtr<Plinth::ITaskLoop> loop = makeLoop(first);
    ASSERT_TRUE(loop) << "code " << first;
    CPtr<Plinth::IThread> thread;
    ASSERT_EQ(loop->getThread(thread.out()), Plinth::kResultOk);
    auto* worker = static_cast<CThread*>(thread.get());
    const std::uint32_t id = workerId(loop.get());
    ASSERT_NE(id, 0u);
    std::map<int, std::uint32_t> codeOfNice;
    for (const std::uint32_t code : codes) {
        EXPECT_EQ(worker->setPriority(code), Plinth::kResultOk) << "code " << code;
        EXPECT_EQ(worker->getPriority(), code);
        const int nice = niceOfThread(id);
        EXPECT_GE(nice, -20);
        EXPECT_LE(nice, 19);
        const auto inserted = codeOfNice.emplace(nice, code);
        EXPECT_TRUE(inserted.second || !distinct)
            << "codes " << inserted.first->second << " and " << code << " share nice " << nice;
    }
    EXPECT_TRUE(stopAndJoin(loop.get()));
}

TEST(PriorityRefusal, NicedBackgroundChild) {
    if (std::getenv(kBackgroundChildVariable) == nullptr) {
        GTEST_SKIP() << "runs in the child process";
    }
    plinth::test::CaptureOut::attached();
    const int startNice = std::atoi(std::getenv(kBackgroundChildVariable));
    ASSERT_EQ(niceOfThread(getIdThread()), startNice);
    const bool roomAbove = startNice <= 15;
    if (::geteuid() == 0) {
        expectLevels(Plinth::kPriorityNormal, {3, 4, 1, 2, 0}, roomAbove);
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    ASSERT_NO_FATAL_FAILURE(expectLoopsAt(
        {Plinth::kPriorityNormal, Plinth::kPriorityBelowNormal, Plinth::kPriorityLowest}));
    if (roomAbove) {
        expectLevels(Plinth::kPriorityNormal, {3, 4});
    } else {
        // All three share the process's nice, so any order is allowed without privilege.
        expectLevels(Plinth::kPriorityNormal, {3, 4, 0, 4, 3}, false);
    }
}

TEST(PriorityRefusal, StartedAsBackgroundJob) {
    if (std::getenv(kBackgroundChildVariable) != nullptr ||
        std::getenv(kNicedChildVariable) != nullptr || std::getenv(kChildVariable) != nullptr) {
        GTEST_SKIP();
    }
    const std::string nice = ::access("/usr/bin/nice", X_OK) == 0 ? "/usr/bin/nice" : "/bin/nice";
    for (const char* startNice : {"15", "19"}) {
        const plinth::test::ChildResult child = plinth::test::runChild(
            {nice, "-n", startNice, plinth::test::selfExecutable(),
             "--gtest_filter=PriorityRefusal.NicedBackgroundChild"},
            {{kBackgroundChildVariable, startNice}, {"ASAN_OPTIONS", "detect_leaks=0"}}, 60000);
        EXPECT_FALSE(child.timedOut) << "nice " << startNice;
        EXPECT_EQ(child.exitCode, 0) << "nice " << startNice << "\n" << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

} // namespace

namespace {

// The thread id is kept per thread: a forked child must report its own id, not the parent's.
TEST(ThreadIdentity, ForkedChildReportsItsOwnId) {
    const std::uint32_t parent = getIdThread();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::uint32_t ids[2] = {getIdThread(), static_cast<std::uint32_t>(::getpid())};
        const ssize_t ignored = ::write(pipeFds[1], ids, sizeof(ids));
        (void)ignored;
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    std::uint32_t ids[2] = {};
    EXPECT_EQ(::read(pipeFds[0], ids, sizeof(ids)), static_cast<ssize_t>(sizeof(ids)));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_NE(ids[0], parent);
    EXPECT_EQ(ids[0], ids[1]); // the forking thread is the child's main thread
}

} // namespace
