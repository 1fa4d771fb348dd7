// The Linux lane's conversion peers: ICU (U+FFFD for malformed input, as the exports) and
// glibc's iconv, each given the length of the text with its terminator.
#include "conversion_bench.h"

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace convbench {

namespace {

// ---- UTF-8 to UTF-16 ----------------------------------------------------------------------

void toUtf16Icu(benchmark::State& state, Kind kind, std::size_t size) {
    // The first call for a kind and size generates the texts and later calls return the same set,
    // so both peers convert identical input and generation stays outside the timing.
    const TextSet& set = texts(kind, size);
    // A UTF-8 byte never yields more than one UTF-16 unit (four bytes give a pair), so a text of
    // at most size bytes fits with its terminator.
    std::vector<UChar> buffer(size + 1);
    const auto convert = [&](std::size_t k) {
        const std::string& text = set.utf8[k];
        int32_t length = 0;
        // Has to start at zero for each call: ICU functions return at once when handed an error
        // code that already holds a failure.
        UErrorCode error = U_ZERO_ERROR;
        u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length,
                             text.c_str(), static_cast<int32_t>(text.size()) + 1, 0xFFFD, nullptr,
                             &error);
        return length;
    };
    for (std::size_t k = 0; k < set.utf8.size(); ++k) {
        const std::u16string& expected = set.utf16[k];
        // The terminator is converted as input, hence the extra one: a text of one four-byte emoji
        // gives 2 units and a length of 3. The memory comparison leaves the terminator out.
        if (convert(k) != static_cast<int32_t>(expected.size()) + 1 ||
            std::memcmp(buffer.data(), expected.data(), 2 * expected.size()) != 0) {
            state.SkipWithError("ICU differs from the reference");
            return;
        }
    }
    timeOverTexts(state, set.utf8.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convert(k));
        return set.utf8[k].size();
    });
}

// Checks and times like the ICU version, but iconv counts in bytes, so buffer and results are
// measured in bytes rather than units.
void toUtf16Iconv(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(2 * (size + 1));
    // The target comes first. Naming the byte order keeps glibc from writing a byte order mark,
    // which would add two bytes and fail the comparison. One descriptor serves every text, so
    // opening it is not timed.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    const auto convert = [&](std::size_t k) {
        const std::string& text = set.utf8[k];
        // iconv advances both pointers and lowers both counts, so each call starts from new
        // copies. The cast only satisfies its signature; the input is not written.
        char* in = const_cast<char*>(text.c_str());
        size_t inLeft = text.size() + 1;
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        iconv(cd, &in, &inLeft, &out, &outLeft);
        // Bytes written, from the space left: "é" and its terminator take 4 bytes.
        return buffer.size() - outLeft;
    };
    for (std::size_t k = 0; k < set.utf8.size(); ++k) {
        const std::u16string& expected = set.utf16[k];
        if (convert(k) != 2 * (expected.size() + 1) ||
            std::memcmp(buffer.data(), expected.data(), 2 * expected.size()) != 0) {
            state.SkipWithError("iconv differs from the reference");
            iconv_close(cd);
            return;
        }
    }
    timeOverTexts(state, set.utf8.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convert(k));
        return set.utf8[k].size();
    });
    iconv_close(cd);
}

// ---- UTF-16 to UTF-8 ----------------------------------------------------------------------

void toUtf8Icu(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units,
    // so this holds the longest result and its terminator.
    std::vector<char> buffer(3 * size + 4);
    const auto convert = [&](std::size_t k) {
        const std::u16string& units = set.utf16[k];
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        u_strToUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length,
                           units.c_str(), static_cast<int32_t>(units.size()) + 1, 0xFFFD, nullptr,
                           &error);
        return length;
    };
    for (std::size_t k = 0; k < set.utf16.size(); ++k) {
        const std::string& expected = set.utf8[k];
        if (convert(k) != static_cast<int32_t>(expected.size()) + 1 ||
            std::memcmp(buffer.data(), expected.c_str(), expected.size() + 1) != 0) {
            state.SkipWithError("ICU differs from the reference");
            return;
        }
    }
    timeOverTexts(state, set.utf16.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convert(k));
        return set.utf16[k].size() * 2;
    });
}

void toUtf8Iconv(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(3 * size + 4);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    const auto convert = [&](std::size_t k) {
        const std::u16string& units = set.utf16[k];
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units.c_str()));
        // In bytes, terminator included: 10 units make 22.
        size_t inLeft = 2 * (units.size() + 1);
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        iconv(cd, &in, &inLeft, &out, &outLeft);
        return buffer.size() - outLeft;
    };
    for (std::size_t k = 0; k < set.utf16.size(); ++k) {
        const std::string& expected = set.utf8[k];
        // Here one output byte is one char, so the terminator adds 1, and the comparison covers it
        // too.
        if (convert(k) != expected.size() + 1 ||
            std::memcmp(buffer.data(), expected.c_str(), expected.size() + 1) != 0) {
            state.SkipWithError("iconv differs from the reference");
            iconv_close(cd);
            return;
        }
    }
    timeOverTexts(state, set.utf16.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convert(k));
        // Input bytes without the terminator, although it is converted as well.
        return set.utf16[k].size() * 2;
    });
    iconv_close(cd);
}

} // namespace

// Builds the list on each call, so registration during static initialization can use it whatever
// order the source files are initialized in. Within an entry the UTF-16 direction comes first.
std::vector<Peer> lanePeers() {
    return {{"icu", toUtf16Icu, toUtf8Icu}, {"iconv", toUtf16Iconv, toUtf8Iconv}};
}

} // namespace convbench
