// A reference UTF-8 <-> UTF-16 conversion written apart from the library's converter: the
// fuzz targets check the library against it, the benchmarks build their texts with it. It
// follows the rules of the Windows conversion (code page 65001, no flags) that the library
// keeps:
// - a byte that cannot lead a sequence (80..BF, C0, C1, F5..FF) is one malformed sequence;
// - a lead takes any continuation byte (80..BF) as its first trail; when that pair cannot
//   begin a valid form (E0 below A0: overlong, ED from A0: a surrogate, F0 below 90:
//   overlong, F4 from 90: above U+10FFFF) the two bytes are one malformed sequence;
// - otherwise the lead and its continuation bytes up to the first byte that is not one (the
//   end of the input counts as such a byte) are one malformed sequence when short.
// Each malformed sequence becomes U+FFFD. UTF-16 to UTF-8: an unpaired surrogate becomes
// U+FFFD; a wchar_t element above 0xFFFF (32-bit wchar_t) is that code point when it is a
// scalar value, else U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace reference {

constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool isContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

inline void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        out += static_cast<char16_t>(0xD7C0 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// `length` bytes of UTF-8 as UTF-16 units.
inline std::u16string utf8ToUtf16(const std::uint8_t* text, std::size_t length) {
    std::u16string out;
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t lead = text[i];
        int total; // bytes of the whole form
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            total = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            total = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            total = 4;
        } else {
            appendUtf16(out, kReplacementCharacter);
            ++i;
            continue;
        }
        if (i + 1 >= length || !isContinuation(text[i + 1])) {
            appendUtf16(out, kReplacementCharacter);
            ++i;
            continue;
        }
        const std::uint8_t first = text[i + 1];
        const bool badPair = (lead == 0xE0 && first < 0xA0) || (lead == 0xED && first >= 0xA0) ||
                             (lead == 0xF0 && first < 0x90) || (lead == 0xF4 && first >= 0x90);
        if (badPair) {
            appendUtf16(out, kReplacementCharacter);
            i += 2;
            continue;
        }
        int have = 2;
        while (have < total && i + have < length && isContinuation(text[i + have])) {
            ++have;
        }
        if (have < total) {
            appendUtf16(out, kReplacementCharacter);
            i += have;
            continue;
        }
        char32_t cp = lead & (0x7F >> total);
        for (int k = 1; k < total; ++k) {
            cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        appendUtf16(out, cp);
        i += total;
    }
    return out;
}

// `length` UTF-16 elements (wchar_t or char16_t) as UTF-8 bytes.
template <class Unit> std::string utf16ToUtf8(const Unit* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length &&
            static_cast<std::uint32_t>(text[i + 1]) >= 0xDC00 &&
            static_cast<std::uint32_t>(text[i + 1]) <= 0xDFFF) {
            cp = 0x10000 + ((unit - 0xD800) << 10) +
                 (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
            cp = kReplacementCharacter;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// wchar_t elements as UTF-16 units: an element above 0xFFFF (32-bit wchar_t) becomes a pair
// when it is a code point, else U+FFFD.
template <class Unit> std::u16string asUtf16Units(const Unit* text, std::size_t length) {
    std::u16string out;
    for (std::size_t i = 0; i < length; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        appendUtf16(out, unit <= 0x10FFFF ? unit : kReplacementCharacter);
    }
    return out;
}

} // namespace reference
