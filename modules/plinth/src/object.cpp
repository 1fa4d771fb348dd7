// Object model and library entry: the objects of static storage duration, the two text
// conversion exports and the portable UTF-8 / UTF-16 converter behind them on Linux.
#include "plinth/object.h"

#include "platform/platform.h"
#include "text.h"

#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------------------
// Objects of static storage duration. They are built at load in the order below and
// destroyed at unload in reverse, so the logger lets go of the file output before the file
// output writes its last banner, and the crash handler goes last.
//   1. the crash handler reference
//   2. the console log output
//   3. the file log output
//   4. the logger
// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------
// Conversion exports
// ---------------------------------------------------------------------------------------

PLINTH_EXTERN_C int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size) {
    return plinth::platform::convertMultibyteToUnicode(text, buffer, size);
}

PLINTH_EXTERN_C int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size) {
    return plinth::platform::convertUnicodeToMultibyte(text, buffer, size);
}

// ---------------------------------------------------------------------------------------
// Portable converter
// ---------------------------------------------------------------------------------------

namespace plinth::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at text[0 .. length) (length >= 1, text[0] >= 0x80). Returns the code
// point, or kReplacement for a malformed sequence, and the bytes it consumed in `used`.
// The second byte's range depends on the lead byte, which rules out overlong forms,
// encoded surrogates and code points above U+10FFFF at the earliest byte.
inline char32_t decodeSequence(const unsigned char* text, std::size_t length, std::size_t& used) {
    const unsigned lead = text[0];
    std::size_t trail;
    unsigned low = 0x80, high = 0xBF;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        used = 1;
        return kReplacement;
    }
    std::size_t i = 1;
    for (; i <= trail; ++i) {
        if (i >= length) {
            break;
        }
        const unsigned byte = text[i];
        if (byte < low || byte > high) {
            break;
        }
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (byte & 0x3F);
    }
    used = i;
    return i > trail ? value : kReplacement;
}

// Reads one code point from wide text; advances `i`.
inline char32_t decodeWide(const wchar_t* text, std::size_t length, std::size_t& i) {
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

} // namespace

std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const bool counting = capacity == 0;
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < length) {
        // ASCII runs: one unit per byte.
        if (in[i] < 0x80) {
            std::size_t run = i;
            while (run < length && in[run] < 0x80) {
                ++run;
            }
            const std::size_t count = run - i;
            if (!counting) {
                const std::size_t room = capacity - written;
                const std::size_t copy = count < room ? count : room;
                for (std::size_t k = 0; k < copy; ++k) {
                    buffer[written + k] = static_cast<wchar_t>(in[i + k]);
                }
                if (copy < count) {
                    return 0;
                }
            }
            written += count;
            i = run;
            continue;
        }
        std::size_t used = 0;
        const char32_t value = decodeSequence(in + i, length - i, used);
        i += used;
        const std::size_t units = value >= 0x10000 ? 2 : 1;
        if (!counting) {
            if (capacity - written < units) {
                if (units == 2 && capacity - written == 1) {
                    buffer[written] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
                }
                return 0;
            }
            if (units == 2) {
                buffer[written] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
                buffer[written + 1] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
            } else {
                buffer[written] = static_cast<wchar_t>(value);
            }
        }
        written += units;
    }
    return written;
}

std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept {
    const bool counting = capacity == 0;
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < length) {
        if (static_cast<std::uint32_t>(text[i]) < 0x80) {
            if (!counting) {
                if (written == capacity) {
                    return 0;
                }
                buffer[written] = static_cast<char>(text[i]);
            }
            ++written;
            ++i;
            continue;
        }
        const char32_t value = decodeWide(text, length, i);
        unsigned char bytes[4];
        std::size_t count;
        if (value < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
            count = 2;
        } else if (value < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
            count = 4;
        }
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

std::size_t wideLength(const wchar_t* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

int convertMultibyteToUnicodePortable(const char* text, wchar_t* buffer, int size) noexcept {
    if (text == nullptr || size < 0 || (size > 0 && buffer == nullptr)) {
        return 0;
    }
    const std::size_t result =
        utf8ToUtf16(text, std::strlen(text) + 1, buffer, static_cast<std::size_t>(size));
    return result > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(result);
}

int convertUnicodeToMultibytePortable(const wchar_t* text, char* buffer, int size) noexcept {
    if (text == nullptr || size < 0 || (size > 0 && buffer == nullptr)) {
        return 0;
    }
    const std::size_t result =
        utf16ToUtf8(text, wideLength(text) + 1, buffer, static_cast<std::size_t>(size));
    return result > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(result);
}

} // namespace plinth::text
