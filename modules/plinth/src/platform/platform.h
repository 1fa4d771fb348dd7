// The platform seam: the few operations that differ between Windows and Linux. Each one
// answers a question or performs one system call; library logic stays in the family
// sources. Implementations: platform/win32/*.cpp and platform/posix/*.cpp.
// Each family keeps its declarations in a section of its own below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plinth::platform {

// --- Text conversion (object model and library entry) ----------------------------------
// UTF-8 <-> UTF-16 over `length` elements with the results of the Windows conversion for
// code page 65001 without flags: with capacity 0 the count needed; otherwise the count
// written, or 0 when the result does not fit. 0 for an empty input.
std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept;
std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept;

// --- File system ----------------------------------------------------------------------
// Wide texts are UTF-16 units held in wchar_t, NUL-terminated.

// File attributes of `path` in the Windows bit layout: kNoAttributes when they cannot be
// read, kDirectoryAttribute set for a directory.
constexpr std::uint32_t kNoAttributes = 0xFFFFFFFFu;
constexpr std::uint32_t kDirectoryAttribute = 0x10u;
std::uint32_t getFileAttributes(const wchar_t* path) noexcept;
// Creates one directory; false when refused.
bool createDirectory(const wchar_t* path) noexcept;
// Moves a file, replacing an existing target, without copying; false when refused.
bool moveFileReplacing(const wchar_t* from, const wchar_t* to) noexcept;
// The running program's full path; false when it cannot be determined.
bool getExecutablePath(std::wstring& path);
// The current user's roaming application-data folder as the system gives it; empty when
// unknown. Reports its own troubles on the standard output streams.
std::wstring getRoamingAppDataFolder();

// One open directory search over a specification "directory/pattern" ('*' and '?').
// Destruction closes it.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    // The next matching name; false at the end.
    virtual bool next(std::wstring& name) = 0;
};
// Opens a search and gives its first match in `name`; null when nothing matches or the
// directory cannot be listed.
std::unique_ptr<DirectorySearch> openDirectorySearch(const wchar_t* specification,
                                                     std::wstring& name);

} // namespace plinth::platform
