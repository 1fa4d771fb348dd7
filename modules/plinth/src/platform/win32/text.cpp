// Windows: the system's code-page conversion, code page 65001, no flags.
#include "platform/platform.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plinth::platform {

namespace {

// One call of the system conversion. Decoding never yields a lone high surrogate: one at the
// end is half of a pair that did not fit, which the conversion may report as written.
std::size_t convertWhole(const char* text, std::size_t length, wchar_t* buffer,
                         std::size_t capacity) noexcept {
    const int room = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length),
                                          room ? buffer : nullptr, room);
    if (count <= 0) {
        return 0;
    }
    if (room && buffer[count - 1] >= 0xD800 && buffer[count - 1] <= 0xDBFF) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

// The bytes of the sequence that a lead byte announces; 0 for a byte that leads none.
std::size_t announcedLength(unsigned char byte) noexcept {
    return byte >= 0xC2 && byte <= 0xDF   ? 2
           : byte >= 0xE0 && byte <= 0xEF ? 3
           : byte >= 0xF0 && byte <= 0xF4 ? 4
                                          : 0;
}

bool isContinuation(unsigned char byte) noexcept {
    return byte >= 0x80 && byte <= 0xBF;
}

constexpr std::size_t kPieceBytes = 60;
constexpr std::size_t kPadding = 3;

// Converts text[0 .. length) in pieces, each followed by zero bytes that end its last
// sequence as a byte that is not a continuation byte would. Pieces end before a byte that is
// not a continuation byte (no sequence runs across), or inside a long run of continuation
// bytes, each of which stands alone.
std::size_t convertPadded(const char* text, std::size_t length, wchar_t* buffer,
                          std::size_t capacity) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    std::size_t start = 0;
    while (start < length) {
        std::size_t end = length - start <= kPieceBytes ? length : start + kPieceBytes;
        if (end < length) {
            std::size_t split = end;
            while (split > start + 4 && isContinuation(bytes[split])) {
                --split;
            }
            if (!isContinuation(bytes[split])) {
                end = split;
            }
        }
        char piece[kPieceBytes + kPadding] = {};
        for (std::size_t k = start; k < end; ++k) {
            piece[k - start] = text[k];
        }
        wchar_t units[kPieceBytes + kPadding];
        const std::size_t count =
            convertWhole(piece, end - start + kPadding, units, kPieceBytes + kPadding) - kPadding;
        if (capacity != 0) {
            const std::size_t room = capacity - written;
            for (std::size_t k = 0; k < count && k < room; ++k) {
                buffer[written + k] = units[k];
            }
            if (count > room) {
                return 0;
            }
        }
        written += count;
        start = end;
    }
    return written;
}

#if defined(__SSE2__)
// The offset of the first zero element at or after `text` (an element of Unit, aligned to it),
// or `limit` when the first `limit` elements hold none. Loads aligned 16-byte blocks, four a
// round within one 64-byte line once there, and none past the block that holds
// text[limit]: an element that is there, since every element before it is text.
template <class Unit> std::size_t scanLength(const Unit* text, std::size_t limit) noexcept {
    const auto equalZero = [](__m128i block) {
        const __m128i zero = _mm_setzero_si128();
        return sizeof(Unit) == 1 ? _mm_cmpeq_epi8(block, zero) : _mm_cmpeq_epi16(block, zero);
    };
    const auto zeroBytes = [&](const __m128i* block) {
        return static_cast<unsigned>(_mm_movemask_epi8(equalZero(_mm_load_si128(block))));
    };
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    const std::size_t addressable = (SIZE_MAX - address) / sizeof(Unit);
    limit = limit < addressable ? limit : addressable;
    const auto found = [&](const __m128i* block, unsigned mask) {
        const auto* at = reinterpret_cast<const char*>(block) + __builtin_ctz(mask);
        const std::size_t offset =
            static_cast<std::size_t>(at - reinterpret_cast<const char*>(text)) / sizeof(Unit);
        return offset < limit ? offset : limit;
    };
    const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
    const auto* last =
        reinterpret_cast<const __m128i*>((address + limit * sizeof(Unit)) & ~std::uintptr_t{15});
    if (const unsigned mask = zeroBytes(block) >> (address & 15)) {
        const std::size_t offset = static_cast<std::size_t>(__builtin_ctz(mask)) / sizeof(Unit);
        return offset < limit ? offset : limit;
    }
    for (++block; block <= last && (reinterpret_cast<std::uintptr_t>(block) & 63) != 0; ++block) {
        if (const unsigned mask = zeroBytes(block)) {
            return found(block, mask);
        }
    }
    for (; block + 3 <= last; block += 4) {
        const __m128i any = _mm_or_si128(
            _mm_or_si128(equalZero(_mm_load_si128(block)), equalZero(_mm_load_si128(block + 1))),
            _mm_or_si128(equalZero(_mm_load_si128(block + 2)),
                         equalZero(_mm_load_si128(block + 3))));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
    }
    for (; block <= last; ++block) {
        if (const unsigned mask = zeroBytes(block)) {
            return found(block, mask);
        }
    }
    return limit;
}
#endif

