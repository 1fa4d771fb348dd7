// File system: path objects, directory enumeration and the file-system object.
#include "plinth/filesystem.h"

#include "entry_types.h"
#include "filesystem_impl.h"
#include "platform/platform.h"
#include "plinth/foundation.h"
#include "plinth/logging.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Room for another path's text in this path's type, terminator included.
constexpr int kTransferSize = 1024;

// ---- Paths ------------------------------------------------------------------------------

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

// Converts this path's text into the other width; 0 when it does not fit.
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

// Reads a path's whole text as UTF-16, however long; false when it cannot be read.
bool readWhole(Plinth::IPath* path, std::wstring& text) {
    const int length = path->getLength();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const bool ok =
        path->getUnicode(buffer.data(), static_cast<int>(buffer.size())) == Plinth::kResultOk;
    text.assign(buffer.data(), boundedLength(buffer.data(), buffer.size()));
    return ok;
}

// ---- Directory enumeration --------------------------------------------------------------

class CStdFsEnum final : public Plinth::CObjectImpl<Plinth::IFsEnum> {
public:
    Plinth::Result startSearch(Plinth::IPath* pattern) override {
        m_search.reset();
        m_pending = false;
        std::wstring query = m_directory;
        query += L'/';
        if (pattern != nullptr) {
            std::wstring text;
            readWhole(pattern, text);
            query += text;
        } else {
            query += L'*';
        }
        m_search = plinth::platform::openDirectorySearch(query.c_str(), m_name);
        if (!m_search) {
            return Plinth::kResultNotDone;
        }
        m_pending = true;
        return Plinth::kResultOk;
    }

    // With no search open the run-time is not asked at all: a closed handle would reach its
    // invalid-parameter handler.
    Plinth::Result getNext(Plinth::IPath** item) override {
        if (m_pending) {
            m_pending = false;
        } else if (!m_search || !m_search->next(m_name)) {
            m_end = true;
            return Plinth::kResultOk;
        }
        m_end = false;
        if (item != nullptr) {
            *item = newPath(m_name.c_str());
        }
        return Plinth::kResultOk;
    }

    bool isEnd() override { return m_end; }

    Plinth::Result setDirectory(Plinth::IPath* directory) override {
        if (directory == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        readWhole(directory, m_directory);
        return Plinth::kResultOk;
    }

private:
    std::wstring m_directory;
    std::unique_ptr<plinth::platform::DirectorySearch> m_search;
    std::wstring m_name; // the match last found
    bool m_end = false;
    bool m_pending = false;
};

// ---- File-system object -----------------------------------------------------------------

// A path argument's text as UTF-16 in 1024 units; false for a null path or one that does not fit.
bool readArgument(Plinth::IPath* path, wchar_t (&buffer)[kTransferSize]) {
    buffer[0] = L'\0';
    return path != nullptr && path->getUnicode(buffer, kTransferSize) == Plinth::kResultOk &&
           boundedLength(buffer, kTransferSize) < static_cast<std::size_t>(kTransferSize);
}

std::uint32_t attributesOf(Plinth::IPath* path) {
    wchar_t buffer[kTransferSize];
    if (!readArgument(path, buffer)) {
        return plinth::platform::kNoAttributes;
    }
    return plinth::platform::getFileAttributes(buffer);
}

bool existsPath(Plinth::IPath* path) {
    return attributesOf(path) != plinth::platform::kNoAttributes;
}

Plinth::Result createDirectoriesOf(Plinth::IPath* path) {
    if (path == nullptr) {
        return Plinth::kResultOutOfRange;
    }
    wchar_t buffer[kTransferSize];
    if (!readArgument(path, buffer)) {
        return Plinth::kResultNotDone;
    }
    const std::size_t length = boundedLength(buffer, kTransferSize);
    // Each '/' after the first position ends a prefix; the whole text is the last one. A
    // share's server is no folder to create: the first prefix of //server/share/... is the
    // share itself.
    std::size_t from = 1;
    if (length > 2 && buffer[0] == L'/' && buffer[1] == L'/') {
        const wchar_t* serverEnd = std::char_traits<wchar_t>::find(buffer + 2, length - 2, L'/');
        from = serverEnd != nullptr ? static_cast<std::size_t>(serverEnd - buffer) + 1 : length;
    }
    while (length > 0) {
        std::size_t end = from;
        while (end < length && buffer[end] != L'/') {
            ++end;
        }
        const wchar_t saved = buffer[end];
        buffer[end] = L'\0';
        if (plinth::platform::getFileAttributes(buffer) == plinth::platform::kNoAttributes &&
            !plinth::platform::createDirectory(buffer)) {
            return Plinth::kResultNotDone;
        }
        buffer[end] = saved;
        if (end >= length) {
            break;
        }
        from = end + 1;
    }
    return Plinth::kResultOk;
}

// The text of the "logger-folder" setting; empty when there is none or it cannot be read.
std::wstring configuredLogFolder();

class CFileSystem final : public Plinth::CObjectImpl<Plinth::IFileSystem> {
public:
    CFileSystem() { m_appData = lookUpAppDataFolder(); }

