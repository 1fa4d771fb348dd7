// The portable converter against the Windows code-page conversion behind the platform seam (code
// page 65001, no flags), on generated inputs: every count and every unit written must agree.
// And the seam's measuring of a text against the C runtime's.
#include "platform/platform.h"
#include "text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

namespace {

// Seeded generators build well-formed and malformed text, which goes through both converters at
// several buffer sizes. Both output buffers start out filled with this sentinel and run four
// elements past the stated size, so comparing them whole also shows a write just past the size, or
// a different partial result, by one converter alone. The comparison helpers use fatal assertions,
// which end only the helper, so the loops that call them ask HasFatalFailure before going on. The
// last test leaves conversion aside and measures text lengths up against an unreadable page.
constexpr int kSentinel = 0x5A5A;

// Appends the UTF-8 form of `cp` without any validity check (so overlong forms, surrogates
// and values above U+10FFFF can be produced on purpose through `length`).
void appendUtf8(std::string& out, std::uint32_t cp, int length) {
    // Indexed by sequence length. Entries 0 and 1 are only there to make the index line up, since
    // length 1 returns before the table is read.
    static const unsigned char leads[] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8};
    if (length == 1) {
        out += static_cast<char>(cp & 0x7F);
        return;
    }
    // The lead takes the bits left above the six-bit groups that follow. For cp 0x2F at length 2
    // it is 0xC0 | 0, and the loop then adds 0x80 | 0x2F, which gives the overlong pair C0 AF.
    out += static_cast<char>(leads[length] | (cp >> (6 * (length - 1))));
    for (int i = length - 2; i >= 0; --i) {
        out += static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F));
    }
}

