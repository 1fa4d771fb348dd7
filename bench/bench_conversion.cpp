// UTF-8 <-> UTF-16 through the two conversion exports, against ICU and glibc's iconv, per
// class of input: ASCII, European (Latin scripts with their accents, Greek, Cyrillic), CJK
// (Chinese, Japanese, Korean) and emoji (chat lines: emoji with modifiers, joiners, flags,
// between short words), each as texts of 64 KiB and of 1 MiB of UTF-8.
//
// Every run cycles through many different texts of its class, generated from a seed: one
// text converted over and over lets the branch predictor learn it, which flatters branchy
// converters. Before timing, each implementation's output for every text is compared with
// ICU's; a difference fails the benchmark. Every implementation converts the whole
// zero-terminated text into a buffer with room to spare; ICU and iconv are given the length.
// copy, the floor, copies the larger of input and output instead.
// The rate is bytes of input: UTF-8 bytes one way, UTF-16 bytes (two per unit) the other,
// whatever width the implementation stores a unit in (wchar_t is 32 bits on Linux).
//
// Names: utf8_to_utf16/<impl>/<class>/<size> and utf16_to_utf8/<impl>/<class>/<size>.
#include "reference_utf.h"

#include <plinth/plinth.h>

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Kind { ascii, european, cjk, emoji };

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::ascii:
        return "ascii";
    case Kind::european:
        return "european";
    case Kind::cjk:
        return "cjk";
    case Kind::emoji:
        return "emoji";
    }
    return "?";
}

// ---- Texts --------------------------------------------------------------------------------

using reference::appendUtf8;

// Writes text of one class as words, spaces, punctuation and line ends, at random.
class TextMaker {
public:
    TextMaker(Kind kind, unsigned seed) : m_kind(kind), m_random(seed) {
        // Each text is mostly one language of its class, as a document would be.
        m_language = below(kind == Kind::european ? 12 : 3);
    }