template <class Unit> std::size_t countLength(const Unit* text, std::size_t limit) noexcept {
    std::size_t length = 0;
    while (length < limit && text[length] != 0) {
        ++length;
    }
    return length;
}

} // namespace

// The C runtime's measuring is a byte loop (msvcrt's, and Wine's): the blocks scan instead.
std::size_t textLength(const char* text, std::size_t limit) noexcept {
#if defined(__SSE2__)
    return scanLength(text, limit);
#else
    return countLength(text, limit);
#endif
}

std::size_t textLength(const wchar_t* text, std::size_t limit) noexcept {
#if defined(__SSE2__)
    if (reinterpret_cast<std::uintptr_t>(text) % sizeof(wchar_t) == 0) {
        return scanLength(text, limit);
    }
#endif
    return countLength(text, limit);
}

// A sequence cut short by the end of the input takes the rest of the input with it in the
// system conversion ("caf\xE9s" would lose its "s"). So the end of the text from the first
// lead byte whose sequence would run past the end (of the text, or of what is left before
// such a lead) is converted in padded pieces; the rest goes through the system conversion
// as it is.
std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept {
    if (length == 0 || length > INT_MAX) {
        return 0;
    }
    std::size_t cut = length;
    for (bool moved = true; moved && cut > 0;) {
        moved = false;
        for (std::size_t back = cut < 3 ? cut : 3; back >= 1; --back) {
            if (announcedLength(static_cast<unsigned char>(text[cut - back])) > back) {
                cut -= back;
                moved = true;
                break;
            }
        }
    }
    if (cut == length) {
        return convertWhole(text, length, buffer, capacity);
    }
    const std::size_t head = cut ? convertWhole(text, cut, buffer, capacity) : 0;
    if ((cut && head == 0) || (capacity != 0 && head == capacity)) {
        return 0; // the head did not fit, or left no room for the tail
    }
    const std::size_t tail =
        convertPadded(text + cut, length - cut, capacity ? buffer + head : nullptr,
                      capacity ? capacity - head : 0);
    if (capacity != 0 && tail == 0) {
        return 0;
    }
    return head + tail;
}

std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept {
    if (length == 0 || length > INT_MAX) {
        return 0;
    }
    const int room = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int count = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                                          room ? buffer : nullptr, room, nullptr, nullptr);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// The system's conversion does enough work per element to hide the measuring's trip to
// memory, so pieces would only add calls (measured under Wine): the whole text at once.
std::size_t utf8ToUtf16Terminated(const char* text, wchar_t* buffer,
                                  std::size_t capacity) noexcept {
    const std::size_t length = textLength(text, SIZE_MAX);
    return length != 0 ? utf8ToUtf16(text, length, buffer, capacity) : 0;
}

std::size_t utf16ToUtf8Terminated(const wchar_t* text, char* buffer,
                                  std::size_t capacity) noexcept {
    const std::size_t length = textLength(text, SIZE_MAX);
    return length != 0 ? utf16ToUtf8(text, length, buffer, capacity) : 0;
}

} // namespace plinth::platform
