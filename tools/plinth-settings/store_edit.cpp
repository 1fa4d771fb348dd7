#include "store_edit.h"

#include "text.h"
#include "user_store.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

namespace plinth::settings_tool {

// Must stay ASCII, since sectionLine narrows each character to one byte when it writes the section
// header.
const char16_t kLoggerKeyPath[] = u"HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger";

namespace {

using View = std::u16string_view;
namespace userstore = plinth::userstore;

// Written to new files and quoted in the refusal message; scan compares against its own UTF-16
// literal of the same text, so the two have to change together.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00";

enum class Encoding { utf8, utf16 };

// One physical line: its content's bytes [begin, end) without CR LF or LF, `next` the offset
// after its line end (end itself for a last line without one), and the content decoded.
struct Line {
    // Offsets count from the file's first byte, byte order mark included, so they can be passed
    // straight to substr on the original file.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
    std::u16string text;
};

struct Layout {
    Encoding encoding = Encoding::utf8;
    std::size_t start = 0; // after the byte order mark
    // Without gaps or overlaps: each line begins at the previous line's `next`, and the first at
    // `start`.
    std::vector<Line> lines;
    // Stays empty when no line in the file is ended; editStore then fills in a default.
    std::string lineEnd; // as the file's first ended line has it, in the file's encoding
};

using userstore::coversKey;
using userstore::parseQuoted;
using userstore::sameText;
using userstore::takePrefix;
using userstore::trimLeft;
using userstore::trimRight;
using userstore::withoutTrailingSeparator;

std::u16string decodeUtf8(const char* bytes, std::size_t size) {
    if (size == 0) {
        return {};
    }
    const std::size_t units = plinth::text::utf8ToUtf16(bytes, size, nullptr, 0);
    std::wstring utf16(units, L'\0');
    if (units > 0) {
        plinth::text::utf8ToUtf16(bytes, size, &utf16[0], units);
    }
    return std::u16string(utf16.begin(), utf16.end());
}

// Splits the file into lines the way the reader does: at each LF, a CR before it dropped.
std::optional<Layout> split(const std::string& file, std::string& reason) {
    Layout layout;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t size = file.size();
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        layout.encoding = Encoding::utf16;
        layout.start = 2;
        // An even remainder is what lets unitAt read offset + 1 without running past the end.
        if ((size - 2) % 2 != 0) {
            reason = "it is UTF-16 with an odd number of bytes";
            return std::nullopt;
        }
    } else if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        layout.start = 3;
    }
    const std::size_t unit = layout.encoding == Encoding::utf16 ? 2 : 1;
    // In UTF-8 this returns single bytes, not characters. That is enough to find CR and LF,
    // because bytes below 0x80 never occur inside a multi-byte sequence. In UTF-16 the low byte
    // comes first: 0D 00 gives 0x000D.
    auto unitAt = [&](std::size_t offset) -> char16_t {
        return unit == 2 ? char16_t(bytes[offset] | (bytes[offset + 1] << 8)) : bytes[offset];
    };
    std::size_t pos = layout.start;
    // For "ab\r\n" at offset 0, lf is 3, next is 4 and end moves back to 2. A file that ends in LF
    // gets no extra empty line after it.
    while (pos < size) {
        Line line;
        line.begin = pos;
        std::size_t lf = pos;
        while (lf < size && unitAt(lf) != u'\n') {
            lf += unit;
        }
        line.end = lf;
        line.next = lf < size ? lf + unit : lf;
        // A CR counts as part of a line end only before an LF; on an unended last line it stays in
        // the content.
        if (lf < size && line.end > line.begin && unitAt(line.end - unit) == u'\r') {
            line.end -= unit;
        }
        if (layout.lineEnd.empty() && lf < size) {
            layout.lineEnd = file.substr(line.end, line.next - line.end);
        }
        if (unit == 2) {
            for (std::size_t i = line.begin; i < line.end; i += 2) {
                line.text += unitAt(i);
            }
        } else {
            line.text = decodeUtf8(file.data() + line.begin, line.end - line.begin);
        }
        layout.lines.push_back(std::move(line));
        pos = layout.lines.back().next;
    }
    return layout;
}