    std::string make(std::size_t bytes) {
        std::string text;
        std::size_t lineStart = 0;
        while (text.size() < bytes) {
            switch (m_kind) {
            case Kind::ascii:
                asciiWord(text);
                break;
            case Kind::european:
                europeanWord(text);
                break;
            case Kind::cjk:
                cjkPhrase(text);
                break;
            case Kind::emoji:
                chatPiece(text);
                break;
            }
            if (below(9) == 0) {
                text += ",.;:!?"[below(6)];
            }
            if (text.size() - lineStart > 60 + below(40)) {
                text += '\n';
                lineStart = text.size();
            } else {
                text += ' ';
            }
        }
        // Cut at a character boundary below the size.
        std::size_t end = bytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
        return text;
    }

private:
    unsigned below(unsigned n) {
        return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random);
    }

    void letters(std::string& text, unsigned count, char32_t first, unsigned span) {
        for (unsigned k = 0; k < count; ++k) {
            appendUtf8(text, first + below(span));
        }
    }

    void asciiWord(std::string& text) {
        const unsigned length = 1 + below(10);
        if (below(8) == 0) {
            letters(text, length, '0', 10);
            return;
        }
        if (below(6) == 0) {
            letters(text, 1, 'A', 26);
            letters(text, length - 1, 'a', 26);
            return;
        }
        letters(text, length, 'a', 26);
    }

    void europeanWord(std::string& text) {
        // Accented letters of the Latin-script languages, at their own rates.
        static const char32_t* const accents[] = {
            U"\u00e9\u00e8\u00ea\u00e0\u00e7\u00f4\u00ee\u00fb\u00eb\u0153", // French
            U"\u00e4\u00f6\u00fc\u00df\u00c4\u00d6\u00dc",                   // German
            U"\u00e1\u00e9\u00ed\u00f3\u00fa\u00f1\u00fc\u00bf\u00a1",       // Spanish
            U"\u0105\u0107\u0119\u0142\u0144\u00f3\u015b\u017a\u017c",       // Polish
            U"\u00e1\u010d\u010f\u00e9\u011b\u00ed\u0148\u00f3\u0159\u0161\u0165\u00fa\u016f\u00fd"
            U"\u017e",                                                             // Czech
            U"\u00e5\u00e4\u00f6",                                                 // Swedish
            U"\u00e3\u00f5\u00e7\u00e1\u00e9\u00ed\u00f3\u00fa\u00e2\u00ea\u00f4", // Portuguese
            U"\u00e1\u00e9\u00ed\u00f3\u00f6\u0151\u00fa\u00fc\u0171",             // Hungarian
            U"\u0103\u00e2\u00ee\u0219\u021b",                                     // Romanian
        };
        static const unsigned percent[] = {5, 4, 5, 9, 14, 5, 6, 10, 6};
        const unsigned length = 1 + below(10);
        if (m_language >= 9) {
            // Greek, Russian or Ukrainian: every letter two bytes.
            const char32_t first = m_language == 9 ? 0x3B1 : 0x430;
            letters(text, length, first, m_language == 9 ? 25 : 32);
            return;
        }
        const std::u32string set = accents[m_language];
        for (unsigned k = 0; k < length; ++k) {
            if (below(100) < percent[m_language]) {
                appendUtf8(text, set[below(static_cast<unsigned>(set.size()))]);
            } else {
                appendUtf8(text, (k == 0 && below(8) == 0 ? 'A' : 'a') + below(26));
            }
        }
    }

    void cjkPhrase(std::string& text) {
        const unsigned length = 2 + below(14);
        for (unsigned k = 0; k < length; ++k) {
            if (m_language == 0) { // Chinese
                letters(text, 1, 0x4E00, 0x5200);
            } else if (m_language == 1) { // Japanese: kanji between runs of kana
                letters(text, 1,
                        below(3) == 0   ? 0x4E00
                        : below(4) == 0 ? 0x30A1
                                        : 0x3041,
                        below(3) == 0 ? 0x5200 : 0x56);
            } else { // Korean: syllables, words split by spaces
                letters(text, 1, 0xAC00, 0x2BA4);
                if (below(4) == 0) {
                    text += ' ';
                }
            }
        }
        if (below(3) == 0) {
            appendUtf8(text, below(2) ? 0x3002 : 0x3001); // 。 、
        }
        if (below(12) == 0) {
            letters(text, 1 + below(4), '0', 10);
        }
    }

    void chatPiece(std::string& text) {
        if (below(3) == 0) {
            asciiWord(text);
            return;
        }
        for (unsigned k = 0, count = 1 + below(4); k < count; ++k) {
            const unsigned shape = below(12);
            if (shape == 0) { // a flag: two regional indicators
                letters(text, 2, 0x1F1E6, 26);
            } else if (shape == 1) { // a person with a skin tone
                letters(text, 1, 0x1F466, 8);
                letters(text, 1, 0x1F3FB, 5);
            } else if (shape == 2) { // a joined sequence
                letters(text, 1, 0x1F468, 2);
                appendUtf8(text, 0x200D);
                letters(text, 1, 0x1F4BB, 4);
            } else if (shape == 3) { // a symbol with its emoji presentation
                letters(text, 1, 0x2600, 0x100);
                appendUtf8(text, 0xFE0F);
            } else {
                letters(text, 1, below(2) ? 0x1F600 : 0x1F300, 0x50);
            }
        }
    }

    Kind m_kind;
    std::mt19937 m_random;
    unsigned m_language = 0;
};

// The texts of one class and size in both forms, checked once against ICU.
struct TextSet {
    std::vector<std::string> utf8;
    std::vector<std::u16string> utf16;             // ICU's form
    std::vector<std::vector<wchar_t>> exportUtf16; // the exports' form, zero-terminated
    std::size_t utf8Bytes = 0;                     // over all texts
    std::size_t utf16Bytes = 0;
};

std::u16string icuUnits(const std::string& text) {
    std::u16string units(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &error);
    units.resize(static_cast<std::size_t>(length));
    return units;
}

