// The portable converter against a plain model that decodes one code point at a time with
// the same rules: the converter's block-wise fast paths must give exactly the model's
// counts and units, at every buffer size, and never write past what the model writes.
// Inputs are long enough to cross several blocks, with malformed pieces at every offset.
#include "text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// ---- The model --------------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// One sequence at text[i ..), with the rules that the win32 lane checks against the
// platform conversion: a byte that cannot lead is one sequence; otherwise the lead and every
// continuation byte up to the first that is not one, or that makes the value overlong, a
// surrogate or too large (that check stops before the byte that revealed it, the others
// after it). The end of the input ends a sequence.
char32_t modelDecode(const std::string& text, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    const unsigned lead = bytes[i++];
    if (lead < 0x80) {
        return lead;
    }
    const auto next = [&](unsigned& byte) {
        if (i >= length || (bytes[i] & 0xC0) != 0x80) {
            return false;
        }
        byte = bytes[i] & 0x3F;
        return true;
    };
    unsigned byte = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!next(byte)) {
            return kReplacement;
        }
        ++i;
        return ((lead & 0x1F) << 6) | byte;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!next(byte)) {
            return kReplacement;
        }
        ++i;
        const char32_t high = ((lead & 0x0F) << 6) | byte; // the value's top 10 bits
        if (high < 0x20 || (high >= 0x360 && high <= 0x37F)) {
            return kReplacement; // overlong, or a surrogate
        }
        if (!next(byte)) {
            return kReplacement;
        }
        ++i;
        return (high << 6) | byte;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!next(byte)) {
            return kReplacement;
        }
        ++i;
        char32_t value = ((lead & 0x07) << 6) | byte;
        if (value < 0x10) {
            return kReplacement; // overlong
        }
        if (!next(byte)) {
            return kReplacement;
        }
        value = (value << 6) | byte;
        if (value >= 0x4400) {
            return kReplacement; // above U+10FFFF, seen at this byte, which is left
        }
        ++i;
        if (!next(byte)) {
            return kReplacement;
        }
        ++i;
        return (value << 6) | byte;
    }
    return kReplacement;
}

// Units of the UTF-16 form; the count when `capacity` is 0; 0 when it does not fit, after
// writing what fitted (half a pair included).
std::size_t modelToWide(const std::string& text, wchar_t* buffer, std::size_t capacity) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t value = modelDecode(text, i);
        wchar_t units[2];
        std::size_t count = 1;
        if (value >= 0x10000) {
            units[0] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
            units[1] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<wchar_t>(value);
        }
        for (std::size_t k = 0; k < count; ++k, ++written) {
            if (capacity != 0) {
                if (written == capacity) {
                    return 0;
                }
                buffer[written] = units[k];
            }
        }
    }
    return written;
}

// Bytes of the UTF-8 form; a character that does not fit is not written at all.
std::size_t modelToNarrow(const std::vector<wchar_t>& text, char* buffer, std::size_t capacity) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto value = static_cast<std::uint32_t>(text[i++]);
        if (value >= 0xD800 && value <= 0xDBFF && i < text.size() &&
            static_cast<std::uint32_t>(text[i]) >= 0xDC00 &&
            static_cast<std::uint32_t>(text[i]) <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) +
                    (static_cast<std::uint32_t>(text[i++]) - 0xDC00);
        } else if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            value = kReplacement;
        }
        std::string bytes;
        if (value < 0x80) {
            bytes += static_cast<char>(value);
        } else if (value < 0x800) {
            bytes += static_cast<char>(0xC0 | (value >> 6));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            bytes += static_cast<char>(0xE0 | (value >> 12));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (value >> 18));
            bytes += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        }
        if (capacity != 0) {
            if (capacity - written < bytes.size()) {
                return 0;
            }
            bytes.copy(buffer + written, bytes.size());
        }
        written += bytes.size();
    }
    return written;
}

// ---- Inputs -----------------------------------------------------------------------------

class Inputs {
public:
    explicit Inputs(unsigned seed) : m_random(seed) {}

