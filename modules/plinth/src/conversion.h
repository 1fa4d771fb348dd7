// The library's own use of the conversion exports: UTF-16 log text as UTF-8, cut to a buffer.
#pragma once

#include <cstddef>

namespace plinth::logging {

// Converts zero-terminated UTF-16 `text` into `buffer` of `capacity` bytes (at least 1) as
// a terminated UTF-8 text; a text that does not fit is cut after the last whole character
// that does. Returns the length without the terminator.
std::size_t convertToUtf8(const wchar_t* text, char* buffer, std::size_t capacity) noexcept;

} // namespace plinth::logging