const TextSet& texts(Kind kind, std::size_t bytes) {
    static std::map<std::pair<Kind, std::size_t>, std::unique_ptr<TextSet>> sets;
    auto& slot = sets[{kind, bytes}];
    if (!slot) {
        // About 2 MiB of 64 KiB texts, 4 MiB of 1 MiB texts: beyond the second-level cache.
        const unsigned count = bytes >= (1u << 20) ? 4 : 32;
        slot = std::make_unique<TextSet>();
        for (unsigned k = 0; k < count; ++k) {
            TextMaker maker(kind, 1000 * static_cast<unsigned>(kind) + 17 * k + (bytes >> 16));
            std::string text = maker.make(bytes);
            std::u16string units = icuUnits(text);
            slot->exportUtf16.emplace_back(units.begin(), units.end());
            slot->exportUtf16.back().push_back(0);
            slot->utf8Bytes += text.size();
            slot->utf16Bytes += 2 * units.size();
            slot->utf8.push_back(std::move(text));
            slot->utf16.push_back(std::move(units));
        }
    }
    return *slot;
}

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

// ---- UTF-8 to UTF-16 ----------------------------------------------------------------------

void toUtf16Plinth(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<wchar_t> buffer(size + 1);
    for (std::size_t k = 0; k < set.utf8.size(); ++k) {
        const int count = convertMultibyteToUnicode(set.utf8[k].c_str(), buffer.data(),
                                                    static_cast<int>(buffer.size()));
        const std::u16string& expected = set.utf16[k];
        bool same = count == static_cast<int>(expected.size()) + 1;
        for (std::size_t i = 0; same && i < expected.size(); ++i) {
            same = static_cast<std::uint32_t>(buffer[i]) == expected[i];
        }
        if (!same) {
            state.SkipWithError("plinth differs from ICU");
            return;
        }
    }
    timeOverTexts(state, set.utf8.size(), [&](std::size_t k) {
        const std::string& text = set.utf8[k];
        benchmark::DoNotOptimize(convertMultibyteToUnicode(text.c_str(), buffer.data(),
                                                           static_cast<int>(buffer.size())));
        return text.size();
    });
}

// ICU with the length given and U+FFFD for malformed input, as the export does.
void toUtf16Icu(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<UChar> buffer(size + 1);
    timeOverTexts(state, set.utf8.size(), [&](std::size_t k) {
        const std::string& text = set.utf8[k];
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strFromUTF8WithSub(
            buffer.data(), static_cast<int32_t>(buffer.size()), &length, text.c_str(),
            static_cast<int32_t>(text.size()) + 1, 0xFFFD, nullptr, &error));
        benchmark::DoNotOptimize(length);
        return text.size();
    });
}

void toUtf16Iconv(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(2 * (size + 1));
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    const auto convert = [&](std::size_t k) {
        const std::string& text = set.utf8[k];
        char* in = const_cast<char*>(text.c_str());
        size_t inLeft = text.size() + 1;
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        iconv(cd, &in, &inLeft, &out, &outLeft);
        return buffer.size() - outLeft;
    };
    for (std::size_t k = 0; k < set.utf8.size(); ++k) {
        const std::u16string& expected = set.utf16[k];
        if (convert(k) != 2 * (expected.size() + 1) ||
            std::memcmp(buffer.data(), expected.data(), 2 * expected.size()) != 0) {
            state.SkipWithError("iconv differs from ICU");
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

// The floor: one copy of the larger side as plinth stores it (the UTF-16 text, 32-bit units
// here), which moves at least the bytes any conversion must read and write.
void toUtf16Copy(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<wchar_t> buffer(size + 1);
    timeOverTexts(state, set.utf8.size(), [&](std::size_t k) {
        std::memcpy(buffer.data(), set.exportUtf16[k].data(),
                    set.exportUtf16[k].size() * sizeof(wchar_t));
        return set.utf8[k].size();
    });
}

// ---- UTF-16 to UTF-8 ----------------------------------------------------------------------

void toUtf8Plinth(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(3 * size + 4);
    for (std::size_t k = 0; k < set.exportUtf16.size(); ++k) {
        const int count = convertUnicodeToMultibyte(set.exportUtf16[k].data(), buffer.data(),
                                                    static_cast<int>(buffer.size()));
        const std::string& expected = set.utf8[k];
        if (count != static_cast<int>(expected.size()) + 1 ||
            std::memcmp(buffer.data(), expected.c_str(), expected.size() + 1) != 0) {
            state.SkipWithError("plinth differs from ICU");
            return;
        }
    }
    timeOverTexts(state, set.exportUtf16.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convertUnicodeToMultibyte(set.exportUtf16[k].data(), buffer.data(),
                                                           static_cast<int>(buffer.size())));
        return set.utf16[k].size() * 2;
    });
}

void toUtf8Icu(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(3 * size + 4);
    for (std::size_t k = 0; k < set.utf16.size(); ++k) {
        // ICU's own round trip is the reference the others are held to.
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        u_strToUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length,
                           set.utf16[k].c_str(), static_cast<int32_t>(set.utf16[k].size()), 0xFFFD,
                           nullptr, &error);
        if (static_cast<std::size_t>(length) != set.utf8[k].size() ||
            std::memcmp(buffer.data(), set.utf8[k].data(), set.utf8[k].size()) != 0) {
            state.SkipWithError("ICU does not give the text back");
            return;
        }
    }
    timeOverTexts(state, set.utf16.size(), [&](std::size_t k) {
        const std::u16string& units = set.utf16[k];
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strToUTF8WithSub(
            buffer.data(), static_cast<int32_t>(buffer.size()), &length, units.c_str(),
            static_cast<int32_t>(units.size()) + 1, 0xFFFD, nullptr, &error));
        benchmark::DoNotOptimize(length);
        return units.size() * 2;
    });
}

