// scripts/read-dump.sh on real dumps of child hosts: for each way a host fails, the reader
// prints the reason and a stack whose frame names the failing function with its source file
// and line, and the frame after it names that function's caller.
#include "crash_frames.h"
#include "crash_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace crash_test {
namespace {

using crash_frames::Kind;

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::NullWrite:
        return "null-write";
    case Kind::Abort:
        return "abort";
    case Kind::Uncaught:
        return "uncaught";
    case Kind::Request:
        return "request";
    }
    return "";
}

// The host: installs the handler and fails in the frames of crash_frames.cpp.
int framesMode(const std::string& mode, int argc, char** argv) {
    if (mode != "frames" || argc < 1) {
        return -1;
    }
    for (Kind kind : {Kind::NullWrite, Kind::Abort, Kind::Uncaught, Kind::Request}) {
        if (argv[0] == std::string(kindName(kind))) {
            CPtr<Plinth::ICrashHandler> handler;
            if (createCrashHandler(handler.out()) != Plinth::kResultOk) {
                return 4;
            }
            return crash_frames::callFailingFrame(kind, handler.get());
        }
    }
    return 2;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// read-dump.sh on the dump, given this executable's folder (the build tree's binaries are
// found without it too); its output and error stream.
std::string readDumpTool(const std::string& dumpFile) {
    std::vector<std::string> command{PLINTH_READ_DUMP, toolPath(dumpFile),
                                     toolPath(folderOf(plinth::test::selfExecutable()))};
#ifdef PLINTH_DUMP_SYMS
    command.insert(command.begin(), {"/usr/bin/env", "PLINTH_DUMP_SYMS=" PLINTH_DUMP_SYMS});
#endif
    return runLinuxTool(command, dumpFile + ".read.txt", true);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        found.push_back(line);
    }
    return found;
}

void expectReadable(const Host& host, Kind kind) {
    const plinth::test::ChildResult result = host.run({"frames", kindName(kind)}, 60000);
    ASSERT_FALSE(result.timedOut) << result.output;
    const std::vector<std::string> dumps = host.dumps();
    ASSERT_EQ(dumps.size(), 1u) << result.output;

    const std::string output = readDumpTool(host.dumpFile(dumps[0]));
    ASSERT_NE(output.find("\nexit 0\n"), std::string::npos) << output;
    const std::string reason = kind == Kind::Request ? "requested"
                               : kind == Kind::NullWrite
                                   ? expectedReading(crash_test::Crash::NullWrite).reason
                                   : expectedReading(crash_test::Crash::Abort).reason;
    EXPECT_NE(output.find("Crash reason:  " + reason), std::string::npos) << output;

    // "<n>  <module>  <function>  <file>:<line>": the failing frame, then its caller.
    const std::string where = "crash_frames.cpp:" + std::to_string(crash_frames::failingLine(kind));
    const std::vector<std::string> frames = lines(output);
    std::size_t failing = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].find(crash_frames::failingFunction(kind)) != std::string::npos &&
            frames[i].find(where) != std::string::npos) {
            failing = i;
            break;
        }
    }
    ASSERT_LT(failing + 1, frames.size())
        << "no frame of " << crash_frames::failingFunction(kind) << " at " << where << "\n"
        << output;
    EXPECT_NE(frames[failing + 1].find(crash_frames::kCallerFunction), std::string::npos) << output;
    EXPECT_NE(frames[failing + 1].find("crash_frames.cpp:"), std::string::npos) << output;
}

TEST(ReadDump, RequestedDumpNamesTheRequestingFrameAndItsCaller) {
    Host host;
    expectReadable(host, Kind::Request);
}

TEST(ReadDump, EachCrashNamesTheFailingFrameAndItsCaller) {
    if (!PLINTH_REAL_CRASHES) {
        GTEST_SKIP() << "the sanitizers take the fault and abort signals themselves, so a real "
                        "crash leaves their report, not a dump";
    }
    Host host;
    for (Kind kind : {Kind::NullWrite, Kind::Abort, Kind::Uncaught}) {
        SCOPED_TRACE(kindName(kind));
        host.clear();
        expectReadable(host, kind);
    }
}

} // namespace
} // namespace crash_test

int main(int argc, char** argv) {
    return crash_test::testMain(argc, argv, &crash_test::framesMode);
}
