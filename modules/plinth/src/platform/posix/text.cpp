// Linux: the portable converter stands for the Windows code-page conversion.
#include "platform/platform.h"
#include "text.h"

namespace plinth::platform {

int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size) noexcept {
    return text::convertMultibyteToUnicodePortable(text, buffer, size);
}

int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size) noexcept {
    return text::convertUnicodeToMultibytePortable(text, buffer, size);
}

} // namespace plinth::platform
