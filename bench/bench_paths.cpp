// Path work as the file output does it: make the program's path and the log folder from
// text, take the program's stem, join it to the folder and copy the joined text out; with
// path objects and with std::filesystem::path doing the same steps.
#include <plinth/plinth.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char* const kProgram = "/opt/Lumafold/Gr\u00fc\u00dfe/bin/example_host.exe";
const char* const kFolder = "/home/j\u00f6rg/.local/share/Lumafold/logs";
const wchar_t* const kProgramWide = L"/opt/Lumafold/Gr\u00fc\u00dfe/bin/example_host.exe";
const wchar_t* const kFolderWide = L"/home/j\u00f6rg/.local/share/Lumafold/logs";
// std::filesystem converts wchar_t text through the locale; UTF-16 text it converts as such.
const char16_t* const kProgramUtf16 = u"/opt/Lumafold/Gr\u00fc\u00dfe/bin/example_host.exe";
const char16_t* const kFolderUtf16 = u"/home/j\u00f6rg/.local/share/Lumafold/logs";

constexpr int kBufferSize = 1024;

// Copies a text with its terminator into a caller's buffer, refusing one that does not fit.
bool copyOut(const std::string& text, char* buffer, int size) {
    if (static_cast<int>(text.size()) >= size) {
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

template <class Create, class Char>
void pathsPlinth(benchmark::State& state, Create create, const Char* program, const Char* folder) {
    char buffer[kBufferSize];
    for (auto _ : state) {
        CPtr<Plinth::IPath> exe;
        create(program, exe.out());
        CPtr<Plinth::IPath> stem;
        exe->getStem(stem.out());
        CPtr<Plinth::IPath> log;
        create(folder, log.out());
        log->appendPath(stem.get());
        benchmark::DoNotOptimize(log->getMultibyte(buffer, kBufferSize));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <class Char>
void pathsStd(benchmark::State& state, const Char* program, const Char* folder) {
    char buffer[kBufferSize];
    for (auto _ : state) {
        const std::filesystem::path exe(program);
        const std::filesystem::path stem = exe.stem();
        std::filesystem::path log(folder);
        log /= stem;
        benchmark::DoNotOptimize(copyOut(log.string(), buffer, kBufferSize));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void narrowPlinth(benchmark::State& state) {
    pathsPlinth(state, createPathMultibyte, kProgram, kFolder);
}
void narrowStd(benchmark::State& state) {
    pathsStd(state, kProgram, kFolder);
}
// Wide paths read out as UTF-8: the conversion is part of the work on both sides.
void widePlinth(benchmark::State& state) {
    pathsPlinth(state, createPathUnicode, kProgramWide, kFolderWide);
}
void wideStd(benchmark::State& state) {
    pathsStd(state, kProgramUtf16, kFolderUtf16);
}

BENCHMARK(narrowPlinth)->Name("path_ops/plinth");
BENCHMARK(narrowStd)->Name("path_ops/std_fs");
BENCHMARK(widePlinth)->Name("path_ops_wide/plinth");
BENCHMARK(wideStd)->Name("path_ops_wide/std_fs");

} // namespace
