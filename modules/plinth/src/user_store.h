// The per-user store: the Linux stand-in for the current user's registry, one registry
// export file in the text format that registry editors write and read ("Windows Registry
// Editor Version 5.00" or "REGEDIT4", sections "[HKEY_...\key]", values "Name"="text",
// dword:, hex:, hex(N):). The library's settings, the settings tool and the fuzz target all
// read it through this header.
//
// The file is outside input. Any bytes give a defined result: a line that does not parse is
// skipped and the lines after it are still read; work and memory are linear in the size.
// Portable code without system calls, so the win32 lane can test it against files that a
// real registry editor exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plinth::userstore {

constexpr std::uint32_t kTypeString = 1; // REG_SZ
constexpr std::uint32_t kTypeBinary = 3; // REG_BINARY
constexpr std::uint32_t kTypeDword = 4;  // REG_DWORD
constexpr std::uint32_t kTypeQword = 11; // REG_QWORD

struct Value {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data; // as the registry holds it: strings as UTF-16LE with a 0
};

struct Key {
    bool found = false; // a section of the key is in the file (and not deleted after it)
    // Keyed by the folded name (see fold); the last assignment of a name wins.
    std::map<std::u16string, Value> values;

    // The value of `name` (compared case-insensitively), or null.
    const Value* find(const std::u16string& name) const;
};

// The reader's rules for the text of a line, shared with the store editor of the settings
// tool so that both take a line alike.
using TextView = std::u16string_view;
bool isSpace(char16_t c); // space or tab
TextView trimLeft(TextView text);
TextView trimRight(TextView text);
char16_t foldChar(char16_t c);         // ASCII letters to lower case
bool sameText(TextView a, TextView b); // case-insensitive, as registry names compare
// Case-insensitive prefix test; on success `text` loses the prefix.
bool takePrefix(TextView& text, TextView prefix);
int hexDigit(char16_t c); // 0 to 15, or -1
TextView withoutTrailingSeparator(TextView path);
// `parent` is `path` or one of its ancestors.
bool coversKey(TextView parent, TextView path);
// A quoted text at the start of `text` (which begins after the opening quote): \\ and \"
// stand for themselves, \n \r \0 for those characters; another escape is kept as written.
// On success `text` is left after the closing quote.
bool parseQuoted(TextView& text, std::u16string& out);

// Registry names compare case-insensitively; ASCII letters are folded, other characters
// compare as they are.
std::u16string fold(std::u16string name);

// Reads the key `path` (its full name with the root, for example
// u"HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger") from `size` bytes of an export file.
// Encodings: UTF-16LE with BOM; otherwise UTF-8, with or without BOM (malformed sequences
// read as U+FFFD). Lines end with LF or CR LF. Only the key's own sections count, not its
// subkeys; a "[-key]" section of the key or a parent forgets what was read before it, and
// "Name"=- forgets one value. A file without the header line gives nothing.
Key readKey(const void* bytes, std::size_t size, const std::u16string& path);

// --- The store file (Linux; defined by the platform layer) ---------------------------------

// More than any settings file needs; a larger store is not read at all.
constexpr std::size_t kStoreLimit = 8u << 20;

// $XDG_CONFIG_HOME/plinth/user.reg (an absolute XDG_CONFIG_HOME only), else
// ~/.config/plinth/user.reg; empty when no home folder is known.
std::string storePath();

} // namespace plinth::userstore
