// Linux: stat, mkdir, rename, /proc/self/exe, the XDG data folder and opendir/readdir with
// wildcard matching stand for the Windows file functions.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plinth::platform {

namespace {

// UTF-16 text to the UTF-8 bytes the system takes; empty when it cannot be converted.
std::string toUtf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    const std::size_t length = std::char_traits<wchar_t>::length(text);
    const std::size_t needed = length != 0 ? utf16ToUtf8(text, length, nullptr, 0) : 0;
    std::string utf8(needed, '\0');
    if (needed != 0 && utf16ToUtf8(text, length, &utf8[0], needed) == 0) {
        return {};
    }
    return utf8;
}

// System bytes to UTF-16; malformed UTF-8 becomes U+FFFD.
std::wstring toUtf16(const char* text) {
    const std::size_t length = std::strlen(text);
    const std::size_t needed = length != 0 ? utf8ToUtf16(text, length, nullptr, 0) : 0;
    std::wstring utf16(needed, L'\0');
    if (needed != 0 && utf8ToUtf16(text, length, &utf16[0], needed) == 0) {
        return {};
    }
    return utf16;
}

// The run-time library's wildcards: '*' any run of characters, '?' exactly one; everything
// else stands for itself (no brackets, no escapes), compared exactly.
bool matchesWildcards(std::wstring_view pattern, const std::wstring& name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::wstring::npos, resume = 0;
    while (n < name.size()) {
        // '*' first: a name may hold a literal '*', which must not use up the wildcard.
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

// As on Windows, a final ".*" also stands for no extension at all: "*.*" matches every name,
// with or without a dot, and "a.*" matches a.
bool matches(std::wstring_view pattern, const std::wstring& name) {
    for (;;) {
        if (matchesWildcards(pattern, name)) {
            return true;
        }
        if (pattern.size() < 2 || pattern.substr(pattern.size() - 2) != L".*") {
            return false;
        }
        pattern.remove_suffix(2);
    }
}

class PosixDirectorySearch final : public DirectorySearch {
public:
    PosixDirectorySearch(DIR* directory, std::wstring pattern)
        : m_directory(directory), m_pattern(std::move(pattern)) {}
    ~PosixDirectorySearch() override { closedir(m_directory); }
    PosixDirectorySearch(const PosixDirectorySearch&) = delete;
    PosixDirectorySearch& operator=(const PosixDirectorySearch&) = delete;

    bool next(std::wstring& name) override {
        while (const dirent* entry = readdir(m_directory)) {
            std::wstring candidate = toUtf16(entry->d_name);
            if (matches(m_pattern, candidate)) {
                name.swap(candidate);
                return true;
            }
        }
        return false;
    }

private:
    DIR* m_directory;
    std::wstring m_pattern;
};

// The kernel marks the link of a program whose file was removed or replaced while it runs with
// " (deleted)"; the program's name is the one it was started as. A file that is really so
// named is still the running program, and keeps its name.
std::string withoutDeletedMark(std::string path) {
    constexpr std::string_view kMark = " (deleted)";
    if (path.size() <= kMark.size() ||
        std::string_view(path).substr(path.size() - kMark.size()) != kMark) {
        return path;
    }
    struct stat named {};
    struct stat running {};
    if (stat(path.c_str(), &named) == 0 && stat("/proc/self/exe", &running) == 0 &&
        named.st_dev == running.st_dev && named.st_ino == running.st_ino) {
        return path;
    }
    path.resize(path.size() - kMark.size());
    return path;
}

} // namespace

std::uint32_t getFileAttributes(const wchar_t* path) noexcept {
    try {
        const std::string utf8 = toUtf8(path);
        struct stat status {};
        if (utf8.empty() || stat(utf8.c_str(), &status) != 0) {
            return kNoAttributes;
        }
        return S_ISDIR(status.st_mode) ? kDirectoryAttribute : 0x80u; // 0x80: a normal file
    } catch (...) {
        return kNoAttributes;
    }
}

bool createDirectory(const wchar_t* path) noexcept {
    try {
        const std::string utf8 = toUtf8(path);
        return !utf8.empty() && mkdir(utf8.c_str(), 0777) == 0;
    } catch (...) {
        return false;
    }
}

bool moveFileReplacing(const wchar_t* from, const wchar_t* to) noexcept {
    try {
        const std::string source = toUtf8(from);
        const std::string target = toUtf8(to);
        if (source.empty() || target.empty()) {
            return false;
        }
        // Windows never replaces a directory, where rename replaces an empty one: a directory
        // moves only to a name that is free.
        struct stat status {};
        if (lstat(source.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
                0) {
                return true;
            }
            if (errno != EINVAL && errno != ENOSYS) {
                return false;
            }
            // A file system without the flag: test first.
            if (lstat(target.c_str(), &status) == 0) {
                return false;
            }
        }
        return std::rename(source.c_str(), target.c_str()) == 0;
    } catch (...) {
        return false;
    }
}

bool getExecutablePath(std::wstring& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string program =
                withoutDeletedMark(std::string(buffer.data(), static_cast<std::size_t>(n)));
            path = toUtf16(program.c_str());
            return !path.empty();
        }
        if (buffer.size() >= (1u << 20)) {
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring getRoamingAppDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return toUtf16(data);
    }
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] != '\0') {
        home = variable;
    } else {
        std::vector<char> scratch(16384);
        passwd record{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &record, scratch.data(), scratch.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr) {
            home = found->pw_dir;
        }
    }
    if (home.empty()) {
        return {};
    }
    return toUtf16((home + "/.local/share").c_str());
}

std::unique_ptr<DirectorySearch> openDirectorySearch(const wchar_t* query, std::wstring& name) {
    const std::wstring whole = query;
    const auto slash = whole.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? L"." : whole.substr(0, slash);
    if (folder.empty()) {
        folder = L"/";
    }
    std::wstring pattern = slash == std::wstring::npos ? whole : whole.substr(slash + 1);
    const std::string utf8 = toUtf8(folder.c_str());
    DIR* directory = utf8.empty() ? nullptr : opendir(utf8.c_str());
    if (directory == nullptr) {
        return nullptr;
    }
    auto search = std::make_unique<PosixDirectorySearch>(directory, std::move(pattern));
    if (!search->next(name)) {
        return nullptr;
    }
    return search;
}

} // namespace plinth::platform
