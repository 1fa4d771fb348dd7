// Path objects: the text of a path in UTF-8 or in UTF-16, normalised to '/' separators, and
// the two factories.
#include "paths_impl.h"

#include "platform/platform.h"
#include "plinth/foundation.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using plinth::paths::kTransferSize;

template <class T> using Text = std::basic_string<T>;

template <class T> bool isSeparator(T c) {
    return c == T('/') || c == T('\\');
}

// Where wchar_t is wider than 16 bits, an element above 0xFFFF stands for that code point and
// is stored as UTF-16 (a surrogate pair), so lengths count the same units on every platform.
void appendElement(Text<char>& text, char c) {
    text += c;
}
void appendElement(Text<wchar_t>& text, wchar_t c) {
    const auto value = static_cast<std::uint32_t>(c);
    if (value <= 0xFFFF) {
        text += c;
    } else if (value <= 0x10FFFF) {
        const std::uint32_t v = value - 0x10000;
        text += static_cast<wchar_t>(0xD800 + (v >> 10));
        text += static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    } else {
        text += static_cast<wchar_t>(0xFFFD);
    }
}

// An element that appendElement stores as it is.
inline bool isPlainElement(char) {
    return true;
}
inline bool isPlainElement(wchar_t c) {
    const auto value = static_cast<std::uint32_t>(c); // above 0xFFFF only where wchar_t is wider
    return value <= 0xFFFF;
}

// True when normalising would change nothing: no '\', no run of two separators, no
// separator at the end, no element that becomes a pair. Branch-free, so that it runs at the
// speed of a copy.
template <class T> bool isNormal(const T* given, std::size_t length) {
    if (length == 0) {
        return true;
    }
    unsigned irregular = isSeparator(given[length - 1]) || !isPlainElement(given[length - 1]);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each against its successor.
    constexpr std::size_t kStep = 16 / sizeof(T);
    if (sizeof(T) == 1 || sizeof(T) == 4) {
        const auto equal = [](__m128i v, T c) {
            return sizeof(T) == 1 ? _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))
                                  : _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(c)));
        };
        __m128i bad = _mm_setzero_si128();
        for (; i + kStep + 1 <= length; i += kStep) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(given + i));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(given + i + 1));
            bad = _mm_or_si128(bad, equal(v, T('\\')));
            bad =
                _mm_or_si128(bad, _mm_and_si128(equal(v, T('/')),
                                                _mm_or_si128(equal(w, T('/')), equal(w, T('\\')))));
            if (sizeof(T) == 4) { // elements above 0xFFFF
                bad = _mm_or_si128(
                    bad, _mm_andnot_si128(equal(_mm_and_si128(v, _mm_set1_epi32(-65536)), T(0)),
                                          _mm_set1_epi32(-1)));
            }
        }
        irregular |= static_cast<unsigned>(_mm_movemask_epi8(bad) != 0);
    }
#endif
    for (; i + 1 < length; ++i) {
        irregular |= static_cast<unsigned>(given[i] == T('\\')) |
                     (static_cast<unsigned>(given[i] == T('/')) &
                      static_cast<unsigned>(isSeparator(given[i + 1]))) |
                     static_cast<unsigned>(!isPlainElement(given[i]));
    }
    return irregular == 0;
}

// Every run of separators followed by more text becomes one '/'; a trailing run goes. A
// leading run of two or more becomes "//": the start of a share (//server/share), which a
// single '/' would turn into the root of the current drive.
// Written in place: each element out stands for a distinct element in, so the text never
// needs more room than the given one until an element that becomes a pair turns up.
template <class T> Text<T> normalise(const T* given, std::size_t length) {
    if (isNormal(given, length)) {
        return Text<T>(given, length);
    }
    Text<T> text(length, T(0));
    T* out = &text[0];
    std::size_t written = 0;
    bool pending = false;
    std::size_t i = 0;
    while (i < length && isSeparator(given[i])) {
        ++i;
    }
    if (i >= 2 && i < length) {
        out[written++] = T('/');
        out[written++] = T('/');
    } else {
        pending = i == 1;
    }
    for (; i < length; ++i) {
        const T c = given[i];
        if (isSeparator(c)) {
            pending = true;
            continue;
        }
        if (!isPlainElement(c)) {
            break;
        }
        if (pending) {
            out[written++] = T('/');
            pending = false;
        }
        out[written++] = c;
    }
    text.resize(written);
    for (; i < length; ++i) {
        const T c = given[i];
        if (isSeparator(c)) {
            pending = true;
            continue;
        }
        if (pending) {
            text += T('/');
            pending = false;
        }
        appendElement(text, c);
    }
    return text;
}

// Length up to the first terminator, never looking beyond `capacity` elements.
template <class T> std::size_t boundedLength(const T* text, std::size_t capacity) {
    const T* end = std::char_traits<T>::find(text, capacity, T(0));
    return end ? static_cast<std::size_t>(end - text) : capacity;
}

