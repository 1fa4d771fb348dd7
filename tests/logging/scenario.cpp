/*
 * Keeps a table of named functions that static registrations fill before main, then at start-up
 * either runs the one asked for, with its result as exit code, or hands over to GoogleTest.
 */
#include "scenario.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace plinth::test {
namespace {

std::map<std::string, Scenario>& scenarios() {
    // Created on first use, because registrations from other source files run in no fixed order.
    static std::map<std::string, Scenario> table;
    return table;
}

} // namespace

bool registerScenario(const char* name, Scenario scenario) {
    scenarios()[name] = scenario;
    return true;
}

int scenarioMain(int argc, char** argv) {
    childArguments() = ChildArguments{argc, argv};
    if (argc >= 3 && std::string(argv[1]) == "--scenario") {
        const auto found = scenarios().find(argv[2]);
        if (found == scenarios().end()) {
            std::fprintf(stderr, "unknown scenario %s\n", argv[2]);
            return 100;
        }
        return found->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace plinth::test

int main(int argc, char** argv) {
    return plinth::test::scenarioMain(argc, argv);
}
