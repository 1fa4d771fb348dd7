// Child-process scenarios: a test executable runs itself with "--scenario NAME [ARGS...]"
// to exercise process-wide state (the log file opened once, the settings read once) in a
// fresh process. Scenarios register themselves by name; the executable's main dispatches.
#pragma once

#include <string>
#include <vector>

namespace plinth::test {

using Scenario = int (*)(const std::vector<std::string>& arguments);

// Registers `scenario` under `name`; returns true so that it can initialise a static.
bool registerScenario(const char* name, Scenario scenario);

// Runs the scenario named in argv when argv[1] is "--scenario"; otherwise runs the tests.
int scenarioMain(int argc, char** argv);

} // namespace plinth::test

#define PLINTH_SCENARIO(name)                                                                      \
    static int scenario_##name(const std::vector<std::string>& arguments);                         \
    static const bool registered_##name = plinth::test::registerScenario(#name, &scenario_##name); \
    static int scenario_##name([[maybe_unused]] const std::vector<std::string>& arguments)
