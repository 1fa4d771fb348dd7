// Object model and library entry: the objects of static storage duration, the two text
// conversion exports and the portable UTF-8 / UTF-16 converter behind them on Linux.
#include "plinth/object.h"

#include "crashdump_impl.h"
#include "logging_impl.h"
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

// 1. Empty until the first successful createCrashHandler; its release at unload uninstalls
// the handler once the host holds no reference either.
CPtr<Plinth::ICrashHandler> g_crashHandlerReference;

// 2. to 4. The process-wide logging objects, published by their factories on first use.
CStaticInstance<CLogStd> g_logStdInstance;
CStaticInstance<CLogFile> g_logFileInstance;
CStaticInstance<CLogger> g_loggerInstance;

// ---------------------------------------------------------------------------------------
// Conversion exports
// ---------------------------------------------------------------------------------------

namespace {

// The export semantics over one direction of the converter: the terminator is converted on
// its own, after the text, so a sequence cut short by the end of the text never takes the
// terminator with it and the result is always terminated.
template <class From, class To>
int convertTerminated(const From* text, std::size_t length, To* buffer, int size,
                      std::size_t (*convert)(const From*, std::size_t, To*, std::size_t) noexcept) {
    if (size == 0) {
        const std::size_t needed = length ? convert(text, length, nullptr, 0) : 0;
        return needed < INT_MAX ? static_cast<int>(needed + 1) : 0;
    }
    if (buffer == nullptr) {
        return 0;
    }
    std::size_t written = 0;
    if (length > 0) {
        written = size > 1 ? convert(text, length, buffer, static_cast<std::size_t>(size) - 1) : 0;
        if (written == 0) {
            return 0;
        }
    }
    buffer[written] = 0;
    return static_cast<int>(written + 1);
}

} // namespace

PLINTH_EXTERN_C int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size) {
    if (text == nullptr || size < 0) {
        return 0;
    }
    return convertTerminated(text, std::strlen(text), buffer, size, plinth::platform::utf8ToUtf16);
}

PLINTH_EXTERN_C int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size) {
    if (text == nullptr || size < 0) {
        return 0;
    }
    return convertTerminated(text, plinth::text::wideLength(text), buffer, size,
                             plinth::platform::utf16ToUtf8);
}

// ---------------------------------------------------------------------------------------
// Portable converter
// ---------------------------------------------------------------------------------------

namespace plinth::text {
namespace {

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
inline char32_t decodeSequence(const unsigned char* text, std::size_t length, std::size_t& used) {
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
        // ASCII runs: one byte per unit.
        if (static_cast<std::uint32_t>(text[i]) < 0x80) {
            std::size_t run = i;
            while (run < length && static_cast<std::uint32_t>(text[run]) < 0x80) {
                ++run;
            }
            const std::size_t count = run - i;
            if (!counting) {
                const std::size_t room = capacity - written;
                const std::size_t copy = count < room ? count : room;
                for (std::size_t k = 0; k < copy; ++k) {
                    buffer[written + k] = static_cast<char>(text[i + k]);
                }
                if (copy < count) {
                    return 0;
                }
            }
            written += count;
            i = run;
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

} // namespace plinth::text
