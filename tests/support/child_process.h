// Child processes for tests of process-wide state (settings read once, the log file opened
// once, crashes): run this or another test executable with arguments and environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plinth::test {

struct ChildResult {
    int exitCode = -1;      // the exit status; on Linux 128 + signal number for a signal
    bool signalled = false; // Linux: ended by a signal; Windows: ended by an exception code
    bool timedOut = false;  // killed after the time limit
    std::string output;     // standard output and standard error, interleaved
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `args[0]` with the rest as arguments; `environment` adds or replaces variables
// (an empty value removes one). Waits at most timeoutMs, then kills the child.
ChildResult runChild(const std::vector<std::string>& args, const Environment& environment = {},
                     unsigned timeoutMs = 60000);

// This executable's path.
std::string selfExecutable();

// argv of main as strings; set by childMain below or by a test's own main.
struct ChildArguments {
    int argc = 0;
    char** argv = nullptr;
};
ChildArguments& childArguments();

} // namespace plinth::test
