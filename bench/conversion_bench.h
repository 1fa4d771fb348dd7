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

// The texts of one class and size in three forms, each made from the UTF-8 text by the shared
// reference conversion (tests/support).
struct TextSet {
    std::vector<std::string> utf8;
    std::vector<std::u16string> utf16;             // the reference's form
    std::vector<std::vector<wchar_t>> exportUtf16; // the exports' form, zero-terminated
    std::size_t utf8Bytes = 0;                     // over all texts
    std::size_t utf16Bytes = 0;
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
    Conversion toUtf16;
    Conversion toUtf8;
};
std::vector<Peer> lanePeers();

} // namespace convbench
