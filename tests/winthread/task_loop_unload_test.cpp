// Hosts that let go of the library while a task loop still works: in child processes that
// load the library at run time (unload_loop_child.cpp), because loading and unloading the
// library is process-wide.
#include "log_sandbox.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using plinth::test::ChildResult;
using plinth::test::Sandbox;
using plinth::test::selfExecutable;
using plinth::test::stopBanner;
using plinth::test::today;

const char kStem[] = "winthread_unload_loop_child";

struct UnloadCase {
    const char* mode;
    bool releasesTheLoop; // the loop stops and is destroyed before the library goes
};

void PrintTo(const UnloadCase& host, std::ostream* out) {
    *out << host.mode;
}

class TaskLoopUnload : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(TaskLoopUnload, WorkRunsToItsEndAndTheLibraryGoesLast) {
    const UnloadCase& host = GetParam();
    Sandbox sandbox(kStem);
    const std::string self = selfExecutable();
    const std::string directory = self.substr(0, self.find_last_of("/\\") + 1);
    const std::string date = today();
    const ChildResult child =
        sandbox.runProgram({directory + PLINTH_UNLOAD_LOOP_CHILD, directory + PLINTH_LIBRARY_NAME,
                            sandbox.logFile(), host.mode});
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_FALSE(child.signalled);
    const std::string log = sandbox.log();
    if (std::string(host.mode).compare(0, 4, "exit") == 0) {
        // Ended with the worker still stepping tasks (and host threads logging): the process
        // ends normally, and the log holds its banners and whole lines only.
        EXPECT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0) << log;
        EXPECT_NE(log.find(stopBanner(kStem, date)), std::string::npos) << log;
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
        return;
    }
    EXPECT_NE(child.output.find("finished=10"), std::string::npos) << child.output;
    if (today() != date) {
        GTEST_SKIP() << "midnight passed";
    }
    const std::string stop = stopBanner(kStem, date);
    const std::size_t banner = log.find(stop);
    ASSERT_NE(banner, std::string::npos) << log;
    if (host.releasesTheLoop) {
        // The loop's last records, then the library's stop banner, then the host's own line
        // written after the library was gone.
        const std::size_t shutdown = log.find("[DBG][Plinth] Shutdown Task Loop: ");
        const std::size_t destroyed = log.find("[DBG][Plinth] Destroyed Task Loop\r\n");
        EXPECT_LT(shutdown, destroyed) << log;
        EXPECT_LT(destroyed, banner) << log;
        EXPECT_EQ(log.substr(banner), stop + "after unload\n");
    } else {
        EXPECT_EQ(log.substr(banner), stop) << "written at the process's end";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, TaskLoopUnload,
                         ::testing::Values(UnloadCase{"unload", true}, UnloadCase{"keep", false},
                                           UnloadCase{"exit", false},
                                           UnloadCase{"exit-logging", false}),
                         [](const auto& param) {
                             std::string name = param.param.mode;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

} // namespace