// The input must be ASCII: UTF-16LE is made by adding a zero high byte to each char, so "["
// becomes 5B 00. No byte order mark is added.
std::string encode(const Layout& layout, const std::string& ascii) {
    if (layout.encoding == Encoding::utf8) {
        return ascii;
    }
    std::string out;
    out.reserve(ascii.size() * 2);
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The data after '=' continues on the next lines: a hex list whose line ends with '\'.
bool takesContinuation(View data) {
    data = trimLeft(data);
    // Deletions, quoted strings and dwords are single-line forms, so a backslash at the end of one
    // of them does not pull in the next line.
    if (trimRight(data) == u"-" || (!data.empty() && data.front() == u'"') ||
        takePrefix(data, u"dword:")) {
        return false;
    }
    if (!takePrefix(data, u"hex:")) {
        if (!takePrefix(data, u"hex(")) {
            return false;
        }
        const std::size_t close = data.find(u')');
        // The type in parentheses must be 1 to 8 hex digits followed by "):". With "7):00,\" close
        // is 1, the colon is at index 2, and removing 3 characters leaves "00,\". The size test
        // has to come before data[close + 1] is read.
        if (close == View::npos || close == 0 || close > 8 || close + 1 >= data.size() ||
            data[close + 1] != u':') {
            return false;
        }
        for (std::size_t i = 0; i < close; ++i) {
            if (userstore::hexDigit(data[i]) < 0) {
                return false;
            }
        }
        data.remove_prefix(close + 2);
    }
    data = trimRight(data);
    return !data.empty() && data.back() == u'\\';
}

View trimmedRight(const Line& line) {
    return trimRight(line.text);
}

// Where the key's sections and the changed value's lines sit.
struct Scan {
    bool header = false;
    std::size_t headerLine = 0;
    // Once set it stays set, wherever in the file the deleting section stands.
    bool deletesKey = false;
    // Each section of the key: the line of its header and its last line that is not blank.
    struct Section {
        std::size_t headerLine;
        std::size_t lastContent;
    };
    std::vector<Section> sections;
    // The lines [first, last] of each assignment of the value in the key's sections.
    struct Occurrence {
        std::size_t first;
        std::size_t last;
    };
    std::vector<Occurrence> occurrences;
};

// `foldedName` must already have gone through userstore::fold, because it is compared with folded
// names from the file. Sections and occurrences come out in file order, which editStore relies on
// when it splices and when it takes the last one.
Scan scan(const Layout& layout, const std::u16string& foldedName) {
    Scan result;
    const View keyPath(kLoggerKeyPath);
    const std::vector<Line>& lines = layout.lines;
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        const View text = trimRight(trimLeft(lines[i].text));
        if (!text.empty()) {
            result.header = text == u"Windows Registry Editor Version 5.00" || text == u"REGEDIT4";
            result.headerLine = i;
            ++i;
            break;
        }
    }
    // Without a recognised header nothing further is scanned, so sections and occurrences are
    // empty.
    if (!result.header) {
        return result;
    }
    bool inKey = false;
    for (; i < lines.size(); ++i) {
        const View line = trimLeft(lines[i].text);
        if (line.empty()) {
            continue;
        }
        if (line.front() == u'[') {
            // A line starting with '[' ends the current section even if it is malformed, so values
            // below a broken header are not counted as the key's.
            inKey = false;
            const View section = trimRight(line);
            if (section.size() < 2 || section.back() != u']') {
                continue;
            }
            const View inner = section.substr(1, section.size() - 2);
            if (!inner.empty() && inner.front() == u'-') {
                result.deletesKey = result.deletesKey || coversKey(inner.substr(1), keyPath);
                continue;
            }
            inKey = sameText(withoutTrailingSeparator(inner), keyPath);
            if (inKey) {
                result.sections.push_back({i, i});
            }
            continue;
        }
        std::size_t last = i;
        if (line.front() == u'"' || line.front() == u'@') {
            View rest = line.substr(1);
            std::u16string name;
            // An '@' line has no quoted name, so `name` stays empty.
            const bool named = line.front() == u'@' || parseQuoted(rest, name);
            rest = trimLeft(rest);
            if (named && !rest.empty() && rest.front() == u'=') {
                rest.remove_prefix(1);
                if (takesContinuation(rest)) {
                    while (last + 1 < lines.size()) {
                        ++last;
                        const View segment = trimmedRight(lines[last]);
                        if (segment.empty() || segment.back() != u'\\') {
                            break;
                        }
                    }
                }
                if (inKey && userstore::fold(name) == foldedName) {
                    result.occurrences.push_back({i, last});
                }
            }
        }
        // Comments and unrecognised lines count as content but blank lines do not, so a value
        // inserted after this line lands before the blank lines that separate sections.
        if (inKey) {
            result.sections.back().lastContent = last;
        }
        // Resumes after the last continuation line, once the loop has added one.
        i = last;
    }
    return result;
}

