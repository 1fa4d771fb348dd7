// UTF-8 <-> UTF-16 through the two conversion exports, against the lane's peers
// (bench_conversion_posix.cpp: ICU and glibc's iconv; bench_conversion_win32.cpp: the
// Windows functions called directly), per class of input: ASCII, European (Latin scripts
// with their accents, Greek, Cyrillic), CJK (Chinese, Japanese, Korean) and emoji (chat
// lines: emoji with modifiers, joiners, flags, between short words), each as texts of 64 KiB
// and of 1 MiB of UTF-8.
//
// Every run cycles through many different texts of its class, generated from a seed: one
// text converted over and over lets the branch predictor learn it, which flatters branchy
// converters. Before timing, each implementation's output for every text is compared with
// the shared reference conversion; a difference fails the benchmark. Every
// implementation converts the whole zero-terminated text into a buffer with room to spare;
// the peers are given the length. copy, the floor, copies the larger of input and output
// instead. The rate is bytes of input: UTF-8 bytes one way, UTF-16 bytes (two per unit) the
// other, whatever width the implementation stores a unit in (wchar_t is 32 bits on Linux).
//
// Names: utf8_to_utf16/<impl>/<class>/<size> and utf16_to_utf8/<impl>/<class>/<size>.
#include "conversion_bench.h"
#include "reference_utf.h" // the shared reference conversion

#include <plinth/plinth.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace convbench {

namespace {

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

} // namespace

const TextSet& texts(Kind kind, std::size_t bytes) {
    static std::map<std::pair<Kind, std::size_t>, std::unique_ptr<TextSet>> sets;
    auto& slot = sets[{kind, bytes}];
    if (!slot) {
        // 2 MiB of 64 KiB texts, 16 MiB of 1 MiB texts: beyond the second-level cache.
        const unsigned count = bytes >= (1u << 20) ? 16 : 32;
        slot = std::make_unique<TextSet>();
        for (unsigned k = 0; k < count; ++k) {
            TextMaker maker(kind, 1000 * static_cast<unsigned>(kind) + 17 * k + (bytes >> 16));
            std::string text = maker.make(bytes);
            std::u16string units = reference::utf8ToUtf16(
                reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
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

namespace {

// ---- plinth: the two exports ---------------------------------------------------------------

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
            state.SkipWithError("plinth differs from the reference");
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

void toUtf8Plinth(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<char> buffer(3 * size + 4);
    for (std::size_t k = 0; k < set.exportUtf16.size(); ++k) {
        const int count = convertUnicodeToMultibyte(set.exportUtf16[k].data(), buffer.data(),
                                                    static_cast<int>(buffer.size()));
        const std::string& expected = set.utf8[k];
        if (count != static_cast<int>(expected.size()) + 1 ||
            std::memcmp(buffer.data(), expected.c_str(), expected.size() + 1) != 0) {
            state.SkipWithError("plinth differs from the reference");
            return;
        }
    }
    timeOverTexts(state, set.exportUtf16.size(), [&](std::size_t k) {
        benchmark::DoNotOptimize(convertUnicodeToMultibyte(set.exportUtf16[k].data(), buffer.data(),
                                                           static_cast<int>(buffer.size())));
        return set.utf16[k].size() * 2;
    });
}

// ---- The floor: one copy of the larger side ------------------------------------------------

// The wide text as plinth stores it (32-bit units on Linux, 16-bit on Windows), which moves
// at least the bytes any conversion must read and write.
void toUtf16Copy(benchmark::State& state, Kind kind, std::size_t size) {
    const TextSet& set = texts(kind, size);
    std::vector<wchar_t> buffer(size + 1);
    timeOverTexts(state, set.utf8.size(), [&](std::size_t k) {
        std::memcpy(buffer.data(), set.exportUtf16[k].data(),
                    set.exportUtf16[k].size() * sizeof(wchar_t));
        return set.utf8[k].size();
    });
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

// Windows counts a thread's processor time in scheduler ticks (10 to 16 ms), too coarse for
// runs of half a second: there the conversions are timed on the wall clock.
#ifdef _WIN32
constexpr bool kWallClock = true;
#else
constexpr bool kWallClock = false;
#endif

void registerAll() {
    std::vector<Peer> implementations = {{"plinth", toUtf16Plinth, toUtf8Plinth}};
    for (const Peer& peer : lanePeers()) {
        implementations.push_back(peer);
    }
    implementations.push_back({"copy", toUtf16Copy, toUtf8Copy});
    const std::pair<const char*, std::size_t> sizes[] = {{"64KiB", 64u << 10}, {"1MiB", 1u << 20}};
    for (const Kind kind : {Kind::ascii, Kind::european, Kind::cjk, Kind::emoji}) {
        for (const auto& [sizeName, size] : sizes) {
            const std::string suffix = std::string("/") + kindName(kind) + "/" + sizeName;
            for (const bool toUtf16 : {true, false}) {
                const std::string group = toUtf16 ? "utf8_to_utf16/" : "utf16_to_utf8/";
                for (const Peer& peer : implementations) {
                    benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(
                        (group + peer.name + suffix).c_str(), toUtf16 ? peer.toUtf16 : peer.toUtf8,
                        kind, size);
                    if (kWallClock) {
                        registered->UseRealTime();
                    }
                }
            }
        }
    }
}

const bool g_registered = (registerAll(), true);

} // namespace

} // namespace convbench
