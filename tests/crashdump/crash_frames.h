// Failures in frames of their own, for the tests of the dump reader: each failing function is
// called by one caller, at source lines that the tests know. Neither is inlined or left by a
// tail call, so both appear in the stack of the dump.
#pragma once

#include <plinth/plinth.h>

namespace crash_frames {

enum class Kind {
    NullWrite, // a write through a null pointer
    Abort,     // std::abort
    Uncaught,  // a C++ exception that nobody catches
    Request,   // a dump on request (writeDump)
};

// The line of the failing statement in crash_frames.cpp, per kind.
int failingLine(Kind kind);
// The names of the failing function, per kind, and of their caller.
const char* failingFunction(Kind kind);
constexpr const char* kCallerFunction = "callFailingFrame";

// Fails in the way of `kind` (a request returns writeDump's result).
int callFailingFrame(Kind kind, Plinth::ICrashHandler* handler);

} // namespace crash_frames
