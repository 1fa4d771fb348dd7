// One code point at a time by the Windows conversion's rules: the careful decoder's steps
// (text.cpp), which the vector paths (text_vector.cpp) take as well for any sequence their
// own steps leave.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plinth::text {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at text[0 .. length) (length >= 1, text[0] >= 0x80). Returns the code
// point, or kReplacement for a malformed sequence, and the bytes it consumed in `used`.
// These are the Windows conversion's rules for a malformed sequence:
// - a byte that cannot lead a sequence (a continuation byte, C0, C1, F5..FF) is one;
// - otherwise the lead and every valid continuation byte up to the first byte that is not a
//   continuation byte, or that makes the value overlong, a surrogate or too large, are one;
//   the too-large check stops before the byte that revealed it, the others after it. The end
//   of the input counts as a byte that is not a continuation byte, so the text after a
//   sequence cut short is kept (Wine's conversion drops it when the input ends within the
//   announced length; the differential test steps around that).
inline char32_t decodeUtf8Sequence(const unsigned char* text, std::size_t length,
                                   std::size_t& used) {
    const unsigned lead = text[0];
    std::size_t trail;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        value = lead & 0x07;
    } else {
        used = 1;
        return kReplacement;
    }
    used = 1;
    unsigned byte;
    if (trail == 3) {
        if (used >= length || (byte = text[used] ^ 0x80u) >= 0x40) {
            return kReplacement;
        }
        value = (value << 6) | byte;
        ++used;
        if (value < 0x10) { // overlong four-byte form
            return kReplacement;
        }
    }
    if (trail >= 2) {
        if (used >= length || (byte = text[used] ^ 0x80u) >= 0x40) {
            return kReplacement;
        }
        value = (value << 6) | byte;
        if (value >= (0x110000 >> 6)) { // above U+10FFFF
            return kReplacement;
        }
        ++used;
        if (value < (0x800 >> 6)) { // overlong three-byte form
            return kReplacement;
        }
        if (value >= (0xD800 >> 6) && value <= (0xDFFF >> 6)) { // encoded surrogate
            return kReplacement;
        }
    }
    if (used >= length || (byte = text[used] ^ 0x80u) >= 0x40) {
        return kReplacement;
    }
    value = (value << 6) | byte;
    ++used;
    return value < 0x80 ? kReplacement : value;
}

// Reads one code point from UTF-16 text; advances `i`.
inline char32_t decodeUtf16(const wchar_t* text, std::size_t length, std::size_t& i) {
    const auto unit = static_cast<std::uint32_t>(text[i++]);
    if (unit < 0xD800) {
        return unit;
    }
    if (unit <= 0xDBFF) {
        if (i < length) {
            const auto next = static_cast<std::uint32_t>(text[i]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                ++i;
                return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            }
        }
        return kReplacement;
    }
    if (unit <= 0xDFFF) {
        return kReplacement;
    }
    // Elements above 0xFFFF only exist where wchar_t is 32 bits wide.
    return unit <= 0x10FFFF ? unit : kReplacement;
}

// One code point as UTF-16 at `out`; the caller has made room for two units.
inline std::size_t putUtf16(wchar_t* out, char32_t value) {
    if (value < 0x10000) {
        out[0] = static_cast<wchar_t>(value);
        return 1;
    }
    out[0] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    return 2;
}

// One code point as UTF-8 at `out`; returns the byte count (1 to 4). Writes only when
// `out` is not null.
inline std::size_t putUtf8(unsigned char* out, char32_t value) {
    if (value < 0x80) {
        if (out) {
            out[0] = static_cast<unsigned char>(value);
        }
        return 1;
    }
    if (value < 0x800) {
        if (out) {
            out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        }
        return 2;
    }
    if (value < 0x10000) {
        if (out) {
            out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        }
        return 3;
    }
    if (out) {
        out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    }
    return 4;
}

} // namespace plinth::text
