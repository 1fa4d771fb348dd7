// The dictionary's entry type codes by name, for the library's own entries. The values are
// the public codes that createEntry takes; the dictionary gives them no meaning beyond the
// element count.
#pragma once

#include <cstdint>

namespace plinth::dictionary {

constexpr std::uint32_t kUtf8Strings = 1;     // zero-terminated UTF-8 strings
constexpr std::uint32_t kUtf16Strings = 2;    // zero-terminated UTF-16 strings
constexpr std::uint32_t kFourBytes = 3;       // 4-byte elements
constexpr std::uint32_t kEightBytes = 4;      // 8-byte elements
constexpr std::uint32_t kBytes = 5;           // bytes
constexpr std::uint32_t kFourBytesOther = 6;  // 4-byte elements, a second code
constexpr std::uint32_t kEightBytesOther = 7; // 8-byte elements, a second code

} // namespace plinth::dictionary
