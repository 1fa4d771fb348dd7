// The win32 lane's conversion peer: the Windows functions called directly, code page 65001
// and no flags (what the exports use), given the length of the text with its terminator.
// What the exports add to them is their own handling around the call: measuring the text
// and checking how it ends.
#include "conversion_bench.h"

#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace convbench {

namespace {

void toUtf16Windows(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<wchar_t> buffer(size + 1);
    const auto convert = [&](std::size_t k) {
        const std::string& text = set.utf8[k];
        return MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()) + 1,
                                   buffer.data(), static_cast<int>(buffer.size()));
    };
    for (std::size_t k = 0; k < set.utf8.size(); ++k) {
        const std::u16string& expected = set.utf16[k];
        if (convert(k) != static_cast<int>(expected.size()) + 1 ||
            std::memcmp(buffer.data(), expected.data(), 2 * expected.size()) != 0) {
            state.SkipWithError("MultiByteToWideChar differs from the reference");
            return;
        }
    }
    timeOverTexts(state, set.utf8.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convert(k));
        return set.utf8[k].size();
    });
}

void toUtf8Windows(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(3 * size + 4);
    const auto convert = [&](std::size_t k) {
        const std::vector<wchar_t>& wide = set.exportUtf16[k];
        return WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                   buffer.data(), static_cast<int>(buffer.size()), nullptr,
                                   nullptr);
    };
    for (std::size_t k = 0; k < set.exportUtf16.size(); ++k) {
        const std::string& expected = set.utf8[k];
        if (convert(k) != static_cast<int>(expected.size()) + 1 ||
            std::memcmp(buffer.data(), expected.c_str(), expected.size() + 1) != 0) {
            state.SkipWithError("WideCharToMultiByte differs from the reference");
            return;
        }
    }
    timeOverTexts(state, set.exportUtf16.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convert(k));
        return set.utf16[k].size() * 2;
    });
}

} // namespace

std::vector<Peer> lanePeers() {
    return {{"windows", toUtf16Windows, toUtf8Windows}};
}

} // namespace convbench
