// Object model and library entry: the objects of static storage duration and the two text
// conversion exports (the converter behind them is the platform's: text.cpp on Linux).
#include "plinth/object.h"

#include "conversion.h"
#include "crashdump_impl.h"
#include "log_outputs.h"
#include "logger_impl.h"
#include "platform/platform.h"

#include <climits>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Objects of static storage duration. They are built at load in the order below and torn
// down at unload in reverse, so the logger lets go of the file output before the file
// output writes its last banner, and the crash handler goes last. The three logging objects
// shut down rather than being destroyed (see CStaticInstance): a thread that still logs at
// the process's end finds them turning its records away.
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

// The export semantics over a conversion of a whole zero-terminated text (its terminator
// left out; 0 for an empty text or one that does not fit). The terminator is written on its
// own, after the text, so a sequence cut short by the end of the text never takes the
// terminator with it and the result is always terminated.
template <class From, class To>
int convertTerminated(const From* text, To* buffer, int size,
                      std::size_t (*convert)(const From*, To*, std::size_t) noexcept) {
    if (size != 0 && buffer == nullptr) {
        return 0;
    }
    if (*text == 0) {
        if (size != 0) {
            buffer[0] = 0;
        }
        return 1;
    }
    if (size == 1) {
        return 0; // no room for the text
    }
    // Room for the text, the terminator's left aside; 0 when only measuring.
    const std::size_t room = size > 1 ? static_cast<std::size_t>(size) - 1 : 0;
    const std::size_t written = convert(text, size != 0 ? buffer : nullptr, room);
    if (written == 0 || written >= INT_MAX) {
        return 0;
    }
    if (size != 0) {
        buffer[written] = 0;
    }
    return static_cast<int>(written + 1);
}

} // namespace

PLINTH_EXTERN_C int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size) {
    if (text == nullptr || size < 0) {
        return 0;
    }
    return convertTerminated(text, buffer, size, plinth::platform::utf8ToUtf16Terminated);
}

PLINTH_EXTERN_C int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size) {
    if (text == nullptr || size < 0) {
        return 0;
    }
    return convertTerminated(text, buffer, size, plinth::platform::utf16ToUtf8Terminated);
}

namespace plinth::logging {

std::size_t convertToUtf8(const wchar_t* text, char* buffer, std::size_t capacity) noexcept {
    if (capacity == 0) {
        return 0;
    }
    const int size = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int written = convertUnicodeToMultibyte(text, buffer, size);
    if (written > 0) {
        return static_cast<std::size_t>(written) - 1;
    }
    // Too long: the longest run of whole characters that leaves room for the terminator.
    std::size_t bytes = 0;
    std::size_t units = 0;
    for (;;) {
        const auto unit = static_cast<std::uint32_t>(text[units]);
        if (unit == 0) {
            break;
        }
        std::size_t step = 1;
        std::size_t need = 3; // also a lone surrogate, which becomes U+FFFD
        if (unit < 0x80) {
            need = 1;
        } else if (unit < 0x800) {
            need = 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            const auto next = static_cast<std::uint32_t>(text[units + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                need = 4;
                step = 2;
            }
        } else if (unit > 0xFFFF && unit <= 0x10FFFF) {
            need = 4; // where wchar_t holds whole code points
        }
        if (bytes + need > capacity - 1) {
            break;
        }
        bytes += need;
        units += step;
    }
    if (units != 0 && plinth::platform::utf16ToUtf8(text, units, buffer, bytes) != bytes) {
        bytes = 0;
    }
    buffer[bytes] = '\0';
    return bytes;
}

} // namespace plinth::logging
