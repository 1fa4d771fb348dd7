// Windows: the system's code-page conversion, code page 65001, no flags.
#include "platform/platform.h"

#include <windows.h>

#include <climits>

namespace plinth::platform {

std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept {
    if (length == 0 || length > INT_MAX) {
        return 0;
    }
    const int room = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length),
                                          room ? buffer : nullptr, room);
    if (count <= 0) {
        return 0;
    }
    // Decoding never yields a lone high surrogate: one at the end is half of a pair that
    // did not fit, which the conversion may report as written.
    if (room && buffer[count - 1] >= 0xD800 && buffer[count - 1] <= 0xDBFF) {
        return 0;
    }
    return static_cast<std::size_t>(count);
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

} // namespace plinth::platform
