// Every factory refuses a null out-parameter with 1 and makes nothing.
#include <plinth/plinth.h>

#include <gtest/gtest.h>

namespace {

// The other arguments are ordinary values, such as "a" for a path, so the null pointer is what
// each call has to refuse. The log output factory appears with kinds 0 and 1, which checks both.
TEST(Factories, NullOutParameterIsRefused) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so factories with
        // different parameter lists fit one table.
        Plinth::Result (*call)();
    } cases[] = {
        {"createCondition", [] { return createCondition(nullptr); }},
        {"createCrashHandler", [] { return createCrashHandler(nullptr); }},
        {"createDictionary", [] { return createDictionary(nullptr); }},
        {"createFileSystem", [] { return createFileSystem(nullptr); }},
        {"createLogOut(0)", [] { return createLogOut(0, nullptr); }},
        {"createLogOut(1)", [] { return createLogOut(1, nullptr); }},
        {"createLogger", [] { return createLogger(nullptr); }},
        {"createMutex", [] { return createMutex(nullptr); }},
        {"createPathMultibyte", [] { return createPathMultibyte("a", nullptr); }},
        {"createPathUnicode", [] { return createPathUnicode(L"a", nullptr); }},
        {"createSemaphore", [] { return createSemaphore(nullptr); }},
        {"createSettings", [] { return createSettings(nullptr); }},
        {"createTaskLoop", [] { return createTaskLoop(nullptr, 0); }},
        {"createTimer", [] { return createTimer(nullptr); }},
        {"getLocalTime", [] { return getLocalTime(nullptr); }},
        {"getSystemTime", [] { return getSystemTime(nullptr); }},
    };
    for (const Case& c : cases) {
        // The check sees only a pointer call, so the streamed name tells which factory failed;
        // EXPECT lets the remaining cases run.
        EXPECT_EQ(c.call(), Plinth::kResultNotDone) << c.name;
    }
}

} // namespace
