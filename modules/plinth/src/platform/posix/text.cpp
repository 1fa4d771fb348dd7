// Linux: the portable converter stands for the Windows code-page conversion.
#include "text.h"
#include "platform/platform.h"
#include "text_stretches.h"

#include <cstring>
#include <cwchar>

namespace plinth::platform {

std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept {
    // The text:: qualifier is needed: unqualified, the call would recurse. The parameter named
    // text doesn't hide the namespace, since lookup before :: ignores variables.
    return text::utf8ToUtf16(text, length, buffer, capacity);
}

std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept {
    return text::utf16ToUtf8(text, length, buffer, capacity);
}

std::size_t utf8ToUtf16Terminated(const char* text, wchar_t* buffer,
                                  std::size_t capacity) noexcept {
    // Passes this namespace's own length and conversion functions as the callbacks; textLength is
    // overloaded, so the text's type has to select the char version.
    return text::convertStretches(text, buffer, capacity, textLength, utf8ToUtf16);
}

std::size_t utf16ToUtf8Terminated(const wchar_t* text, char* buffer,
                                  std::size_t capacity) noexcept {
    return text::utf16ToUtf8Terminated(text, buffer, capacity);
}

std::size_t textLength(const char* text, std::size_t limit) noexcept {
    // Without a terminator in range the result is limit itself: "abcdef" with limit 4 gives 4.
    return strnlen(text, limit);
}

std::size_t textLength(const wchar_t* text, std::size_t limit) noexcept {
    // Here limit counts wchar_t elements, not bytes.
    return wcsnlen(text, limit);
}

} // namespace plinth::platform
