// The portable UTF-8 <-> UTF-16 converter (see text.h): a careful decoder that follows the
// Windows conversion's rules for malformed input (text_sequence.h), with fast paths for runs
// of well-formed text (16-byte ASCII blocks, SSE2 steps for three-byte sequences, AVX2 steps
// where the processor has them: text_vector.h) that produce exactly the careful decoder's
// result.
#include "text.h"
#include "text_sequence.h"
#include "text_stretches.h"
#include "text_vector.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace plinth::text {
namespace {

// The fast part of utf8ToUtf16: whole blocks of ASCII and well-formed sequences while the
// input holds a block more and the buffer has a block of room (or nothing is written), so
// no step needs a bounds check of its own. Malformed sequences go through decodeUtf8Sequence.
// Advances `i` and `written`; the caller converts the rest with every check.
template <bool kCounting>
void utf8ToUtf16Fast(const unsigned char* in, std::size_t length, wchar_t* buffer,
                     std::size_t capacity, std::size_t& consumed, std::size_t& produced) {
    if (length - consumed < kBlock || (!kCounting && capacity - produced < kBlock)) {
        return;
    }
    // One step per run of ASCII or per sequence, through pointers. Each step reads at most
    // kBlock bytes and writes at most kBlock units, so checking the end of the input and
    // the room once a step is enough.
    const unsigned char* from = in + consumed;
    const unsigned char* const last = in + length - kBlock;
    wchar_t scratch[kBlock];
    wchar_t* out = kCounting ? scratch : buffer + produced;
    wchar_t* const outLast = kCounting ? scratch : buffer + capacity - kBlock;
    std::size_t counted = 0; // units, when counting only
    const auto emitted = [&](std::size_t units) {
        if (kCounting) {
            counted += units;
        } else {
            out += units;
        }
    };
    // Far enough from the end, a run of ASCII shorter than a block is converted as a whole
    // block all the same: the units past the run are written over by what follows, as at
    // least 3 * kBlock bytes follow (a unit for every three bytes or fewer), and as the
    // room allows every unit up to the block's end (a pair cut short by the room still
    // writes its first unit).
    const unsigned char* const lastWhole =
        length - consumed >= 4 * kBlock ? in + length - 4 * kBlock : nullptr;
    while (from <= last && (kCounting || out <= outLast)) {
        const unsigned lead = *from;
        if (lead < 0x80) {
            const std::size_t ascii = asciiPrefix(from);
            if (!kCounting) {
                if (ascii == kBlock || from <= lastWhole) {
                    asciiToUtf16(from, out);
                } else {
                    asciiPrefixToUtf16(from, out, ascii);
                }
            }
            from += ascii;
            emitted(ascii);
            continue;
        }
        if (lead < 0xE0) {
            const unsigned b1 = from[1] ^ 0x80u;
            if (lead >= 0xC2 && b1 < 0x40) {
                out[0] = static_cast<wchar_t>(((lead & 0x1F) << 6) | b1);
                from += 2;
                emitted(1);
                continue;
            }
        } else if (lead < 0xF0) {
#if defined(__SSE2__)
            if constexpr (sizeof(wchar_t) == 4) {
                if ((from[3] & 0xF0) == 0xE0 && decodeFourThreeByte(from, out)) {
                    from += 12;
                    emitted(4);
                    continue;
                }
            }
#endif
            const unsigned b1 = from[1] ^ 0x80u;
            const unsigned b2 = from[2] ^ 0x80u;
            const unsigned value = ((lead & 0x0F) << 12) | (b1 << 6) | b2;
            if ((b1 | b2) < 0x40 && value >= 0x800 && (value & 0xF800) != 0xD800) {
                out[0] = static_cast<wchar_t>(value);
                from += 3;
                emitted(1);
                continue;
            }
        } else if (lead < 0xF5) {
            const unsigned b1 = from[1] ^ 0x80u;
            const unsigned b2 = from[2] ^ 0x80u;
            const unsigned b3 = from[3] ^ 0x80u;
            const unsigned value = ((lead & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
            if ((b1 | b2 | b3) < 0x40 && value >= 0x10000 && value <= 0x10FFFF) {
                out[0] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
                out[1] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
                from += 4;
                emitted(2);
                continue;
            }
        }
        std::size_t used = 0;
        const char32_t value =
            decodeUtf8Sequence(from, length - static_cast<std::size_t>(from - in), used);
        from += used;
        emitted(putUtf16(out, value));
    }
    consumed = static_cast<std::size_t>(from - in);
    produced = kCounting ? produced + counted : static_cast<std::size_t>(out - buffer);
}

// The fast part of utf16ToUtf8, as for utf8ToUtf16Fast: at most four bytes per element
// (a pair gives four bytes for two), so a block of input needs four blocks of room.
template <bool kCounting>
void utf16ToUtf8Fast(const wchar_t* text, std::size_t length, unsigned char* buffer,
                     std::size_t capacity, std::size_t& consumed, std::size_t& produced) {
    // Locals, so that stores of bytes cannot be taken to change them.
    std::size_t i = consumed;
    std::size_t written = produced;
    while (length - i >= kBlock && (kCounting || capacity - written >= 4 * kBlock)) {
        if (utf16AllAscii(text + i)) {
            if (!kCounting) {
                asciiToUtf8(text + i, buffer + written);
            }
            i += kBlock;
            written += kBlock;
            continue;
        }
        if (kCounting) {
            for (const std::size_t end = i + kBlock; i < end;) {
                const auto unit = static_cast<std::uint32_t>(text[i]);
                if (unit < 0xD800 || (unit >= 0xE000 && unit <= 0xFFFF)) {
                    written += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
                    i += 1;
                } else {
                    written += putUtf8(nullptr, decodeUtf16(text, length, i));
                }
            }
            continue;
        }
        // Pointers rather than offsets: one increment per unit and per byte.
        const wchar_t* from = text + i;
        const wchar_t* const end = from + kBlock;
        unsigned char* out = buffer + written;
        do {
            const auto unit = static_cast<std::uint32_t>(*from);
            if (unit < 0x80) {
                *out++ = static_cast<unsigned char>(unit);
                ++from;
            } else if (unit < 0x800) {
                out[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
                out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                out += 2;
                ++from;
            } else if (unit < 0xD800 || (unit >= 0xE000 && unit <= 0xFFFF)) {
                out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
                out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
                out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                out += 3;
                ++from;
            } else {
                // Pairs, unpaired surrogates and, where wchar_t is wider, other elements.
                std::size_t at = static_cast<std::size_t>(from - text);
                out += putUtf8(out, decodeUtf16(text, length, at));
                from = text + at;
            }
        } while (from < end);
        i = static_cast<std::size_t>(from - text);
        written = static_cast<std::size_t>(out - buffer);
    }
    consumed = i;
    produced = written;
}

// The rest of utf8ToUtf16 after the fast part, every step checked against the end of the
// input and the room left.
std::size_t utf8ToUtf16Rest(const unsigned char* in, std::size_t length, wchar_t* buffer,
                            std::size_t capacity, std::size_t i, std::size_t written) {
    const bool counting = capacity == 0;
    while (i < length) {
        if (in[i] < 0x80) {
            if (!counting) {
                if (written == capacity) {
                    return 0;
                }
                buffer[written] = static_cast<wchar_t>(in[i]);
            }
            ++written;
            ++i;
            continue;
        }
        std::size_t used = 0;
        const char32_t value = decodeUtf8Sequence(in + i, length - i, used);
        i += used;
        const std::size_t units = value >= 0x10000 ? 2 : 1;
        if (!counting) {
            if (capacity - written < units) {
                if (units == 2 && capacity - written == 1) {
                    buffer[written] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
                }
                return 0;
            }
            putUtf16(buffer + written, value);
        }
        written += units;
    }
    return written;
}

std::size_t measureWide(const wchar_t* text, std::size_t limit) noexcept {
    return wcsnlen(text, limit);
}

std::size_t utf16ToUtf8Rest(const wchar_t* text, std::size_t length, unsigned char* buffer,
                            std::size_t capacity, std::size_t i, std::size_t written) {
    const bool counting = capacity == 0;
    while (i < length) {
        const char32_t value = decodeUtf16(text, length, i);
        unsigned char bytes[4];
        const std::size_t count = putUtf8(bytes, value);
        if (!counting) {
            if (capacity - written < count) {
                return 0;
            }
            std::memcpy(buffer + written, bytes, count);
        }
        written += count;
    }
    return written;
}

} // namespace

std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    std::size_t written = 0;
    if (capacity == 0) {
        utf8ToUtf16Fast<true>(in, length, nullptr, 0, i, written);
    } else {
#if defined(PLINTH_TEXT_AVX2)
        if constexpr (sizeof(wchar_t) == 4) {
            if (hasAvx2()) {
                utf8ToUtf16Avx2(in, length, buffer, capacity, i, written);
            }
        }
#endif
        utf8ToUtf16Fast<false>(in, length, buffer, capacity, i, written);
    }
    return utf8ToUtf16Rest(in, length, buffer, capacity, i, written);
}

std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept {
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    std::size_t i = 0;
    std::size_t written = 0;
    if (capacity == 0) {
        utf16ToUtf8Fast<true>(text, length, nullptr, 0, i, written);
    } else {
#if defined(PLINTH_TEXT_AVX2)
        if (sizeof(wchar_t) == 4 && hasAvx2()) {
            utf16ToUtf8Avx2(text, length, out, capacity, i, written);
        }
#endif
        utf16ToUtf8Fast<false>(text, length, out, capacity, i, written);
    }
    return utf16ToUtf8Rest(text, length, out, capacity, i, written);
}

std::size_t utf16ToUtf8Terminated(const wchar_t* text, char* buffer,
                                  std::size_t capacity) noexcept {
#if defined(PLINTH_TEXT_AVX2)
    if (capacity != 0 && hasAvx2() &&
        reinterpret_cast<std::uintptr_t>(text) % alignof(wchar_t) == 0) {
        auto* out = reinterpret_cast<unsigned char*>(buffer);
        std::size_t i = 0;
        std::size_t written = 0;
        std::size_t length = utf16ToUtf8Avx2Terminated(text, out, capacity, i, written);
        if (length == SIZE_MAX && i != 0) {
            // Stopped for room: each element takes a byte at least, so the room left and one
            // element more are as far as the result can tell from the whole text (the same
            // units written up to where it no longer fits).
            length = i + wcsnlen(text + i, capacity - written + 1);
        }
        if (length != SIZE_MAX) {
            utf16ToUtf8Fast<false>(text, length, out, capacity, i, written);
            return utf16ToUtf8Rest(text, length, out, capacity, i, written);
        }
    }
#endif
    return convertStretches(text, buffer, capacity, measureWide, utf16ToUtf8);
}

} // namespace plinth::text