    unsigned below(unsigned n) {
        return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random);
    }

    // Runs of ASCII long enough for whole blocks, text in every script, and malformed bytes.
    std::string narrow() {
        static const char* const pieces[] = {
            "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xef\xbf\xbd",
            "\xed\x9f\xbf", "\xee\x80\x80", "\xdf\xbf", "\xc2\x80",
            // malformed: truncated, overlong, surrogate, too large, stray, never valid
            "\xe6\x97", "\xf0\x9f\x98", "\xf0\x9f", "\xc3", "\xc0\xaf", "\xe0\x80\xaf",
            "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80",
            "\xf5\x80\x80\x80", "\x80", "\xbf\xbf", "\xfe", "\xff", "\xc1\xbf",
            "\xf8\x88\x80\x80\x80"};
        std::string text;
        const unsigned parts = below(24);
        for (unsigned p = 0; p < parts; ++p) {
            if (below(3) == 0) {
                for (unsigned k = 0, n = below(40); k < n; ++k) {
                    text += static_cast<char>(0x20 + below(0x5F));
                }
            } else if (below(8) == 0) {
                text += static_cast<char>(1 + below(255));
            } else if (below(4) == 0) {
                // A run of three-byte sequences, now and then one that is not well formed.
                static const char* const odd[] = {"\xed\xa0\x80", "\xe0\x9f\xbf", "\xe6\x97",
                                                  "\xe6\x41\x80", "\xe6\x97\x41", "\xc3\xa9\x80",
                                                  "\xf0\x9f\x98"};
                for (unsigned k = 0, n = 1 + below(12); k < n; ++k) {
                    if (below(10) == 0) {
                        text += odd[below(7)];
                        continue;
                    }
                    std::uint32_t cp = 0x800 + below(0xF800);
                    cp = (cp & 0xF800) == 0xD800 ? cp + 0x800 : cp;
                    text += static_cast<char>(0xE0 | (cp >> 12));
                    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    text += static_cast<char>(0x80 | (cp & 0x3F));
                }
            } else {
                text += pieces[below(sizeof(pieces) / sizeof(pieces[0]))];
            }
        }
        return text;
    }

    // With `plain`, mostly text of the basic plane, for long runs of the vector steps.
    std::vector<wchar_t> wide(bool plain) {
        std::vector<wchar_t> text;
        const unsigned parts = below(40);
        for (unsigned p = 0; p < parts; ++p) {
            const unsigned kind = below(8);
            switch (plain && below(8) != 0 ? std::array<unsigned, 8>{0, 3, 4, 5, 0, 3, 4, 5}[kind]
                                           : kind) {
            case 0:
                for (unsigned k = 0, n = below(40); k < n; ++k) {
                    text.push_back(static_cast<wchar_t>(0x20 + below(0x5F)));
                }
                break;
            case 1: {
                const std::uint32_t cp = 0x10000 + below(0x100000);
                text.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
                text.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                break;
            }
            case 2: // a lone surrogate of either half
                text.push_back(static_cast<wchar_t>(0xD800 + below(0x800)));
                break;
            case 3:
                text.push_back(static_cast<wchar_t>(0x80 + below(0x780)));
                break;
            case 4:
                text.push_back(static_cast<wchar_t>(0x800 + below(0xD000)));
                break;
            case 5:
                text.push_back(static_cast<wchar_t>(0xE000 + below(0x2000)));
                break;
            case 6:
                if (sizeof(wchar_t) == 4) { // code points and values beyond UTF-16
                    const std::uint32_t values[] = {0x10000 + below(0x100000),
                                                    0x110000 + below(0x1000), 0xFFFFFFFFu,
                                                    0x80000000u};
                    text.push_back(static_cast<wchar_t>(values[below(4)]));
                    break;
                }
                [[fallthrough]];
            default:
                text.push_back(static_cast<wchar_t>(1 + below(0xFFFF)));
                break;
            }
        }
        return text;
    }

    // Hundreds of bytes in runs of one script each (ASCII, two-, three- and four-byte
    // sequences, mixes of them) for the vector steps, broken now and then by a malformed
    // piece: runs of continuation bytes, leads without them, overlong and too-large forms.
    std::string longNarrow() {
        static const char* const malformed[] = {
            "\x80",
            "\xbf\xbf\xbf\xbf\xbf",
            "\xc3",
            "\xe6\x97",
            "\xf0\x9f\x98",
            "\xc0\xaf",
            "\xc1\xbf",
            "\xe0\x9f\xbf",
            "\xed\xa0\x80",
            "\xf0\x8f\xbf\xbf",
            "\xf4\x90\x80\x80",
            "\xf5\x80\x80\x80",
            "\xf8\x88\x80\x80\x80",
            "\xff",
            "\xf0\x9f\x98\x80\x80",
            "A\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"};
        static const std::uint32_t firsts[] = {0x20, 0xA0, 0x800, 0x10000};
        static const std::uint32_t spans[] = {0x5F, 0x760, 0xF800, 0x100000};
        std::string text;
        const unsigned size = 100 + below(500);
        while (text.size() < size) {
            if (below(6) == 0) {
                text += malformed[below(sizeof(malformed) / sizeof(malformed[0]))];
                continue;
            }
            const unsigned kind = below(5); // 4: a mix of all
            for (unsigned k = 0, n = 1 + below(40); k < n; ++k) {
                const unsigned width = kind == 4 ? below(4) : kind;
                std::uint32_t cp = firsts[width] + below(spans[width]);
                cp = (cp & 0xFFF800) == 0xD800 ? cp + 0x800 : cp;
                if (cp < 0x80) {
                    text += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    text += static_cast<char>(0xC0 | (cp >> 6));
                    text += static_cast<char>(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    text += static_cast<char>(0xE0 | (cp >> 12));
                    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    text += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    text += static_cast<char>(0xF0 | (cp >> 18));
                    text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    text += static_cast<char>(0x80 | (cp & 0x3F));
                }
            }
        }
        return text;
    }

    // Hundreds of units in runs: ASCII, the basic plane, surrogate pairs, mixes; now and then
    // a lone half next to pairs (high high low, high low low) or, where wchar_t is wider, an
    // element beyond UTF-16.
    std::vector<wchar_t> longWide() {
        std::vector<wchar_t> text;
        const unsigned size = 100 + below(500);
        const auto pair = [&](std::uint32_t cp) {
            text.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            text.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        };
        while (text.size() < size) {
            if (below(8) == 0) {
                switch (below(4)) {
                case 0:
                    text.push_back(static_cast<wchar_t>(0xD800 + below(0x400)));
                    break;
                case 1:
                    text.push_back(static_cast<wchar_t>(0xDC00 + below(0x400)));
                    break;
                case 2:
                    text.push_back(static_cast<wchar_t>(0xD800 + below(0x400)));
                    pair(0x10000 + below(0x100000));
                    text.push_back(static_cast<wchar_t>(0xDC00 + below(0x400)));
                    break;
                default:
                    if (sizeof(wchar_t) == 4) {
                        const std::uint32_t values[] = {0x10000 + below(0x100000), 0x110000,
                                                        0xFFFFFFFFu, 0x1DC00};
                        text.push_back(static_cast<wchar_t>(values[below(4)]));
                    } else {
                        pair(0x10000 + below(0x100000));
                    }
                    break;
                }
                continue;
            }
            const unsigned kind = below(5); // 4: a mix of all
            for (unsigned k = 0, n = 1 + below(40); k < n; ++k) {
                switch (kind == 4 ? below(4) : kind) {
                case 0:
                    text.push_back(static_cast<wchar_t>(0x20 + below(0x5F)));
                    break;
                case 1:
                    text.push_back(static_cast<wchar_t>(0x80 + below(0x780)));
                    break;
                case 2: {
                    const std::uint32_t unit = 0x800 + below(0xF800);
                    text.push_back(
                        static_cast<wchar_t>((unit & 0xF800) == 0xD800 ? unit - 0x1000 : unit));
                    break;
                }
                default:
                    pair(0x10000 + below(0x100000));
                    break;
                }
            }
        }
        return text;
    }

private:
    std::mt19937 m_random;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

constexpr std::size_t kSlack = 24; // sentinel elements after the buffer

void checkToWide(const std::string& text, std::size_t capacity) {
    const wchar_t sentinel = static_cast<wchar_t>(0x5A5A);
    std::vector<wchar_t> expected(capacity + kSlack, sentinel);
    std::vector<wchar_t> actual(expected);
    const std::size_t model = modelToWide(text, expected.data(), capacity);
    const std::size_t result = plinth::text::utf8ToUtf16(
        text.data(), text.size(), capacity ? actual.data() : nullptr, capacity);
    ASSERT_EQ(result, model) << "input " << hex(text) << " capacity " << capacity;
    ASSERT_EQ(actual, expected) << "input " << hex(text) << " capacity " << capacity;
}

void checkToNarrow(const std::vector<wchar_t>& text, std::size_t capacity) {
    std::string expected(capacity + kSlack, 'Z');
    std::string actual(expected);
    const std::size_t model = modelToNarrow(text, &expected[0], capacity);
    const std::size_t result = plinth::text::utf16ToUtf8(text.data(), text.size(),
                                                         capacity ? &actual[0] : nullptr, capacity);
    // The messages are built only on a failure: built for every check, they were most of
    // the run's time.
    const auto units = [&] {
        std::string out;
        for (wchar_t unit : text) {
            out += std::to_string(static_cast<std::uint32_t>(unit)) + " ";
        }
        return out;
    };
    ASSERT_EQ(result, model) << "units " << units() << " capacity " << capacity;
    ASSERT_TRUE(actual == expected) << "units " << units() << " capacity " << capacity << "\n"
                                    << hex(actual) << "\nexpected\n"
                                    << hex(expected);
    // The same text zero-terminated (the inputs hold no zero), through the entry that finds
    // the terminator by itself.
    std::vector<wchar_t> terminated(text);
    terminated.push_back(0);
    std::string found(capacity + kSlack, 'Z');
    const std::size_t foundResult = plinth::text::utf16ToUtf8Terminated(
        terminated.data(), capacity ? &found[0] : nullptr, capacity);
    ASSERT_EQ(foundResult, model) << "terminated, units " << units() << " capacity " << capacity;
    ASSERT_TRUE(found == expected)
        << "terminated, units " << units() << " capacity " << capacity << "\n"
        << hex(found) << "\nexpected\n"
        << hex(expected);
}

TEST(ConverterModel, NarrowToWideAtEveryCapacity) {
    Inputs inputs(20261222);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = inputs.narrow();
        const std::size_t needed = modelToWide(text, nullptr, 0);
        for (std::size_t capacity = 0; capacity <= needed + 1; ++capacity) {
            checkToWide(text, capacity);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ConverterModel, WideToNarrowAtEveryCapacity) {
    Inputs inputs(7);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<wchar_t> text = inputs.wide(round % 2 == 0);
        const std::size_t needed = modelToNarrow(text, nullptr, 0);
        for (std::size_t capacity = 0; capacity <= needed + 1; ++capacity) {
            checkToNarrow(text, capacity);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ConverterModel, LongRunsOfEveryScriptNearTheEndOfTheRoom) {
    // Every capacity within 100 of what is needed, where the vector steps stop for room,
    // and one in thirteen below.
    const auto checked = [](std::size_t capacity, std::size_t needed) {
        return capacity + 100 >= needed || capacity % 13 == 0;
    };
    Inputs inputs(18);
    for (int round = 0; round < 400; ++round) {
        const std::string narrow = inputs.longNarrow();
        const std::size_t units = modelToWide(narrow, nullptr, 0);
        for (std::size_t capacity = 0; capacity <= units + 1; ++capacity) {
            if (!checked(capacity, units)) {
                continue;
            }
            checkToWide(narrow, capacity);
            if (HasFatalFailure()) {
                return;
            }
        }
        const std::vector<wchar_t> wide = inputs.longWide();
        const std::size_t bytes = modelToNarrow(wide, nullptr, 0);
        for (std::size_t capacity = 0; capacity <= bytes + 1; ++capacity) {
            if (!checked(capacity, bytes)) {
                continue;
            }
            checkToNarrow(wide, capacity);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ConverterModel, EveryMalformedPieceAtEveryBlockOffset) {
    // A piece placed after 0 to 40 ASCII bytes and followed by more: every alignment against
    // the blocks of the fast path, with the input ending inside, right after and well after.
    static const char* const pieces[] = {
        "\xe6\x97",     "\xf0\x9f\x98", "\xc3",     "\xed\xa0\x80",     "\xf4\x90\x80\x80",
        "\xe0\x9f\xbf", "\x80\x80",     "\xc0\xaf", "\xf0\x9f\x98\x80", "\xe6\x97\xa5"};
    for (const char* piece : pieces) {
        for (std::size_t before = 0; before <= 40; ++before) {
            for (const char* after : {"", "x", "\xe6\x97\xa5", "0123456789abcdefghijk"}) {
                const std::string text = std::string(before, 'a') + piece + after;
                const std::size_t needed = modelToWide(text, nullptr, 0);
                checkToWide(text, 0);
                checkToWide(text, needed);
                checkToWide(text, needed - 1);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// Runs of one script each, long enough for several vector blocks, with one malformed piece
// put at every offset of their first hundred bytes (moved to the next character boundary):
// every position of a block, and every way a block can cut the run's sequences around it.
TEST(ConverterModel, MalformedPieceAtEveryOffsetOfARunOfEachScript) {
    static const char* const runs[] = {
        "abcdefghijklmnopqrstuvwxyz0123456789",
        "\xc3\xa9\xc3\xa8\xd0\xb4\xd0\xb6\xce\xb1\xdf\xbf\xc2\x80",                 // two bytes
        "\xe6\x97\xa5\xe6\x9c\xac\xea\xb0\x80\xe3\x81\x82\xef\xbf\xbd\xed\x9f\xbf", // three bytes
        "\xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xf4\x8f\xbf\xbf\xf0\x90\x80\x80",         // four bytes
        "a\xc3\xa9\xe6\x97\xa5 \xf0\x9f\x98\x80\xd0\xb4.\xe3\x81\x82\xf0\x9f\x91\x8d", // mixed
    };
    static const char* const pieces[] = {"\x80",
                                         "\xbf\xbf",
                                         "\xc3",
                                         "\xe6\x97",
                                         "\xf0\x9f\x98",
                                         "\xc0\xaf",
                                         "\xc1\xbf",
                                         "\xe0\x9f\xbf",
                                         "\xed\xa0\x80",
                                         "\xf0\x8f\xbf\xbf",
                                         "\xf4\x90\x80\x80",
                                         "\xf5\x80\x80\x80",
                                         "\xff",
                                         "\xf0\x9f\x98\x80\x80",
                                         "\xe6\x97\xa5\xa5"};
    for (const char* run : runs) {
        std::string text;
        while (text.size() < 300) {
            text += run;
        }
        for (const char* piece : pieces) {
            for (std::size_t offset = 0; offset < 100; ++offset) {
                std::size_t at = offset;
                while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
                    ++at;
                }
                const std::string broken = text.substr(0, at) + piece + text.substr(at);
                const std::size_t needed = modelToWide(broken, nullptr, 0);
                for (const std::size_t capacity : {std::size_t{0}, needed, needed - 1}) {
                    checkToWide(broken, capacity);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// The same for UTF-16: runs of each kind of unit with a lone half, a half next to a pair, or
// (where wchar_t is wider) an element beyond UTF-16 at every offset of their first hundred.
TEST(ConverterModel, LoneHalfAtEveryOffsetOfARunOfEachKind) {
    static const std::vector<std::uint32_t> runs[] = {
        {'a', 'b', 'c', 'd', 'e', 'f', 'g'},
        {0xE9, 0x434, 0x3B1, 0x7FF, 0x80},
        {0x65E5, 0x672C, 0xAC00, 0x3042, 0xFFFD, 0xD7FF, 0xE000},
        {0xD83D, 0xDE00, 0xD83D, 0xDC4D, 0xDBFF, 0xDFFF, 0xD800, 0xDC00},
        {'a', 0xE9, 0x65E5, ' ', 0xD83D, 0xDE00, 0x434, '.', 0x3042, 0xD83D, 0xDC4D},
    };
    std::vector<std::vector<std::uint32_t>> pieces = {
        {0xD800}, {0xDBFF}, {0xDC00}, {0xDFFF}, {0xD83D, 0xD83D, 0xDE00}, {0xD83D, 0xDE00, 0xDE00}};
    if (sizeof(wchar_t) == 4) {
        pieces.push_back({0x1F600});
        pieces.push_back({0x110000});
        pieces.push_back({0xFFFFFFFFu});
    }
    for (const auto& run : runs) {
        std::vector<wchar_t> text;
        while (text.size() < 300) {
            for (const std::uint32_t unit : run) {
                text.push_back(static_cast<wchar_t>(unit));
            }
        }
        for (const auto& piece : pieces) {
            for (std::size_t offset = 0; offset < 100; ++offset) {
                std::vector<wchar_t> broken(text.begin(), text.begin() + offset);
                for (const std::uint32_t unit : piece) {
                    broken.push_back(static_cast<wchar_t>(unit));
                }
                broken.insert(broken.end(), text.begin() + offset, text.end());
                const std::size_t needed = modelToNarrow(broken, nullptr, 0);
                for (const std::size_t capacity : {std::size_t{0}, needed, needed - 1}) {
                    checkToNarrow(broken, capacity);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

#if defined(__unix__)
// Pages that read, then a page that faults when read.
class GuardedPages {
public:
    explicit GuardedPages(std::size_t pages)
        : m_page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), m_size((pages + 1) * m_page) {
        m_map = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_map != MAP_FAILED &&
            mprotect(static_cast<char*>(m_map) + pages * m_page, m_page, PROT_NONE) != 0) {
            munmap(m_map, m_size);
            m_map = MAP_FAILED;
        }
    }
    ~GuardedPages() {
        if (m_map != MAP_FAILED) {
            munmap(m_map, m_size);
        }
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    bool mapped() const { return m_map != MAP_FAILED; }
    wchar_t* elements() const { return static_cast<wchar_t*>(m_map); }
    std::size_t elementsPerPage() const { return m_page / sizeof(wchar_t); }

private:
    std::size_t m_page;
    std::size_t m_size;
    void* m_map = MAP_FAILED;
};

// A zero-terminated text converted by the entry that finds the terminator must give what the
// converter gives over the text's length, and read nothing of a page the text does not touch:
// terminators at every offset of the first steps, and on either side of a page's end, the
// last mapped one included, with text (not zeros) after the terminator.
TEST(ConverterModel, TerminatedTextUpToTheLastMappedPage) {
    GuardedPages pages(2);
    ASSERT_TRUE(pages.mapped());
    const std::size_t perPage = pages.elementsPerPage();
    const std::size_t total = 2 * perPage;
    static const std::vector<std::uint32_t> runs[] = {
        {'a', 'b', 'c', 'd', 'e', 'f', 'g'},
        {0xE9, 0x434, 0x3B1, 0x7FF, 'x'},
        {0x65E5, 0x672C, 0xAC00, 0x3042, 0xFFFD},
        {0xD83D, 0xDE00, 0xD83D, 0xDC4D, 0xDBFF},
        {'a', 0xE9, 0x65E5, ' ', 0xD83D, 0xDE00, 0x434, 0xDC00, 0x1F600, 0xFFFFFFFFu},
    };
    const std::size_t starts[] = {0,           1,       7,           16,         perPage - 70,
                                  perPage - 1, perPage, total - 130, total - 65, total - 17,
                                  total - 1};
    const auto near = [&](std::size_t at, std::size_t mark) {
        return at + 160 >= mark && at < mark + 160;
    };
    wchar_t* const area = pages.elements();
    std::string expected;
    std::string found;
    for (const auto& run : runs) {
        for (std::size_t k = 0; k < total; ++k) {
            area[k] = static_cast<wchar_t>(run[k % run.size()]);
        }
        for (const std::size_t start : starts) {
            const wchar_t* const text = area + start;
            for (std::size_t end = start; end < total; ++end) {
                if (!near(end, start + 160) && !near(end, perPage) && !near(end, total)) {
                    continue;
                }
                const wchar_t kept = area[end];
                area[end] = 0;
                const std::size_t length = end - start;
                const std::size_t needed = plinth::text::utf16ToUtf8(text, length, nullptr, 0);
                for (const std::size_t capacity : {needed - 1, needed, needed + 256}) {
                    if (capacity > needed + 256) {
                        continue; // none one too small for the empty text
                    }
                    expected.assign(capacity + kSlack, 'Z');
                    found.assign(capacity + kSlack, 'Z');
                    char* const into = capacity ? &expected[0] : nullptr;
                    const std::size_t result =
                        plinth::text::utf16ToUtf8(text, length, into, capacity);
                    const std::size_t foundResult = plinth::text::utf16ToUtf8Terminated(
                        text, capacity ? &found[0] : nullptr, capacity);
                    ASSERT_EQ(foundResult, result)
                        << "start " << start << " length " << length << " capacity " << capacity;
                    ASSERT_TRUE(found == expected)
                        << "start " << start << " length " << length << " capacity " << capacity;
                }
                area[end] = kept;
            }
        }
    }
}
#endif

} // namespace
