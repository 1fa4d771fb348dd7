// Looking up an existing name among 1,000: the dictionary's getEntry and release of the
// entry, against a std::map from names to shared values under a std::mutex, which finds the
// name and holds the value for as long as the caller uses it (a reference, as the entry is).
#include <plinth/plinth.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kNames = 1000;

// Names as settings keep them: a section, a value name, some of them long.
std::vector<std::string> makeNames() {
    static const char* const sections[] = {
        "Logger", "Window/Main", "Recent Files", "Plugins/Import/Formats", "Network", "View"};
    static const char* const words[] = {"LogLevel",
                                        "Size",
                                        "Position",
                                        "LastFolder",
                                        "Enabled",
                                        "Timeout",
                                        "DisplayNameOfTheSelectedItem",
                                        "Colour"};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kNames; ++i) {
        names.push_back(std::string(sections[i % 6]) + "/" + words[(i / 6) % 8] +
                        std::to_string(i));
    }
    return names;
}

// The names in a varied order, every one looked up once per round.
std::vector<std::string> lookupOrder(const std::vector<std::string>& names) {
    std::vector<std::string> order(names);
    std::shuffle(order.begin(), order.end(), std::mt19937(20261222));
    return order;
}

void lookupPlinth(benchmark::State& state) {
    const std::vector<std::string> names = makeNames();
    CPtr<Plinth::IDictionary> dictionary;
    createDictionary(dictionary.out());
    for (const std::string& name : names) {
        CPtr<Plinth::IEntry> entry;
        dictionary->createEntry(name.c_str(), 3, entry.out());
        const std::uint32_t value = 42;
        entry->setValue(&value, sizeof(value));
    } // every entry idle, as the settings leave them
    const std::vector<std::string> order = lookupOrder(names);
    std::size_t next = 0;
    for (auto _ : state) {
        Plinth::IEntry* entry = nullptr;
        benchmark::DoNotOptimize(dictionary->getEntry(order[next].c_str(), &entry));
        entry->release();
        next = next + 1 == order.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

struct Value {
    std::uint32_t type;
    std::vector<unsigned char> bytes;
};

void lookupStdMap(benchmark::State& state) {
    const std::vector<std::string> names = makeNames();
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Value>> map;
    for (const std::string& name : names) {
        map.emplace(name, std::make_shared<Value>(Value{3, {42, 0, 0, 0}}));
    }
    const std::vector<std::string> order = lookupOrder(names);
    std::size_t next = 0;
    for (auto _ : state) {
        std::shared_ptr<Value> held;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = map.find(order[next]);
            if (found != map.end()) {
                held = found->second;
            }
        }
        benchmark::DoNotOptimize(held.get());
        held.reset();
        next = next + 1 == order.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(lookupPlinth)->Name("dictionary_lookup/plinth");
BENCHMARK(lookupStdMap)->Name("dictionary_lookup/std_map");

} // namespace
