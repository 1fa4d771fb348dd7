// UTF-8 <-> UTF-16 conversion: the library's exports against glibc's iconv.
#include <plinth/plinth.h>

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace {

std::string sampleText(bool ascii) {
    std::string text;
    while (text.size() < 200) {
        text += ascii ? "C:/Users/someone/AppData/Roaming/Lumafold/logs/"
                      : "C:/Users/J\xc3\xb6rg/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80/logs/";
    }
    return text;
}

void plinthToWide(benchmark::State& state, bool ascii) {
    const std::string text = sampleText(ascii);
    std::vector<wchar_t> buffer(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertMultibyteToUnicode(text.c_str(), buffer.data(),
                                                           static_cast<int>(buffer.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void iconvToWide(benchmark::State& state, bool ascii) {
    const std::string text = sampleText(ascii);
    std::vector<char> buffer(4096);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        char* in = const_cast<char*>(text.c_str());
        size_t inLeft = text.size() + 1;
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &out, &outLeft));
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void plinthToNarrow(benchmark::State& state, bool ascii) {
    const std::string text = sampleText(ascii);
    std::vector<wchar_t> wide(1024);
    convertMultibyteToUnicode(text.c_str(), wide.data(), static_cast<int>(wide.size()));
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            convertUnicodeToMultibyte(wide.data(), buffer.data(), static_cast<int>(buffer.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void iconvToNarrow(benchmark::State& state, bool ascii) {
    const std::string text = sampleText(ascii);
    // The same text as UTF-16LE bytes.
    std::vector<char> wide(4096);
    {
        iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
        char* in = const_cast<char*>(text.c_str());
        size_t inLeft = text.size() + 1;
        char* out = wide.data();
        size_t outLeft = wide.size();
        iconv(cd, &in, &inLeft, &out, &outLeft);
        wide.resize(wide.size() - outLeft);
        iconv_close(cd);
    }
    std::vector<char> buffer(4096);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char* in = wide.data();
        size_t inLeft = wide.size();
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &out, &outLeft));
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(plinthToWide, ascii, true);
BENCHMARK_CAPTURE(iconvToWide, ascii, true);
BENCHMARK_CAPTURE(plinthToWide, mixed, false);
BENCHMARK_CAPTURE(iconvToWide, mixed, false);
BENCHMARK_CAPTURE(plinthToNarrow, ascii, true);
BENCHMARK_CAPTURE(iconvToNarrow, ascii, true);
BENCHMARK_CAPTURE(plinthToNarrow, mixed, false);
BENCHMARK_CAPTURE(iconvToNarrow, mixed, false);

} // namespace
