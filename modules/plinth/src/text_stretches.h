// Converting a zero-terminated text by measuring and converting a stretch at a time, so the
// converter reads text that measuring has just brought into the cache. Used where the
// converter takes a length only: the UTF-8 side of the exports on Linux, and the UTF-16 side
// where the one-pass converter does not apply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plinth::text {

// Where a long text may be cut into stretches: `cut` or a little before it, at a place no
// sequence runs across; 0 when there is none near `cut`. `at[cut]` is text, not the end.
inline std::size_t stretchEnd(const char* at, std::size_t cut) noexcept {
    // Before a byte that continues no sequence. A sequence spans at most four bytes, so when
    // at[cut - 3 .. cut] all continue, at[cut] continues no sequence that at[cut - 1] is in.
    for (std::size_t back = 0; back < 4; ++back) {
        if ((static_cast<unsigned char>(at[cut - back]) & 0xC0) != 0x80) {
            return cut - back;
        }
    }
    return cut;
}

inline std::size_t stretchEnd(const wchar_t* at, std::size_t cut) noexcept {
    // Not after a high surrogate, which may pair with the unit that follows.
    for (; cut > 0; --cut) {
        const auto unit = static_cast<std::uint32_t>(at[cut - 1]);
        if (unit < 0xD800 || unit > 0xDBFF) {
            return cut;
        }
    }
    return 0;
}

// Converts the zero-terminated `text`, its terminator left out, with `convert` over
// stretches that `measure` (the length of a text, or its limit when no zero comes first)
// finds. Results as `convert` over the whole text: with capacity 0 the count needed;
// otherwise the count written, or 0 when the result does not fit; 0 for an empty text.
template <class From, class To>
std::size_t convertStretches(const From* text, To* buffer, std::size_t capacity,
                             std::size_t (*measure)(const From*, std::size_t) noexcept,
                             std::size_t (*convert)(const From*, std::size_t, To*,
                                                    std::size_t) noexcept) {
    constexpr std::size_t kStretch = 16384 / sizeof(From);
    std::size_t written = 0;
    for (const From* at = text;;) {
        std::size_t length = measure(at, kStretch);
        if (length == 0) {
            return written;
        }
        bool last = length < kStretch || at[length] == 0;
        if (!last) {
            const std::size_t end = stretchEnd(at, length);
            if (end != 0) {
                length = end;
            } else {
                length += measure(at + length, SIZE_MAX);
                last = true;
            }
        }
        std::size_t converted = 0;
        if (capacity == 0) {
            converted = convert(at, length, nullptr, 0);
        } else if (written < capacity) {
            converted = convert(at, length, buffer + written, capacity - written);
        }
        if (converted == 0) {
            return 0;
        }
        written += converted;
        at += length;
        if (last) {
            return written;
        }
    }
}

} // namespace plinth::text