// Builds the assignment as one physical line without a line end, however long the data is. A type
// 11 value of 1 becomes hex(b):01,00,00,00,00,00,00,00 after the name; a dword whose data is not 4
// bytes also takes the hex form.
std::string valueLine(const StoreChange& change) {
    std::string line = "\"";
    for (char16_t c : change.name) {
        line += static_cast<char>(c); // the tool's value names are ASCII
    }
    line += "\"=";
    char hex[16];
    if (change.type == userstore::kTypeDword && change.data.size() == 4) {
        std::uint32_t value = 0;
        // Goes from the highest byte down because the data is little-endian: 02 00 00 00 gives 2,
        // written as dword:00000002.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | change.data[static_cast<std::size_t>(i)];
        }
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(value));
        return line + "dword:" + hex;
    }
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(change.type));
    line += std::string("hex(") + hex + "):";
    for (std::size_t i = 0; i < change.data.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%s%02x", i == 0 ? "" : ",", change.data[i]);
        line += hex;
    }
    return line;
}

std::string sectionLine() {
    std::string line = "[";
    for (const char16_t* c = kLoggerKeyPath; *c; ++c) {
        line += static_cast<char>(*c);
    }
    return line + "]";
}

bool sameValue(const userstore::Value& a, const userstore::Value& b) {
    return a.type == b.type && a.data == b.data;
}

// The key after the edit holds exactly what it held before with the one change applied.
bool readsAsIntended(const std::string* before, const std::string& after,
                     const StoreChange& change) {
    userstore::Key expected;
    if (before != nullptr) {
        expected = userstore::readKey(before->data(), before->size(), kLoggerKeyPath);
    }
    const std::u16string folded = userstore::fold(change.name);
    // `found` is left alone here: a removal keeps the section header, so the key must still be
    // found afterwards.
    if (change.remove) {
        expected.values.erase(folded);
    } else {
        expected.found = true;
        expected.values[folded] = userstore::Value{change.type, change.data};
    }
    const userstore::Key actual = userstore::readKey(after.data(), after.size(), kLoggerKeyPath);
    // Equal sizes plus a match for each expected name rule out extra values as well as missing or
    // altered ones.
    if (actual.found != expected.found || actual.values.size() != expected.values.size()) {
        return false;
    }
    for (const auto& [name, value] : expected.values) {
        const auto it = actual.values.find(name);
        if (it == actual.values.end() || !sameValue(it->second, value)) {
            return false;
        }
    }
    return true;
}

EditResult refused(std::string reason) {
    EditResult result;
    result.status = EditResult::kRefused;
    result.reason = std::move(reason);
    return result;
}

} // namespace