// The shortest length that holds the value. Surrogates count as three bytes like their neighbours,
// so they are not filtered out here.
int naturalLength(std::uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Source of the test inputs. The state is the random engine alone, so the inputs depend on the
// seed and on the order of the calls: an extra draw anywhere changes every input after it.
class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    // Uniform over 0 to n - 1. n must be at least 1, because 0 would wrap n - 1 round to the
    // largest unsigned value.
    unsigned below(unsigned n) {
        return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random);
    }

    // Picks the UTF-8 length class first, so one- to four-byte characters are equally likely
    // although the classes differ greatly in size. Zero is never returned.
    std::uint32_t scalar() {
        switch (below(4)) {
        case 0:
            return 0x01 + below(0x7F);
        case 1:
            return 0x80 + below(0x780);
        case 2: {
            // Covers 0x800 to 0xFFFF. A surrogate is moved down by 0x800, so 0xD800 becomes 0xD000
            // and 0xDFFF becomes 0xD7FF, both ordinary characters.
            std::uint32_t cp = 0x800 + below(0xF800);
            return (cp >= 0xD800 && cp <= 0xDFFF) ? cp - 0x800 : cp;
        }
        default:
            return 0x10000 + below(0x100000);
        }
    }

    // One piece of narrow input of the given class.
    void narrowPiece(std::string& out, unsigned kind) {
        // No kind writes a zero byte. Kinds 0 to 6 have their own case and 7 falls to the default,
        // matching the below(8) draws in narrowText.
        switch (kind) {
        case 0: { // valid text of every length class
            const std::uint32_t cp = scalar();
            appendUtf8(out, cp, naturalLength(cp));
            break;
        }
        case 1: { // truncated sequence
            std::string whole;
            // Starts at 0x80 so that the sequence has at least two bytes and there is something to
            // cut off.
            const std::uint32_t cp = 0x80 + below(0x10FF80);
            appendUtf8(whole, cp, naturalLength(cp));
            // Keeps at least the lead and drops at least the last byte: a four-byte form leaves
            // one, two or three bytes.
            out += whole.substr(0, 1 + below(static_cast<unsigned>(whole.size()) - 1));
            break;
        }
        case 2: { // overlong form
            const std::uint32_t cp = below(0x800);
            // One or more bytes longer than needed, but never over four: values below 0x80 take
            // two to four bytes, the others three or four.
            appendUtf8(out, cp, naturalLength(cp) + 1 + (cp < 0x80 ? below(3) : below(2)));
            break;
        }
        case 3: // encoded surrogate
            appendUtf8(out, 0xD800 + below(0x800), 3);
            break;
        case 4: // above U+10FFFF
            // The smallest value, 0x110000, comes out as F4 90 80 80, whose lead is still a valid
            // one; only the second byte shows that it is too large.
            appendUtf8(out, 0x110000 + below(0x1EFFFF), 4);
            break;
        case 5: // stray continuation bytes
            for (unsigned i = 0, n = 1 + below(3); i < n; ++i) {
                out += static_cast<char>(0x80 + below(0x40));
            }
            break;
        case 6: // bytes that never occur in UTF-8, and five- or six-byte forms
            if (below(2)) {
                const unsigned char bytes[] = {0xC0, 0xC1, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF};
                out += static_cast<char>(bytes[below(sizeof(bytes))]);
            } else {
                // Five-byte forms, with lead F8 or F9 for this range of values.
                appendUtf8(out, 0x200000 + below(0x1000000), 5);
            }
            break;
        default: // any byte
            out += static_cast<char>(1 + below(255));
            break;
        }
    }

    // Joins up to eleven pieces; none at all gives the empty text, which is a case of its own.
    std::string narrowText() {
        std::string text;
        const unsigned pieces = below(12);
        const unsigned mainKind = below(8);
        for (unsigned i = 0; i < pieces; ++i) {
            // About two thirds of the pieces share one kind, so a text tends to have runs of the
            // same fault, with other kinds mixed in between.
            narrowPiece(text, below(3) == 0 ? below(8) : mainKind);
            if (below(4) == 0) {
                // An ASCII letter cannot continue a sequence, so it ends whatever the piece before
                // it left open.
                text += static_cast<char>('a' + below(26));
            }
        }
        return text;
    }

    // Up to fifteen draws, where a pair adds two units. The result ends with a zero unit, so it is
    // never empty and callers subtract one for the length.
    std::vector<wchar_t> wideText() {
        std::vector<wchar_t> text;
        const unsigned units = below(16);
        for (unsigned i = 0; i < units; ++i) {
            switch (below(6)) {
            case 0:
                // Halves are drawn independently, so a high one may happen to be followed by a low
                // one and form a proper pair.
                text.push_back(static_cast<wchar_t>(0xD800 + below(0x400)));
                break; // high
            case 1:
                text.push_back(static_cast<wchar_t>(0xDC00 + below(0x400)));
                break; // low
            case 2: {  // a proper pair
                const std::uint32_t cp = 0x10000 + below(0x100000);
                // The 20 bits above 0x10000 are split ten and ten: 0x1F600 leaves 0xF600, which
                // gives 0xD83D and 0xDE00.
                text.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
                text.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                break;
            }
            case 3:
                text.push_back(static_cast<wchar_t>(1 + below(0x7F)));
                break;
            // Taken for two of the six draws. The range 0x80 to 0xFFFF is not filtered, so it can
            // yield surrogate halves as well.
            default: {
                std::uint32_t cp = 0x80 + below(0xFF80);
                text.push_back(static_cast<wchar_t>(cp));
                break;
            }
            }
        }
        text.push_back(0);
        return text;
    }

private:
    std::mt19937 m_random;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned element type matters: a negative char would make c >> 4 a negative index into
    // the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// Runs one narrow input through both converters at one buffer size and compares all.
void compareNarrow(const std::string& text, int size) {
    std::vector<wchar_t> expected(static_cast<size_t>(size) + 4, static_cast<wchar_t>(kSentinel));
    std::vector<wchar_t> actual(expected);
    // Size 0 goes with a null buffer and asks for the count only; the buffers must then still hold
    // nothing but sentinels.
    const int platform = static_cast<int>(plinth::platform::utf8ToUtf16(
        text.data(), text.size(), size ? expected.data() : nullptr, static_cast<size_t>(size)));
    const int portable = static_cast<int>(plinth::text::utf8ToUtf16(
        text.data(), text.size(), size ? actual.data() : nullptr, static_cast<size_t>(size)));
    ASSERT_EQ(portable, platform) << "input " << hex(text) << " size " << size;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(static_cast<unsigned>(actual[i]), static_cast<unsigned>(expected[i]))
            << "unit " << i << " input " << hex(text) << " size " << size;
    }
}

