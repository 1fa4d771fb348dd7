// The conversion benchmarks' shared parts: the classes of input, their texts, the timed loop
// over them, and the peers that each lane compares the exports with.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace convbench {

enum class Kind { ascii, european, cjk, emoji };

// The texts of one class and size in three forms, each made from the UTF-8 text by the fuzz
// targets' reference conversion.
struct TextSet {
    std::vector<std::string> narrow;
    std::vector<std::u16string> units;      // UTF-16
    std::vector<std::vector<wchar_t>> wide; // the exports' form, zero-terminated
    std::size_t narrowBytes = 0;            // over all texts
    std::size_t unitBytes = 0;
};

const TextSet& texts(Kind kind, std::size_t bytes);

// Runs `convert(index)` over the texts in turn; it returns the input bytes of its text.
template <class Convert>
void timeOverTexts(benchmark::State& state, std::size_t count, Convert convert) {
    std::size_t index = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes += static_cast<std::int64_t>(convert(index));
        benchmark::ClobberMemory();
        index = index + 1 == count ? 0 : index + 1;
    }
    state.SetBytesProcessed(bytes);
}

// A peer of the lane: its name and its benchmark of each direction.
using Conversion = void (*)(benchmark::State&, Kind, std::size_t);
struct Peer {
    const char* name;
    Conversion toWide;
    Conversion toNarrow;
};
std::vector<Peer> lanePeers();

} // namespace convbench