    Plinth::Result createEnum(Plinth::IPath* directory, Plinth::IFsEnum** out) override {
        if (out == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        CPtr<Plinth::IFsEnum> enumerator;
        enumerator.adopt(new CStdFsEnum);
        const Plinth::Result result = enumerator->setDirectory(directory);
        if (result != Plinth::kResultOk) {
            return result;
        }
        *out = enumerator.detach();
        return Plinth::kResultOk;
    }

    bool isFile(Plinth::IPath* path) override {
        const std::uint32_t attributes = attributesOf(path);
        return attributes != plinth::platform::kNoAttributes &&
               (attributes & plinth::platform::kDirectoryAttribute) == 0;
    }

    bool isDirectory(Plinth::IPath* path) override {
        const std::uint32_t attributes = attributesOf(path);
        return attributes != plinth::platform::kNoAttributes &&
               (attributes & plinth::platform::kDirectoryAttribute) != 0;
    }

    bool exists(Plinth::IPath* path) override { return existsPath(path); }

    Plinth::Result createDirectories(Plinth::IPath* path) override {
        return createDirectoriesOf(path);
    }

    Plinth::Result unsupportedOperation(void*) override { return Plinth::kResultUnsupported; }

    Plinth::Result move(Plinth::IPath* from, Plinth::IPath* to) override {
        if (from == nullptr || to == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        wchar_t source[kTransferSize];
        wchar_t target[kTransferSize];
        if (!readArgument(from, source) || !readArgument(to, target)) {
            return Plinth::kResultNotDone;
        }
        return plinth::platform::moveFileReplacing(source, target) ? Plinth::kResultOk
                                                                   : Plinth::kResultNotDone;
    }

    Plinth::Result getLogFolder(Plinth::IPath** out) override {
        if (out == nullptr) {
            return Plinth::kResultNotDone;
        }
        return plinth::filesystem::logFolderFor(configuredLogFolder(), out);
    }

    Plinth::Result getBinFolder(Plinth::IPath** out) override {
        if (!m_appData) {
            m_appData = lookUpAppDataFolder();
        }
        if (!m_appData || out == nullptr) {
            return Plinth::kResultNotDone;
        }
        std::wstring text;
        readWhole(m_appData.get(), text);
        CPtr<Plinth::IPath> bin;
        bin.adopt(newPath("bin"));
        CPtr<Plinth::IPath> folder;
        folder.adopt(newPath(text.c_str()));
        folder->appendPath(bin.get());
        *out = folder.detach();
        return Plinth::kResultOk;
    }

    Plinth::Result getAppDataFolder(Plinth::IPath** out) override {
        CPtr<Plinth::IPath> folder = m_appData ? m_appData : lookUpAppDataFolder();
        if (folder && out != nullptr) {
            *out = folder.detach();
        }
        return Plinth::kResultOk;
    }

    Plinth::Result getExecutablePath(Plinth::IPath** out) override {
        if (out == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        std::wstring path;
        if (!plinth::platform::getExecutablePath(path)) {
            return Plinth::kResultNotDone;
        }
        *out = newPath(path.c_str());
        return Plinth::kResultOk;
    }

private:
    // The roaming folder as a new path, created when missing; null when the system has none.
    static CPtr<Plinth::IPath> lookUpAppDataFolder() {
        const std::wstring roaming = plinth::platform::getRoamingAppDataFolder();
        CPtr<Plinth::IPath> folder;
        if (!roaming.empty()) {
            folder.adopt(newPath(roaming.c_str()));
            if (!existsPath(folder.get())) {
                createDirectoriesOf(folder.get());
            }
        }
        return folder;
    }

    CPtr<Plinth::IPath> m_appData;
};

std::wstring configuredLogFolder() {
    CPtr<Plinth::ISettings> settings;
    CPtr<Plinth::IDictionary> dictionary;
    if (createSettings(settings.out()) != Plinth::kResultOk || !settings ||
        settings->getDictionary(dictionary.out()) != Plinth::kResultOk) {
        return {};
    }
    return plinth::filesystem::logFolderSetting(dictionary.get());
}

} // namespace

namespace plinth::filesystem {

std::wstring logFolderSetting(Plinth::IDictionary* dictionary) {
    CPtr<Plinth::IEntry> entry;
    if (dictionary == nullptr ||
        dictionary->getEntry("logger-folder", entry.out()) != Plinth::kResultOk || !entry) {
        return {};
    }
    Plinth::EntryInfo info{};
    if (entry->getInfo(&info) != Plinth::kResultOk ||
        info.type != plinth::dictionary::kUtf16Strings) {
        return {};
    }
    std::uint32_t size = 0;
    if (entry->getValue(nullptr, &size) != Plinth::kResultOk || size == 0) {
        return {};
    }
    // As many 16-bit units as the value has bytes: the text always ends in a zero unit.
    std::vector<std::uint16_t> units(size, 0);
    if (entry->getValue(units.data(), &size) != Plinth::kResultOk) {
        return {};
    }
    std::wstring text;
    for (const std::uint16_t unit : units) {
        if (unit == 0) {
            break;
        }
        text += static_cast<wchar_t>(unit);
    }
    return text;
}

Plinth::Result logFolderFor(const std::wstring& configured, Plinth::IPath** out,
                            bool createMissing) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    // A configured folder is taken as it is: its users test for it and create it.
    if (!configured.empty()) {
        *out = newPath(configured.c_str());
        return Plinth::kResultOk;
    }
    CPtr<Plinth::IPath> folder =
        defaultLogFolder(plinth::platform::getRoamingAppDataFolder(), createMissing);
    if (!folder) {
        return Plinth::kResultNotDone;
    }
    *out = folder.detach();
    return Plinth::kResultOk;
}

CPtr<Plinth::IPath> defaultLogFolder(const std::wstring& roaming, bool createMissing) {
    CPtr<Plinth::IPath> folder;
    if (roaming.empty()) {
        return folder;
    }
    folder.adopt(newPath(roaming.c_str()));
    CPtr<Plinth::IPath> product;
    product.adopt(newPath("Lumafold"));
    CPtr<Plinth::IPath> logs;
    logs.adopt(newPath("logs"));
    folder->appendPath(product.get())->appendPath(logs.get());
    if (createMissing && !existsPath(folder.get())) {
        createDirectoriesOf(folder.get());
    }
    return folder;
}

} // namespace plinth::filesystem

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

PLINTH_EXTERN_C Plinth::Result createFileSystem(Plinth::IFileSystem** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    *out = new CFileSystem;
    return Plinth::kResultOk;
}