// Reads another path's text in type T: through getMultibyte for char, getUnicode for wchar_t.
Plinth::Result readText(Plinth::IPath* other, char* buffer, int size) {
    return other->getMultibyte(buffer, size);
}
Plinth::Result readText(Plinth::IPath* other, wchar_t* buffer, int size) {
    return other->getUnicode(buffer, size);
}

// Converts this path's text into the other encoding; 0 when it does not fit.
int convertText(const char* text, wchar_t* buffer, int size) {
    return convertMultibyteToUnicode(text, buffer, size);
}
int convertText(const wchar_t* text, char* buffer, int size) {
    return convertUnicodeToMultibyte(text, buffer, size);
}

template <class T> class CPath final : public Plinth::CObjectImpl<Plinth::IPath> {
public:
    CPath(const T* text, std::size_t length) : m_text(normalise(text, length)) {}

    Plinth::Result getUnicode(wchar_t* buffer, int size) override { return copyOut(buffer, size); }
    Plinth::Result getMultibyte(char* buffer, int size) override { return copyOut(buffer, size); }
    int getLength() override { return static_cast<int>(m_text.size()); }

    Plinth::IPath* append(Plinth::IPath* other) override {
        T buffer[kTransferSize];
        if (other != nullptr && transfer(other, buffer)) {
            m_text.append(buffer);
        }
        return this;
    }

    Plinth::IPath* appendPath(Plinth::IPath* other) override {
        T buffer[kTransferSize];
        if (other != nullptr && transfer(other, buffer)) {
            m_text += T('/');
            m_text.append(buffer);
        }
        return this;
    }

    Plinth::IPath* removeLastComponent() override {
        const auto s = m_text.rfind(T('/'));
        if (s != Text<T>::npos) {
            m_text.erase(s);
        }
        return this;
    }

    // A text that cannot be read leaves the path empty, never with a partial copy.
    Plinth::IPath* assign(Plinth::IPath* other) override {
        if (other == nullptr) {
            return this;
        }
        T buffer[kTransferSize];
        if (transfer(other, buffer)) {
            m_text.assign(buffer);
        } else {
            m_text.clear();
        }
        return this;
    }

    Plinth::IPath* clear() override {
        m_text.clear();
        return this;
    }

    Plinth::Result splitFirst(Plinth::IPath** head, Plinth::IPath** tail) override {
        return split(m_text.find(T('/')), head, tail);
    }
    Plinth::Result splitLast(Plinth::IPath** head, Plinth::IPath** tail) override {
        return split(m_text.rfind(T('/')), head, tail);
    }

    Plinth::Result getStem(Plinth::IPath** stem) override {
        const auto s = m_text.rfind(T('/'));
        if (stem == nullptr || s == Text<T>::npos) {
            return Plinth::kResultNotDone;
        }
        const auto d = lastDot();
        const auto end = d == Text<T>::npos ? m_text.size() : d;
        *stem = make(m_text.data() + s + 1, end - (s + 1));
        return Plinth::kResultOk;
    }

    Plinth::Result replaceStem(Plinth::IPath* stem) override {
        T buffer[kTransferSize];
        if (stem == nullptr || !transfer(stem, buffer)) {
            return Plinth::kResultNotDone;
        }
        const auto d = lastDot();
        Text<T> text = m_text.substr(0, m_text.rfind(T('/')));
        text.append(buffer);
        if (d != Text<T>::npos) {
            text.append(m_text, d, Text<T>::npos);
        }
        m_text.swap(text);
        return Plinth::kResultOk;
    }

    Plinth::Result getExtension(Plinth::IPath** extension) override {
        const auto d = lastDot();
        if (extension == nullptr || d == Text<T>::npos) {
            return Plinth::kResultNotDone;
        }
        *extension = make(m_text.data() + d + 1, m_text.size() - (d + 1));
        return Plinth::kResultOk;
    }

    Plinth::Result replaceExtension(Plinth::IPath* extension) override {
        T buffer[kTransferSize];
        if (extension == nullptr || !transfer(extension, buffer)) {
            return Plinth::kResultNotDone;
        }
        const auto d = lastDot();
        if (d != Text<T>::npos) {
            m_text.erase(d);
        }
        m_text.append(buffer);
        return Plinth::kResultOk;
    }

    Plinth::Result getFileName(Plinth::IPath** name) override {
        const auto s = m_text.rfind(T('/'));
        if (name == nullptr || s == Text<T>::npos) {
            return Plinth::kResultNotDone;
        }
        *name = make(m_text.data() + s + 1, m_text.size() - (s + 1));
        return Plinth::kResultOk;
    }

    Plinth::Result replaceFileName(Plinth::IPath* name) override {
        T buffer[kTransferSize];
        if (name == nullptr || !transfer(name, buffer)) {
            return Plinth::kResultNotDone;
        }
        const auto s = m_text.rfind(T('/'));
        if (s != Text<T>::npos) {
            m_text.erase(s);
        }
        m_text.append(buffer);
        return Plinth::kResultOk;
    }

    Plinth::Result getDirectory(Plinth::IPath** directory) override {
        const auto s = m_text.rfind(T('/'));
        if (directory == nullptr || s == Text<T>::npos) {
            return Plinth::kResultNotDone;
        }
        *directory = make(m_text.data(), s);
        return Plinth::kResultOk;
    }

    bool isEmpty() override { return m_text.empty(); }

private:
    // A new path from a piece of this one's text, without a copy in between.
    static Plinth::IPath* make(const T* text, std::size_t length) {
        return new CPath<T>(text, length);
    }

    // The last '.' of the file name (after the last '/'), so a '.' in a directory name is
    // never taken for the start of an extension.
    typename Text<T>::size_type lastDot() const {
        const auto d = m_text.rfind(T('.'));
        const auto s = m_text.rfind(T('/'));
        if (d == Text<T>::npos || (s != Text<T>::npos && d < s)) {
            return Text<T>::npos;
        }
        return d;
    }

    // Another path's text into the transfer buffer, terminated; false when it does not fit.
    // Zeroed first: a text that the other path leaves unterminated ends where its writing
    // did, never in what the stack held before.
    static bool transfer(Plinth::IPath* other, T (&buffer)[kTransferSize]) {
        std::fill_n(buffer, kTransferSize, T(0));
        if (readText(other, buffer, kTransferSize) != Plinth::kResultOk) {
            return false;
        }
        // Only a terminated text counts, whatever the other implementation reported.
        return boundedLength(buffer, kTransferSize) < static_cast<std::size_t>(kTransferSize);
    }

    Plinth::Result split(typename Text<T>::size_type p, Plinth::IPath** head,
                         Plinth::IPath** tail) {
        if (p == Text<T>::npos) {
            return Plinth::kResultNotDone;
        }
        if (head != nullptr) {
            *head = make(m_text.data(), p);
        }
        if (tail != nullptr) {
            *tail = make(m_text.data() + p + 1, m_text.size() - (p + 1));
        }
        return Plinth::kResultOk;
    }

    // Copy out in the path's own type.
    Plinth::Result copyOut(T* buffer, int size) {
        if (buffer == nullptr || size <= getLength()) {
            return Plinth::kResultOutOfRange;
        }
        m_text.copy(buffer, m_text.size());
        buffer[m_text.size()] = T(0);
        return Plinth::kResultOk;
    }

    // Copy out in the other type. A text that does not fit leaves an empty text, not a
    // partial unterminated one.
    template <class U> Plinth::Result copyOut(U* buffer, int size) {
        if (buffer == nullptr || size <= getLength()) {
            return Plinth::kResultOutOfRange;
        }
        if (convertText(m_text.c_str(), buffer, size) == 0) {
            buffer[0] = U(0);
            return Plinth::kResultOutOfRange;
        }
        return Plinth::kResultOk;
    }

    Text<T> m_text;
};