void compareWide(const std::vector<wchar_t>& text, int size) {
    // The cast keeps the low byte of the sentinel, 0x5A.
    std::string expected(static_cast<size_t>(size) + 4, static_cast<char>(kSentinel));
    std::string actual(expected);
    // Relies on the text ending with its terminator, as wideText makes it; an empty vector would
    // give -1.
    const int length = static_cast<int>(text.size()) - 1; // without the terminator
    const int platform = static_cast<int>(
        plinth::platform::utf16ToUtf8(text.data(), static_cast<size_t>(length),
                                      size ? &expected[0] : nullptr, static_cast<size_t>(size)));
    const int portable = static_cast<int>(
        plinth::text::utf16ToUtf8(text.data(), static_cast<size_t>(length),
                                  size ? &actual[0] : nullptr, static_cast<size_t>(size)));
    std::string units;
    for (wchar_t unit : text) {
        units += std::to_string(static_cast<unsigned>(unit)) + " ";
    }
    ASSERT_EQ(portable, platform) << "units " << units << " size " << size;
    // Compared as hex so that a failure prints readable bytes, including the four past the size.
    ASSERT_EQ(hex(actual), hex(expected)) << "units " << units << " size " << size;
}

TEST(ConversionDifferential, NarrowToWideAgreesWithPlatform) {
    Generator generator(20261222);
    for (int round = 0; round < 12000; ++round) {
        const std::string text = generator.narrowText();
        const int needed =
            static_cast<int>(plinth::text::utf8ToUtf16(text.data(), text.size(), nullptr, 0));
        compareNarrow(text, 0);
        compareNarrow(text, needed);
        // With a need of 1, one less would be 0, which asks for the count instead of trying a
        // buffer that is too small.
        if (needed > 1) {
            compareNarrow(text, needed - 1); // one unit too small
            compareNarrow(text,
                          1 + static_cast<int>(generator.below(static_cast<unsigned>(needed))));
        }
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(ConversionDifferential, SeamMatchesTheSystemConversionOfALongerText) {
    // The seam splits off a tail that the end of the input cuts short; its result must be
    // what the system conversion gives for the same text when more text follows.
    Generator generator(99);
    for (int round = 0; round < 5000; ++round) {
        const std::string text = generator.narrowText();
        // The letters cannot continue a sequence, so they close any cut-short tail and add exactly
        // one unit each. That is where the 3 in the count check below comes from.
        const std::string longer = text + "zzz";
        std::vector<wchar_t> whole(longer.size() + 1);
        const int wholeCount =
            MultiByteToWideChar(CP_UTF8, 0, longer.data(), static_cast<int>(longer.size()),
                                whole.data(), static_cast<int>(whole.size()));
        // No byte yields more than one unit, so the text's size is room enough; the extra element
        // keeps the buffer from being empty for an empty text.
        std::vector<wchar_t> seam(text.size() + 1);
        const int seamCount = static_cast<int>(
            plinth::platform::utf8ToUtf16(text.data(), text.size(), seam.data(), seam.size()));
        ASSERT_EQ(seamCount + 3, wholeCount) << "input " << hex(text);
        for (int i = 0; i < seamCount; ++i) {
            ASSERT_EQ(static_cast<unsigned>(seam[static_cast<size_t>(i)]),
                      static_cast<unsigned>(whole[static_cast<size_t>(i)]))
                << "unit " << i << " input " << hex(text);
        }
    }
}

TEST(ConversionDifferential, WideToNarrowAgreesWithPlatform) {
    Generator generator(7);
    for (int round = 0; round < 12000; ++round) {
        const std::vector<wchar_t> text = generator.wideText();
        const int length = static_cast<int>(text.size()) - 1;
        // WideCharToMultiByte fails on a length of zero, so the empty text is given its need of 0
        // without the call.
        const int needed = length == 0 ? 0
                                       : WideCharToMultiByte(CP_UTF8, 0, text.data(), length,
                                                             nullptr, 0, nullptr, nullptr);
        compareWide(text, 0);
        compareWide(text, needed);
        if (needed > 1) {
            // A character takes up to three bytes here per unit, or four per pair, so this size
            // and the random one below can end in the middle of a character.
            compareWide(text, needed - 1);
            compareWide(text, 1 + static_cast<int>(generator.below(static_cast<unsigned>(needed))));
        }
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(ConversionDifferential, EveryTwoAndThreeByteInput) {
    // Exhaustive over short inputs: every pair of bytes and every lead with two trail bytes.
    for (unsigned a = 1; a < 256; ++a) {
        for (unsigned b = 1; b < 256; ++b) {
            const std::string pair{static_cast<char>(a), static_cast<char>(b)};
            // Eight units are more than the at most four bytes tried here can produce, so this
            // test covers decoding and not lack of room.
            compareNarrow(pair, 8);
            if (a >= 0xE0 && b >= 0x80 && b < 0xC0) {
                // One byte that cannot continue a sequence, the first and last that can, and the
                // one just after that range.
                for (unsigned c : {0x41u, 0x80u, 0xBFu, 0xC0u}) {
                    compareNarrow(pair + static_cast<char>(c), 8);
                    if (a >= 0xF0) {
                        compareNarrow(pair + static_cast<char>(c) + '\x80', 8);
                    }
                }
            }
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Texts of every length up to a few blocks, from every alignment, one element type at a time;
// each text's terminator is also put at the very end of a page followed by one that cannot be
// read. Elements are any non-zero value, also those with a zero byte.
template <class Unit> void expectLengthsAsTheRuntime() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    // Two adjacent pages, of which the second is made inaccessible below, so that reading even one
    // byte past the first faults.
    auto* pages = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &previous));
    const auto runtimeLength = [](const Unit* text) {
        if constexpr (sizeof(Unit) == 1) {
            return std::strlen(text);
        } else {
            return std::wcslen(text);
        }
    };
    Generator generator(31);
    constexpr std::size_t kLongest = 300;
    // One past the last readable element; it is used only for pointer arithmetic and never read.
    auto* pageEnd = reinterpret_cast<Unit*>(pages + page);
    for (std::size_t length = 0; length <= kLongest; ++length) {
        // Starts at every element within the first 64 bytes: 64 positions for char, half as many
        // for a two-byte unit.
        for (std::size_t start = 0; start < 64 / sizeof(Unit); ++start) {
            Unit* text = reinterpret_cast<Unit*>(pages) + start;
            for (std::size_t k = 0; k < length; ++k) {
                const unsigned value = generator.below(sizeof(Unit) == 1 ? 255 : 0xFFFF) + 1;
                // For wide units, every seventh element gets a zero low byte but stays non-zero
                // (0x0100 to 0xFF00), so a search that takes a single zero byte for the terminator
                // would stop too early.
                text[k] = static_cast<Unit>(k % 7 == 3 && sizeof(Unit) > 1 ? (value % 255 + 1) << 8
                                                                           : value);
            }
            text[length] = 0;
            ASSERT_EQ(plinth::platform::textLength(text, SIZE_MAX), runtimeLength(text))
                << "length " << length << " from element " << start;
            // A limit short of the text, at it, and past it.
            const std::size_t limit = generator.below(static_cast<unsigned>(length) + 2);
            // The smaller of limit and length is expected: for a text of 5, limit 3 gives 3, while
            // 5 and 6 both give 5.
            ASSERT_EQ(plinth::platform::textLength(text, limit), limit < length ? limit : length)
                << "length " << length << " limit " << limit << " from element " << start;
            // Puts the terminator in the last readable element, so a length of 0 leaves just that
            // one element before the barrier.
            Unit* atEnd = pageEnd - length - 1;
            std::memmove(atEnd, text, (length + 1) * sizeof(Unit));
            ASSERT_EQ(plinth::platform::textLength(atEnd, SIZE_MAX), length) << "at the page end";
            ASSERT_EQ(plinth::platform::textLength(atEnd, length), length) << "at the page end";
        }
    }
    // MEM_RELEASE requires a size of 0 and the base address from VirtualAlloc, and frees both
    // pages together.
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(ConversionDifferential, TextLengthAsTheRuntimesAtEveryAlignmentAndPageEnd) {
    expectLengthsAsTheRuntime<char>();
    expectLengthsAsTheRuntime<wchar_t>();
}

} // namespace
