// The record line's one layout, written through three writers: one that counts its bytes, one
// that fills a buffer known to hold it, and one that stores it as the log file does.
#include "record_format.h"

#include <cstring>
#include <iterator>

namespace plinth::logging {
namespace {

constexpr char kLevelNames[9][4] = {"0FF", "FTL", "CRT", "ERR", "WRN", "NTC", "INF", "DBG", "TRC"};
constexpr std::size_t kTimeFieldLength = 13; // [hh:mm:ss.cc]

// The levels 0 to 8 have names; others print their number.
bool isLevelNamed(int level) noexcept {
    return level >= 0 && static_cast<std::size_t>(level) < std::size(kLevelNames);
}

char* writeTwoDigits(char* out, int value) noexcept {
    value = value < 0 ? 0 : value > 99 ? 99 : value;
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// A number in decimal, with its minus sign when it is negative.
class Decimal {
public:
    explicit Decimal(std::int64_t value) noexcept {
        std::uint64_t rest =
            value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            m_text[--m_first] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (value < 0) {
            m_text[--m_first] = '-';
        }
    }
    const char* text() const noexcept { return m_text + m_first; }
    std::size_t length() const noexcept { return sizeof(m_text) - m_first; }

private:
    char m_text[20]; // the longest: -9223372036854775808
    std::size_t m_first = sizeof(m_text);
};

// The lengths of the record's texts, read once for all passes over the line.
struct TextLengths {
    explicit TextLengths(const Record& record) noexcept
        : location(record.withLocation && record.file != nullptr && record.line > 0),
          module(record.module ? std::strlen(record.module) : 0),
          file(location ? std::strlen(record.file) : 0),
          text(record.text ? std::strlen(record.text) : 0) {}

    bool location; // the line carries its source file and line
    std::size_t module;
    std::size_t file;
    std::size_t text;
};

// [hh:mm:ss.cc][thread][level][module] in {file, line n} text, and the line's end.
template <class Writer>
void layOut(const Record& record, const TextLengths& lengths, Writer& out) noexcept {
    char time[kTimeFieldLength];
    char* p = time;
    *p++ = '[';
    p = writeTwoDigits(p, record.stamp.hour);
    *p++ = ':';
    p = writeTwoDigits(p, record.stamp.minute);
    *p++ = ':';
    p = writeTwoDigits(p, record.stamp.second);
    *p++ = '.';
    p = writeTwoDigits(p, record.stamp.millisecond / 10);
    *p = ']';
    out.append(time, sizeof(time));

    // Lowercase hexadecimal, at least four digits.
    std::size_t digits = 4;
    while (digits < 8 && (record.threadId >> (4 * digits)) != 0) {
        ++digits;
    }
    char id[8 + 2];
    id[0] = '[';
    for (std::size_t i = 0; i < digits; ++i) {
        id[digits - i] = "0123456789abcdef"[(record.threadId >> (4 * i)) & 0xF];
    }
    id[digits + 1] = ']';
    out.append(id, digits + 2);

    out.put('[');
    if (isLevelNamed(record.level)) {
        out.append(kLevelNames[record.level], 3);
    } else {
        const Decimal level(record.level);
        out.append(level.text(), level.length());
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
        const Decimal line(record.line);
        out.append(line.text(), line.length());
        out.append("} ", 2);
    }
    if (record.text) {
        out.append(record.text, lengths.text);
    }
    out.endLine();
}

// Counts the line's bytes, its line feed included.
class LineLength {
public:
    void append(const char* /*text*/, std::size_t length) noexcept { m_length += length; }
    void put(char /*value*/) noexcept { ++m_length; }
    void endLine() noexcept { ++m_length; }
    std::size_t length() const noexcept { return m_length; }

private:
    std::size_t m_length = 0;
};

// Fills a buffer that holds the whole line, its line feed and a terminator.
class LineInBuffer {
public:
    explicit LineInBuffer(char* out) noexcept : m_out(out) {}
    void append(const char* text, std::size_t length) noexcept {
        std::memcpy(m_out, text, length);
        m_out += length;
    }
    void put(char value) noexcept { *m_out++ = value; }
    void endLine() noexcept {
        *m_out++ = '\n';
        *m_out = '\0';
    }

private:
    char* m_out;
};

// Stores the line as the log file holds it: every line feed as CR LF, cut where the buffer
// ends but for the room of the CR LF that ends the line.
class StoredLine {
public:
    StoredLine(char* out, std::size_t capacity) noexcept : m_out(out), m_room(capacity - 2) {}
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
    const TextLengths lengths(record);
    LineLength measured;
    layOut(record, lengths, measured);
    if (measured.length() < capacity) {
        LineInBuffer line(out);
        layOut(record, lengths, line);
    }
    return measured.length();
}

std::size_t formatStoredRecord(const Record& record, char* out, std::size_t capacity) noexcept {
    StoredLine line(out, capacity);
    layOut(record, TextLengths(record), line);
    return line.length();
}

} // namespace plinth::logging