EditResult editStore(const std::string* file, const StoreChange& change) {
    std::string reason;
    std::optional<Layout> layout;
    if (file != nullptr) {
        layout = split(*file, reason);
        if (!layout) {
            return refused(reason);
        }
    } else {
        // A missing file becomes an empty UTF-8 layout without lines, which then counts as blank.
        layout = Layout{};
    }
    Scan found = scan(*layout, userstore::fold(change.name));
    // Blank files are accepted, including those with just a byte order mark, since all_of is true
    // for no lines. Other content without a header is refused.
    const bool blank =
        !found.header && std::all_of(layout->lines.begin(), layout->lines.end(),
                                     [](const Line& line) { return trimLeft(line.text).empty(); });
    if (!found.header && !blank) {
        return refused(std::string("its first line is not \"") + kHeader +
                       "\" or \"REGEDIT4\", so it is not a registry file");
    }
    // Checked before any edit, for removals as well as sets.
    if (found.deletesKey) {
        return refused("it deletes the key or a parent with a [-...] section");
    }
    if (layout->lineEnd.empty()) {
        layout->lineEnd = encode(*layout, layout->encoding == Encoding::utf16 ? "\r\n" : "\n");
    }
    const std::string& eol = layout->lineEnd;
    const std::string original = file != nullptr ? *file : std::string();
    std::string edited;

    if (change.remove) {
        // Also the result when there is no file, so a removal never creates one.
        if (found.occurrences.empty()) {
            EditResult result;
            result.status = EditResult::kUnchanged;
            return result;
        }
        // Every assignment goes, so that no earlier one takes over.
        std::size_t copied = 0;
        // `copied` marks where the uncopied rest starts. If the assignments cover bytes 40 to 60
        // and 80 to 95 of 100, the output is 0 to 40, 60 to 80 and 95 to 100. Whole lines go, with
        // their indentation and line ends.
        for (const Scan::Occurrence& occurrence : found.occurrences) {
            const std::size_t from = layout->lines[occurrence.first].begin;
            edited += original.substr(copied, from - copied);
            copied = layout->lines[occurrence.last].next;
        }
        edited += original.substr(copied);
    } else if (!found.occurrences.empty()) {
        // The last assignment is the one the reader keeps: it is rewritten in place, with its
        // indentation and line end.
        const Scan::Occurrence& last = found.occurrences.back();
        const Line& first = layout->lines[last.first];
        // Trimmed characters are converted to bytes: two leading spaces are 2 bytes in UTF-8 and 4
        // in UTF-16.
        const std::size_t indent =
            (first.text.size() - trimLeft(first.text).size()) *
            (layout->encoding == Encoding::utf16 ? 2 : 1); // spaces and tabs are one byte in UTF-8
        const Line& end = layout->lines[last.last];
        // Resuming at end.end, not next, keeps the old line end, and a value spread over several
        // lines collapses into one.
        edited = original.substr(0, first.begin + indent) + encode(*layout, valueLine(change)) +
                 original.substr(end.end);
    } else if (!found.sections.empty()) {
        // A new line after the last one of the key's last section.
        const Line& after = layout->lines[found.sections.back().lastContent];
        const std::string line = encode(*layout, valueLine(change));
        // Equal offsets mean the file's last line has no line end; the separator then goes before
        // the new value, and the file still ends without one.
        if (after.next == after.end) {
            edited = original.substr(0, after.end) + eol + line + original.substr(after.end);
        } else {
            edited = original.substr(0, after.next) + line + eol + original.substr(after.next);
        }
    } else {
        // The key's section at the end, after an empty line.
        if (blank) {
            // Keeps the byte order mark, if there is one, and drops the blank lines.
            edited = original.substr(0, layout->start) + encode(*layout, kHeader) + eol + eol;
        } else {
            edited = original;
            const Line& last = layout->lines.back();
            // First ends an unended last line, then adds an empty line unless the last one is
            // already blank. lines.back() is valid because a header was found, so there is at
            // least one line.
            if (last.next == last.end) {
                edited += eol;
            }
            if (!trimLeft(last.text).empty()) {
                edited += eol;
            }
        }
        edited += encode(*layout, sectionLine()) + eol + encode(*layout, valueLine(change)) + eol;
    }

    // Compares bytes, not values: setting the same data over a differently written line still
    // counts as a change.
    if (file != nullptr && edited == *file) {
        EditResult result;
        result.status = EditResult::kUnchanged;
        return result;
    }
    if (!readsAsIntended(file, edited, change)) {
        return refused("the change would not read back as intended (a line of the key that this "
                       "tool cannot place safely)");
    }
    EditResult result;
    result.status = EditResult::kChanged;
    result.bytes = std::move(edited);
    return result;
}

} // namespace plinth::settings_tool
