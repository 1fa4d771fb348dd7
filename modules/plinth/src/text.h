// Hand-written UTF-8 <-> UTF-16 conversion with the results of the Windows code-page
// conversion for code page 65001 without flags: the Linux lane's conversion exports use it,
// and the win32 lane tests it against the platform functions.
//
// UTF-16 text is held in wchar_t. Where wchar_t is 32 bits wide, an input element above
// 0xFFFF that is a Unicode scalar value is taken as that code point; any other element above
// 0xFFFF becomes U+FFFD. Output is always UTF-16.
#pragma once

#include <cstddef>

namespace plinth::text {

// Converts `length` bytes of UTF-8 at `text`. Each malformed sequence becomes one U+FFFD:
// a lead byte with its longest run of valid continuation bytes (a truncated sequence) is one
// sequence; a byte that cannot start or continue a sequence is one on its own.
// With capacity 0, writes nothing and returns the units needed. Otherwise writes at most
// `capacity` units and returns the units written, or 0 when the whole result does not fit
// (the units that fitted have been written).
std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept;

// Converts `length` UTF-16 units at `text`; an unpaired surrogate becomes U+FFFD (EF BF BD).
// Results as for utf8ToUtf16, in bytes.
std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept;

// Converts the zero-terminated UTF-16 text at `text`, its terminator left out: results as
// utf16ToUtf8 over the text's length (0 for an empty text). Where the AVX2 steps run, the
// terminator is found by the steps themselves, so the text is read once; no read goes past
// the end of the memory page that holds the terminator.
std::size_t utf16ToUtf8Terminated(const wchar_t* text, char* buffer, std::size_t capacity) noexcept;

} // namespace plinth::text
