/*
 * Fails in a chosen way inside a small function, and tells a test which function and line the dump
 * should show. callFailingFrame picks the failing function by kind; failingLine and
 * failingFunction answer for the same kind without failing. A kind added to one switch needs its
 * case in all three.
 */
#include "crash_frames.h"

#include <cstdlib>
#include <stdexcept>

namespace crash_frames {

// Written after each call, so the call is never the caller's last act (no tail call).
volatile int g_afterCall = 0;

namespace {
// Counts from this line to the failing statement: the write is four lines further down. A line
// added or removed in between needs a new offset, here and for the constants below.
const int kNullWriteLine = __LINE__ + 4;
} // namespace
[[gnu::noinline]] void writeNullFrame() {
    // The pointer is itself volatile, so the compiler must load it and cannot treat the write as
    // known to be null.
    volatile int* volatile target = nullptr;
    *target = 42;
}

namespace {
const int kAbortLine = __LINE__ + 3;
} // namespace
[[gnu::noinline]] void abortFrame() {
    std::abort();
}

namespace {
const int kUncaughtLine = __LINE__ + 3;
} // namespace
[[gnu::noinline]] void throwUncaughtFrame() {
    throw std::runtime_error("nobody catches this");
}

namespace {
const int kRequestLine = __LINE__ + 3;
} // namespace
[[gnu::noinline]] int requestDumpFrame(Plinth::ICrashHandler* handler) {
    const int result = static_cast<int>(handler->writeDump());
    g_afterCall = result;
    return result;
}

int failingLine(Kind kind) {
    switch (kind) {
    case Kind::NullWrite:
        return kNullWriteLine;
    case Kind::Abort:
        return kAbortLine;
    case Kind::Uncaught:
        return kUncaughtLine;
    case Kind::Request:
        return kRequestLine;
    }
    return 0;
}

const char* failingFunction(Kind kind) {
    switch (kind) {
    case Kind::NullWrite:
        return "writeNullFrame";
    case Kind::Abort:
        return "abortFrame";
    case Kind::Uncaught:
        return "throwUncaughtFrame";
    case Kind::Request:
        return "requestDumpFrame";
    }
    return "";
}

[[gnu::noinline]] int callFailingFrame(Kind kind, Plinth::ICrashHandler* handler) {
    int result = 0;
    switch (kind) {
    case Kind::NullWrite:
        writeNullFrame();
        break;
    case Kind::Abort:
        abortFrame();
        break;
    case Kind::Uncaught:
        throwUncaughtFrame();
        break;
    case Kind::Request:
        result = requestDumpFrame(handler);
        break;
    }
    g_afterCall = result;
    return result;
}

} // namespace crash_frames
