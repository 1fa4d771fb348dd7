// The record line's one layout, written through two writers: one that fills a buffer known to
// hold the line (also made over as the log file stores it), and one that stores it as the log
// file does, cut to its buffer.
#include "record_format.h"

#include <cassert>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace plinth::logging {
namespace {

constexpr char kLevelNames[9][4] = {"0FF", "FTL", "CRT", "ERR", "WRN", "NTC", "INF", "DBG", "TRC"};
constexpr std::size_t kTimeFieldLength = 13; // [hh:mm:ss.cc]

// The levels 0 to 8 have names; others print their number.
bool isLevelNamed(int level) noexcept {
    return level >= 0 && static_cast<std::size_t>(level) < std::size(kLevelNames);
}

// "00" to "99", so that a time field takes a copy rather than a division.
struct DigitPairs {
    constexpr DigitPairs() {
        for (std::size_t i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
    char text[200] = {};
};
constexpr DigitPairs kDigitPairs;

char* writeTwoDigits(char* out, int value) noexcept {
    value = value < 0 ? 0 : value > 99 ? 99 : value;
    std::memcpy(out, kDigitPairs.text + static_cast<std::ptrdiff_t>(2 * value), 2);
    return out + 2;
}

std::uint64_t magnitude(std::int64_t value) noexcept {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::size_t decimalLength(std::int64_t value) noexcept {
    std::size_t length = value < 0 ? 2 : 1;
    for (std::uint64_t rest = magnitude(value); rest >= 10; rest /= 10) {
        ++length;
    }
    return length;
}

// Writes the decimalLength(value) bytes of `value`, from the back.
void writeDecimal(char* out, std::size_t length, std::int64_t value) noexcept {
    std::uint64_t rest = magnitude(value);
    char* digit = out + length;
    do {
        *--digit = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) {
        *out = '-';
    }
}

// Lowercase hexadecimal, at least four digits.
std::size_t hexLength(std::uint32_t value) noexcept {
    std::size_t length = 4;
    while (length < 8 && (value >> (4 * length)) != 0) {
        ++length;
    }
    return length;
}

// The lengths of the record's parts that vary, measured once for all passes over the line.
struct PartLengths {
    explicit PartLengths(const Record& record) noexcept
        : location(record.withLocation && record.file != nullptr && record.line > 0),
          threadId(hexLength(record.threadId)),
          level(isLevelNamed(record.level) ? 3 : decimalLength(record.level)),
          module(record.module ? std::strlen(record.module) : 0),
          file(location ? std::strlen(record.file) : 0),
          line(location ? decimalLength(record.line) : 0),
          text(record.text ? std::strlen(record.text) : 0) {}

    // The line's bytes, its line feed included: the fields of layOut below, one by one.
    std::size_t lineLength(const Record& record) const noexcept {
        return kTimeFieldLength + (1 + threadId + 1) + (1 + level + 1) +
               (record.module ? 1 + module + 1 : 0) + 1 + (location ? 4 + file + 7 + line + 2 : 0) +
               text + 1;
    }

    bool location; // the line carries its source file and line
    std::size_t threadId;
    std::size_t level;
    std::size_t module;
    std::size_t file;
    std::size_t line;
    std::size_t text;
};

std::size_t countLineFeeds(const char* text, std::size_t length) noexcept {
    std::size_t count = 0;
    for (const char* end = text + length;
         (text = static_cast<const char*>(std::memchr(text, '\n', end - text))) != nullptr;
         ++text) {
        ++count;
    }
    return count;
}

// The longest field that a writer is handed to fill: a 64-bit number with its sign.
constexpr std::size_t kLongestField = 20;

// [hh:mm:ss.cc][thread][level][module] in {file, line n} text, and the line's end. A field of a
// known length is handed to the writer with the code that fills it in place.
template <class Writer>
void layOut(const Record& record, const PartLengths& lengths, Writer& out) noexcept {
    out.field(kTimeFieldLength, [&](char* p) {
        *p++ = '[';
        p = writeTwoDigits(p, record.stamp.hour);
        *p++ = ':';
        p = writeTwoDigits(p, record.stamp.minute);
        *p++ = ':';
        p = writeTwoDigits(p, record.stamp.second);
        *p++ = '.';
        p = writeTwoDigits(p, record.stamp.millisecond / 10);
        *p = ']';
    });

    out.field(lengths.threadId + 2, [&](char* p) {
        *p = '[';
        char* digit = p + 1 + lengths.threadId;
        *digit = ']';
        for (std::uint32_t rest = record.threadId; digit != p + 1; rest >>= 4) {
            *--digit = "0123456789abcdef"[rest & 0xF];
        }
    });

    out.put('[');
    if (isLevelNamed(record.level)) {
        out.append(kLevelNames[record.level], 3);
    } else {
        out.field(lengths.level, [&](char* p) { writeDecimal(p, lengths.level, record.level); });
    }
    out.put(']');

    if (record.module) {
        out.put('[');
        out.append(record.module, lengths.module);
        out.put(']');
    }
    out.put(' ');
    if (lengths.location) {
        out.append("in {", 4);
        out.append(record.file, lengths.file);
        out.append(", line ", 7);
        out.field(lengths.line, [&](char* p) { writeDecimal(p, lengths.line, record.line); });
        out.append("} ", 2);
    }
    if (record.text) {
        out.append(record.text, lengths.text);
    }
    out.endLine();
}

// Fills a buffer that holds the whole line, its line feed and a terminator.
class LineInBuffer {
public:
    explicit LineInBuffer(char* out) noexcept : m_out(out) {}
    template <class Fill> void field(std::size_t length, Fill fill) noexcept {
        fill(m_out);
        m_out += length;
    }
    void append(const char* text, std::size_t length) noexcept {
        std::memcpy(m_out, text, length);
        m_out += length;
    }
    void put(char value) noexcept { *m_out++ = value; }
    void endLine() noexcept {
        *m_out++ = '\n';
        *m_out = '\0';
    }
    const char* end() const noexcept { return m_out; }

private:
    char* m_out;
};

// Stores the line as the log file holds it: every line feed as CR LF, cut where the buffer
// ends but for the room of the CR LF that ends the line.
class StoredLine {
public:
    StoredLine(char* out, std::size_t capacity) noexcept : m_out(out), m_room(capacity - 2) {}
    template <class Fill> void field(std::size_t length, Fill fill) noexcept {
        char bytes[kLongestField];
        fill(bytes);
        append(bytes, length);
    }
    void append(const char* text, std::size_t length) noexcept {
        for (std::size_t i = 0; i < length; ++i) {
            put(text[i]);
        }
    }
    void put(char value) noexcept {
        if (value == '\n') {
            store('\r');
        }
        store(value);
    }
    void endLine() noexcept {
        m_out[m_length++] = '\r';
        m_out[m_length++] = '\n';
    }
    std::size_t length() const noexcept { return m_length; }

private:
    void store(char value) noexcept {
        if (m_length < m_room) {
            m_out[m_length++] = value;
        }
    }

    char* m_out;
    std::size_t m_room;
    std::size_t m_length = 0;
};

} // namespace

std::size_t formatRecord(const Record& record, char* out, std::size_t capacity) noexcept {
    const PartLengths lengths(record);
    const std::size_t length = lengths.lineLength(record);
    if (length < capacity) {
        LineInBuffer line(out);
        layOut(record, lengths, line);
        assert(line.end() == out + length);
    }
    return length;
}

std::size_t formatRecordAsStored(const Record& record, char* out, std::size_t capacity) noexcept {
    // Laid out as the logger's line, with room for the CR of its end, and then looked over for
    // line feeds in its texts: most records have none, and one look at the whole line costs
    // less than one at each text.
    const std::size_t length = formatRecord(record, out, capacity > 0 ? capacity - 1 : 0);
    if (capacity == 0 || length >= capacity - 1) {
        // Too long for `out`: only the stored length, measured part by part.
        const PartLengths lengths(record);
        std::size_t lineFeeds = 1;
        for (const char* text :
             {record.module, lengths.location ? record.file : nullptr, record.text}) {
            if (text != nullptr) {
                lineFeeds += countLineFeeds(text, std::strlen(text));
            }
        }
        return length + lineFeeds;
    }
    const std::size_t inner = countLineFeeds(out, length - 1);
    const std::size_t stored = length + 1 + inner;
    if (inner == 0) {
        std::memcpy(out + length - 1, "\r\n", 3);
        return stored;
    }
    if (stored >= capacity) {
        return stored;
    }
    // Each line feed becomes CR LF, from the back, the terminator included.
    for (std::size_t from = length + 1, to = stored + 1; from != 0;) {
        const char c = out[--from];
        out[--to] = c;
        if (c == '\n') {
            out[--to] = '\r';
        }
    }
    return stored;
}

std::size_t formatStoredRecord(const Record& record, char* out, std::size_t capacity) noexcept {
    StoredLine line(out, capacity);
    layOut(record, PartLengths(record), line);
    return line.length();
}

} // namespace plinth::logging
