// The per-user store's reader: one key of a registry export file, whatever its bytes.
#include "user_store.h"

#include "text.h"

#include <string_view>

namespace plinth::userstore {

using View = TextView;

bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The result is a view into the same characters, so it is valid only as long as the text behind
// it.
View trimLeft(View text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    return text.substr(i);
}

View trimRight(View text) {
    std::size_t n = text.size();
    while (n > 0 && isSpace(text[n - 1])) {
        --n;
    }
    return text.substr(0, n);
}

namespace {

View trim(View text) {
    return trimRight(trimLeft(text));
}

} // namespace

// Folds only A to Z; any other letter keeps its case, so names that differ in the case of an
// accented letter stay different.
char16_t foldChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

bool sameText(View a, View b) {
    // Folding maps one unit to one unit, so texts of different length can't match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldChar(a[i]) != foldChar(b[i])) {
            return false;
        }
    }
    return true;
}

// Moves text past the prefix only on a match. After a failure text is unchanged, which lets
// parseData try one prefix after another on the same data.
bool takePrefix(View& text, View prefix) {
    if (text.size() < prefix.size() || !sameText(text.substr(0, prefix.size()), prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

namespace {

// 1 to 8 hex digits, nothing else.
bool parseHex32(View text, std::uint32_t& value) {
    // Eight digits fill 32 bits exactly; a ninth would push the first one out of the value.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    value = 0;
    for (char16_t c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 16 | 15 = 31.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

} // namespace

View withoutTrailingSeparator(View path) {
    while (!path.empty() && path.back() == u'\\') {
        path.remove_suffix(1);
    }
    return path;
}

// True when path is parent itself or lies below it. A parent that is empty once its separators are
// removed covers nothing.
bool coversKey(View parent, View path) {
    parent = withoutTrailingSeparator(parent);
    if (parent.empty() || parent.size() > path.size()) {
        return false;
    }
    if (!sameText(path.substr(0, parent.size()), parent)) {
        return false;
    }
    // The match must end at a separator: "A\B" covers "A\B\C" but not "A\BC".
    return parent.size() == path.size() || path[parent.size()] == u'\\';
}

namespace {

// Picks the encoding by the byte order mark: FF FE means UTF-16 with the low byte first, and
// everything else is read as UTF-8, with or without its own mark.
std::u16string decode(const std::uint8_t* bytes, std::size_t size) {
    std::u16string text;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        const std::size_t units = (size - 2) / 2; // an odd last byte is dropped
        text.resize(units);
        for (std::size_t i = 0; i < units; ++i) {
            text[i] = char16_t(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
        }
        return text;
    }
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        size -= 3;
    }
    if (size == 0) {
        return text;
    }
    const char* utf8 = reinterpret_cast<const char*>(bytes);
    // The first call, without a buffer, gives the length; the second fills a buffer of that
    // length.
    const std::size_t units = text::utf8ToUtf16(utf8, size, nullptr, 0);
    std::wstring utf16(units, L'\0');
    if (units > 0) {
        text::utf8ToUtf16(utf8, size, &utf16[0], units);
    }
    text.resize(units);
    for (std::size_t i = 0; i < units; ++i) {
        text[i] = char16_t(utf16[i]); // UTF-16 units on every platform
    }
    return text;
}

// Physical lines of the decoded text; a CR before the LF is not part of the line.
class Lines {
public:
    explicit Lines(View text) : m_text(text) {}
    bool next(View& line) {
        if (m_pos >= m_text.size()) {
            return false;
        }
        std::size_t end = m_text.find(u'\n', m_pos);
        if (end == View::npos) {
            end = m_text.size();
        }
        line = m_text.substr(m_pos, end - m_pos);
        if (!line.empty() && line.back() == u'\r') {
            line.remove_suffix(1);
        }
        // For a last line without LF this lands beyond the end, and the next call returns false. A
        // text that ends in LF yields no extra empty line.
        m_pos = end + 1;
        return true;
    }

private:
    View m_text;
    std::size_t m_pos = 0;
};

} // namespace

// Expects text to start just after the opening quote. On success text starts just after the
// closing one; on failure text is unchanged, but out holds what was read so far.
bool parseQuoted(View& text, std::u16string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'"') {
            text.remove_prefix(i + 1);
            return true;
        }
        // Taking both units together keeps an escaped quote from ending the string. A backslash
        // that is the last unit has no partner and is copied as it is.
        if (c == u'\\' && i + 1 < text.size()) {
            const char16_t e = text[i + 1];
            switch (e) {
            case u'\\':
            case u'"':
                out += e;
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u'0':
                out += u'\0';
                break;
            default:
                // An unknown escape keeps its backslash, so \q stays two characters.
                out += c;
                out += e;
                break;
            }
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return false; // no closing quote
}

namespace {

// Comma-separated bytes of two hex digits, continued on the next line after a final '\'.
// The continuation lines are consumed even when a byte does not parse, so that the reader
// stays on the line structure.
bool parseHexBytes(View first, Lines& lines, std::vector<std::uint8_t>& out) {
    bool ok = true;
    View segment = first;
    for (;;) {
        // Blanks after the final backslash must go first, or the continuation would not be
        // recognised.
        segment = trimRight(segment);
        const bool more = !segment.empty() && segment.back() == u'\\';
        if (more) {
            segment.remove_suffix(1);
        }
        // In "01,02," the segment is empty after the second byte and the loop ends without an
        // error, while the gap in "01,,02" makes the list invalid.
        while (!segment.empty()) {
            const std::size_t comma = segment.find(u',');
            const View token = trim(segment.substr(0, comma));
            const bool last = comma == View::npos;
            segment = last ? View() : segment.substr(comma + 1);
            if (token.empty()) {
                // Only a trailing comma leaves an empty token.
                ok = ok && last;
                continue;
            }
            std::uint32_t byte = 0;
            // parseHex32 alone would accept eight digits; the limit of two keeps the value within
            // a byte. A single digit is accepted too.
            if (token.size() > 2 || !parseHex32(token, byte)) {
                ok = false;
                continue;
            }
            out.push_back(static_cast<std::uint8_t>(byte));
        }
        // If the text ends after a continuation mark, the bytes read so far count as the whole
        // list.
        if (!more || !lines.next(segment)) {
            return ok;
        }
        segment = trimLeft(segment);
    }
}

// Lowest byte first, whatever the machine's own order: 0x12345678 in 4 bytes is appended as 78 56
// 34 12.
void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Deletion and invalid differ for readKey: the first erases an earlier value of that name, the
// second leaves it in place.
enum class DataKind { value, deletion, invalid };

// The data after '='. Hex lists may take continuation lines from `lines`.
DataKind parseData(View data, Lines& lines, Value& value) {
    data = trimLeft(data);
    if (trimRight(data) == u"-") {
        return DataKind::deletion;
    }
    if (!data.empty() && data.front() == u'"') {
        data.remove_prefix(1);
        std::u16string text;
        // Only blanks may follow the closing quote; other text there makes the entry invalid.
        if (!parseQuoted(data, text) || !trim(data).empty()) {
            return DataKind::invalid;
        }
        value.type = kTypeString;
        value.data.reserve((text.size() + 1) * 2);
        for (char16_t c : text) {
            appendLittleEndian(value.data, c, 2);
        }
        // The stored string includes a terminating zero unit: "AB" becomes the six bytes 41 00 42
        // 00 00 00.
        appendLittleEndian(value.data, 0, 2);
        return DataKind::value;
    }
    if (takePrefix(data, u"dword:")) {
        std::uint32_t number = 0;
        if (!parseHex32(trimRight(data), number)) {
            return DataKind::invalid;
        }
        value.type = kTypeDword;
        appendLittleEndian(value.data, number, 4);
        return DataKind::value;
    }
    if (takePrefix(data, u"hex:")) {
        value.type = kTypeBinary;
    } else if (takePrefix(data, u"hex(")) {
        const std::size_t close = data.find(u')');
        std::uint32_t type = 0;
        // The bounds test comes before data[close + 1] is read. With "7):00" left, close is 1, the
        // type is 7, and removing 3 units leaves "00".
        if (close == View::npos || !parseHex32(data.substr(0, close), type) ||
            close + 1 >= data.size() || data[close + 1] != u':') {
            return DataKind::invalid;
        }
        value.type = type;
        data.remove_prefix(close + 2);
    } else {
        return DataKind::invalid;
    }
    return parseHexBytes(data, lines, value.data) ? DataKind::value : DataKind::invalid;
}

} // namespace

std::u16string fold(std::u16string name) {
    for (char16_t& c : name) {
        c = foldChar(c);
    }
    return name;
}

// The name is folded just as readKey folds it when storing, so the lookup ignores ASCII case. The
// pointer refers into values and is good only while that entry exists; an absent name gives null.
const Value* Key::find(const std::u16string& name) const {
    const auto it = values.find(fold(name));
    return it == values.end() ? nullptr : &it->second;
}

// Replays the file from top to bottom for one key, so later entries override earlier ones. Null
// bytes or an unknown header give a key with no values.
Key readKey(const void* bytes, std::size_t size, const std::u16string& path) {
    Key key;
    if (bytes == nullptr) {
        return key;
    }
    const std::u16string text = decode(static_cast<const std::uint8_t*>(bytes), size);
    const View keyPath = withoutTrailingSeparator(path);
    Lines lines(text);
    View line;

    // The header is the first line that is not empty.
    bool header = false;
    while (lines.next(line)) {
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        // The comparison is exact, including case; only blanks around the header are ignored.
        header = line == u"Windows Registry Editor Version 5.00" || line == u"REGEDIT4";
        break;
    }
    if (!header) {
        return key;
    }

    bool inKey = false;
    std::u16string name;
    while (lines.next(line)) {
        line = trimLeft(line);
        if (line.empty() || line.front() == u';') {
            continue;
        }
        if (line.front() == u'[') {
            const View section = trimRight(line);
            // Values after a section that does not parse belong to no known key.
            inKey = false;
            if (section.size() < 2 || section.back() != u']') {
                continue;
            }
            View inner = section.substr(1, section.size() - 2);
            if (!inner.empty() && inner.front() == u'-') {
                // Deleting the key or one of its parents discards all that was gathered so far. A
                // later section for the key can still set found again and add new values.
                if (coversKey(inner.substr(1), keyPath)) {
                    key.values.clear();
                    key.found = false;
                }
                continue;
            }
            // A key may have several sections; their values add up, as nothing is cleared here.
            inKey = sameText(withoutTrailingSeparator(inner), keyPath);
            key.found = key.found || inKey;
            continue;
        }
        if (line.front() != u'"' && line.front() != u'@') {
            continue;
        }
        View rest = line.substr(1);
        if (line.front() == u'@') {
            // The @ entry is stored under the empty name.
            name.clear();
        } else if (!parseQuoted(rest, name)) {
            continue;
        }
        rest = trimLeft(rest);
        if (rest.empty() || rest.front() != u'=') {
            continue;
        }
        rest.remove_prefix(1);
        Value value;
        // Parsed also outside the key: its hex lists consume their continuation lines.
        const DataKind kind = parseData(rest, lines, value);
        // An entry with bad data is skipped alone; a value read earlier under that name remains.
        if (!inKey || kind == DataKind::invalid) {
            continue;
        }
        if (kind == DataKind::deletion) {
            key.values.erase(fold(name));
        } else {
            key.values[fold(name)] = std::move(value);
        }
    }
    return key;
}

} // namespace plinth::userstore
