// UTF-8 <-> UTF-16 through the two conversion exports, against ICU and glibc's iconv, on a
// mixed text (ASCII, Latin, CJK, emoji) and on plain ASCII. Every implementation converts
// the same zero-terminated text into a buffer with room to spare; the rate is bytes of
// input: UTF-8 bytes one way, UTF-16 bytes (two per unit) the other, whatever width the
// implementation stores a unit in (wchar_t is 32 bits on Linux).
#include <plinth/plinth.h>

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// About 4 KiB of either kind, as a host would convert a long log record or a document line.
constexpr std::size_t kTextBytes = 4096;

std::string sampleText(bool mixed) {
    // A status line in several scripts: roughly a third of the bytes ASCII, the rest
    // accented Latin, Japanese and Chinese, and emoji outside the BMP.
    const char* const mixedPiece =
        "Gr\u00fc\u00dfe aus K\u00f6ln: caf\u00e9, na\u00efve, se\u00f1or \u00e5ngstr\u00f6m. "
        "\u6771\u4eac\u306e\u5929\u6c17\u306f\u6674\u308c\u3067\u3059\u3002"
        "\u4eca\u5929\u6211\u4eec\u53bb\u516c\u56ed\u3002 "
        "Build 42 \U0001F600 done \U0001F680\U0001F30D, r\u00e9sum\u00e9 saved \u2714 "
        "C:/Users/J\u00f6rg/\u6587\u66f8/\U0001F4C1/report.txt\n";
    const char* const asciiPiece =
        "[09:05:03.47][1a2c][INF][Plinth] C:/Users/someone/AppData/Roaming/Lumafold/logs "
        "opened, 1048576 bytes limit\n";
    std::string text;
    while (text.size() < kTextBytes) {
        text += mixed ? mixedPiece : asciiPiece;
    }
    return text;
}

// The sample as UTF-16 units, without a terminator.
std::u16string sampleUnits(bool mixed) {
    const std::string text = sampleText(mixed);
    std::vector<UChar> units(text.size() + 1);
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.c_str(),
                  static_cast<int32_t>(text.size()), &error);
    return std::u16string(units.begin(), units.begin() + length);
}

// ---- UTF-8 to UTF-16 ---------------------------------------------------------------------

void toWidePlinth(benchmark::State& state, bool mixed) {
    const std::string text = sampleText(mixed);
    std::vector<wchar_t> buffer(text.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertMultibyteToUnicode(text.c_str(), buffer.data(),
                                                           static_cast<int>(buffer.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ICU with the length given and U+FFFD for malformed input, as the export does.
void toWideIcu(benchmark::State& state, bool mixed) {
    const std::string text = sampleText(mixed);
    std::vector<UChar> buffer(text.size() + 1);
    for (auto _ : state) {
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strFromUTF8WithSub(
            buffer.data(), static_cast<int32_t>(buffer.size()), &length, text.c_str(),
            static_cast<int32_t>(text.size()) + 1, 0xFFFD, nullptr, &error));
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void toWideIconv(benchmark::State& state, bool mixed) {
    const std::string text = sampleText(mixed);
    std::vector<char> buffer(2 * (text.size() + 1));
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        char* in = const_cast<char*>(text.c_str());
        size_t inLeft = text.size() + 1;
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &out, &outLeft));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- UTF-16 to UTF-8 ---------------------------------------------------------------------

void toNarrowPlinth(benchmark::State& state, bool mixed) {
    const std::u16string units = sampleUnits(mixed);
    std::vector<wchar_t> text(units.begin(), units.end());
    text.push_back(0);
    std::vector<char> buffer(3 * text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            convertUnicodeToMultibyte(text.data(), buffer.data(), static_cast<int>(buffer.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units.size() * 2));
}

void toNarrowIcu(benchmark::State& state, bool mixed) {
    const std::u16string units = sampleUnits(mixed);
    std::vector<char> buffer(3 * (units.size() + 1));
    for (auto _ : state) {
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strToUTF8WithSub(
            buffer.data(), static_cast<int32_t>(buffer.size()), &length, units.c_str(),
            static_cast<int32_t>(units.size()) + 1, 0xFFFD, nullptr, &error));
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units.size() * 2));
}

void toNarrowIconv(benchmark::State& state, bool mixed) {
    const std::u16string units = sampleUnits(mixed);
    std::vector<char> buffer(3 * (units.size() + 1));
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units.c_str()));
        size_t inLeft = 2 * (units.size() + 1);
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &out, &outLeft));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units.size() * 2));
}

void registerAll() {
    for (const bool mixed : {true, false}) {
        const std::string kind = mixed ? "mixed" : "ascii";
        benchmark::RegisterBenchmark(("utf8_to_utf16_" + kind + "/plinth").c_str(), toWidePlinth,
                                     mixed);
        benchmark::RegisterBenchmark(("utf8_to_utf16_" + kind + "/icu").c_str(), toWideIcu, mixed);
        benchmark::RegisterBenchmark(("utf8_to_utf16_" + kind + "/iconv").c_str(), toWideIconv,
                                     mixed);
        benchmark::RegisterBenchmark(("utf16_to_utf8_" + kind + "/plinth").c_str(), toNarrowPlinth,
                                     mixed);
        benchmark::RegisterBenchmark(("utf16_to_utf8_" + kind + "/icu").c_str(), toNarrowIcu,
                                     mixed);
        benchmark::RegisterBenchmark(("utf16_to_utf8_" + kind + "/iconv").c_str(), toNarrowIconv,
                                     mixed);
    }
}

const bool g_registered = (registerAll(), true);

} // namespace