template <class T> Plinth::IPath* newPath(const T* text) {
    if (text == nullptr) {
        return new CPath<T>(text, 0);
    }
    return new CPath<T>(text, std::char_traits<T>::length(text));
}

} // namespace

namespace plinth::paths {

CPtr<Plinth::IPath> makePath(const char* utf8) {
    CPtr<Plinth::IPath> path;
    path.adopt(newPath(utf8));
    return path;
}

CPtr<Plinth::IPath> makePath(const wchar_t* utf16) {
    CPtr<Plinth::IPath> path;
    path.adopt(newPath(utf16));
    return path;
}

bool readWholeUtf16(Plinth::IPath* path, std::wstring& text) {
    const int length = path->getLength();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const bool ok =
        path->getUnicode(buffer.data(), static_cast<int>(buffer.size())) == Plinth::kResultOk;
    text.assign(buffer.data(), boundedLength(buffer.data(), buffer.size()));
    return ok;
}

bool readUtf16Argument(Plinth::IPath* path, wchar_t (&buffer)[kTransferSize]) {
    buffer[0] = L'\0';
    return path != nullptr && path->getUnicode(buffer, kTransferSize) == Plinth::kResultOk &&
           boundedLength(buffer, kTransferSize) < static_cast<std::size_t>(kTransferSize);
}

} // namespace plinth::paths

PLINTH_EXTERN_C Plinth::Result createPathMultibyte(const char* path, Plinth::IPath** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    *out = newPath(path);
    return Plinth::kResultOk;
}

PLINTH_EXTERN_C Plinth::Result createPathUnicode(const wchar_t* path, Plinth::IPath** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    *out = newPath(path);
    return Plinth::kResultOk;
}
