// Small helpers for the file-system tests: making paths and reading their text.
#pragma once

#include <plinth/plinth.h>

#include <string>
#include <vector>

namespace plinth::test {

inline CPtr<Plinth::IPath> narrowPath(const char* text) {
    CPtr<Plinth::IPath> path;
    createPathMultibyte(text, path.out());
    return path;
}

inline CPtr<Plinth::IPath> widePath(const wchar_t* text) {
    CPtr<Plinth::IPath> path;
    createPathUnicode(text, path.out());
    return path;
}

inline CPtr<Plinth::IPath> widePath(const std::u16string& units) {
    std::wstring text(units.begin(), units.end());
    return widePath(text.c_str());
}

// The text as UTF-8 (room for three bytes per element).
inline std::string text(Plinth::IPath* path) {
    std::vector<char> buffer(static_cast<std::size_t>(path->getLength()) * 3 + 1);
    if (path->getMultibyte(buffer.data(), static_cast<int>(buffer.size())) != 0) {
        return "<unreadable>";
    }
    return buffer.data();
}
inline std::string text(const CPtr<Plinth::IPath>& path) {
    return text(path.get());
}

// The text as UTF-16 units.
inline std::u16string units(Plinth::IPath* path) {
    std::vector<wchar_t> buffer(static_cast<std::size_t>(path->getLength()) + 1);
    if (path->getUnicode(buffer.data(), static_cast<int>(buffer.size())) != 0) {
        return u"<unreadable>";
    }
    std::u16string out;
    for (const wchar_t* p = buffer.data(); *p; ++p) {
        out += static_cast<char16_t>(*p);
    }
    return out;
}

} // namespace plinth::test