void toUtf8Iconv(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(3 * size + 4);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    const auto convert = [&](std::size_t k) {
        const std::u16string& units = set.utf16[k];
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units.c_str()));
        size_t inLeft = 2 * (units.size() + 1);
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        iconv(cd, &in, &inLeft, &out, &outLeft);
        return buffer.size() - outLeft;
    };
    for (std::size_t k = 0; k < set.utf16.size(); ++k) {
        const std::string& expected = set.utf8[k];
        if (convert(k) != expected.size() + 1 ||
            std::memcmp(buffer.data(), expected.c_str(), expected.size() + 1) != 0) {
            state.SkipWithError("iconv differs from ICU");
            iconv_close(cd);
            return;
        }
    }
    timeOverTexts(state, set.utf16.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convert(k));
        return set.utf16[k].size() * 2;
    });
    iconv_close(cd);
}

void toUtf8Copy(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<wchar_t> buffer(size + 1);
    timeOverTexts(state, set.exportUtf16.size(), [&](std::size_t k) {
        std::memcpy(buffer.data(), set.exportUtf16[k].data(),
                    set.exportUtf16[k].size() * sizeof(wchar_t));
        return set.utf16[k].size() * 2;
    });
}

void registerAll() {
    using Function = void (*)(benchmark::State&, Kind, std::size_t);
    const std::pair<const char*, Function> toUtf16[] = {{"plinth", toUtf16Plinth},
                                                        {"icu", toUtf16Icu},
                                                        {"iconv", toUtf16Iconv},
                                                        {"copy", toUtf16Copy}};
    const std::pair<const char*, Function> toUtf8[] = {
        {"plinth", toUtf8Plinth}, {"icu", toUtf8Icu}, {"iconv", toUtf8Iconv}, {"copy", toUtf8Copy}};
    const std::pair<const char*, std::size_t> sizes[] = {{"64KiB", 64u << 10}, {"1MiB", 1u << 20}};
    for (const Kind kind : {Kind::ascii, Kind::european, Kind::cjk, Kind::emoji}) {
        for (const auto& [sizeName, size] : sizes) {
            const std::string suffix = std::string("/") + kindName(kind) + "/" + sizeName;
            for (const auto& [impl, function] : toUtf16) {
                benchmark::RegisterBenchmark(
                    ("utf8_to_utf16/" + std::string(impl) + suffix).c_str(), function, kind, size);
            }
            for (const auto& [impl, function] : toUtf8) {
                benchmark::RegisterBenchmark(
                    ("utf16_to_utf8/" + std::string(impl) + suffix).c_str(), function, kind, size);
            }
        }
    }
}

const bool g_registered = (registerAll(), true);

} // namespace
