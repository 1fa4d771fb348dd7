// Windows: the code-page conversion of the system, code page 65001, no flags.
#include "platform/platform.h"

#include <windows.h>

namespace plinth::platform {

int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size) noexcept {
    if (text == nullptr) {
        return 0;
    }
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, size);
}

int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size) noexcept {
    if (text == nullptr) {
        return 0;
    }
    return WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr);
}

} // namespace plinth::platform
