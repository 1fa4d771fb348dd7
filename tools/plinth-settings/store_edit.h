// Changes one value of the logger's key in the bytes of a per-user store file (a registry
// export file, see user_store.h) and leaves every other byte as it was.
// Portable and without system calls: the caller reads and writes the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plinth::settings_tool {

// The key whose values the tool edits, as its section names it.
extern const char16_t kLoggerKeyPath[];

struct StoreChange {
    std::u16string name; // the value's name, e.g. u"LogLevel"
    bool remove = false;
    std::uint32_t type = 0;         // a set: registry type (4 REG_DWORD, 11 REG_QWORD)
    std::vector<std::uint8_t> data; // a set: the value's bytes, little-endian
};

struct EditResult {
    enum Status { kChanged, kUnchanged, kRefused };
    Status status = kRefused;
    std::string bytes;  // kChanged: the whole new file
    std::string reason; // kRefused: why, for the user
};

// `file` is the store's content, or null when there is no store file yet (a new one is
// made: UTF-8, LF line ends, the header line). An existing file keeps its encoding (UTF-8
// with or without BOM, UTF-16LE with BOM) and line ends; only the value's own lines change,
// or one line (and the key's section at the end, when it has none) is added. The result is
// read back with the library's reader and refused unless the key then holds exactly the old
// values with this one change.
EditResult editStore(const std::string* file, const StoreChange& change);

} // namespace plinth::settings_tool
