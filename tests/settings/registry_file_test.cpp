// The per-user store reader of the Linux lane: well-formed files in every encoding, damaged
// files, random and mutated files, and files that a registry editor exported.
#include "user_store.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef PLINTH_SETTINGS_DATA_DIR
#error "PLINTH_SETTINGS_DATA_DIR must name the folder of the committed fixtures"
#endif

namespace {

using plinth::userstore::Key;
using plinth::userstore::readKey;

const std::u16string kLogger = u"HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger";

// The size is passed along because the test files contain NUL bytes, which would end a C string
// early.
Key read(const std::string& bytes) {
    return readKey(bytes.data(), bytes.size(), kLogger);
}

// "name=type:hex bytes;" for each value in name order, after "found;" or "absent;".
std::string render(const Key& key) {
    std::ostringstream out;
    out << (key.found ? "found;" : "absent;");
    for (const auto& [name, value] : key.values) {
        for (char16_t c : name) {
            if (c >= 0x20 && c < 0x7F) {
                out << static_cast<char>(c);
            } else {
                out << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
            }
        }
        out << '=' << value.type << ':';
        static const char digits[] = "0123456789abcdef";
        // High digit first, bytes in stored order: a dword 5 is kept little-endian and shows as
        // 05000000.
        for (std::uint8_t b : value.data) {
            out << digits[b >> 4] << digits[b & 15];
        }
        out << ';';
    }
    return out.str();
}

// UTF-8 text (ASCII in these tables) to UTF-16LE bytes.
std::string utf16le(const std::string& text, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    // Each byte becomes one unit with a zero high byte, so A gives 41 00. UTF-8 sequences are not
    // decoded: a byte from 0x80 up becomes the character of that number.
    for (unsigned char c : text) {
        out += static_cast<char>(c);
        out += '\0';
    }
    return out;
}

// Expects text with bare LF: a CR LF already there would become CR CR LF.
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kSection = "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n";
// The dword is written as a number, the hex(b) list as bytes in stored order:
// 00,04,00,00,01,00,00,00 is 0x100000400, which does not fit 32 bits.
const std::string kBoth = "\"LogLevel\"=dword:00000005\n"
                          "\"LogFileMaxSize\"=hex(b):00,04,00,00,01,00,00,00\n";
// Names come back in lower case and sorted, so logfilemaxsize stands before loglevel; 11 is
// REG_QWORD and 4 is REG_DWORD. DamagedFiles cuts off the first 6 characters, "found;", to append
// the rest to other results, so that prefix must stay.
const std::string kBothRead = "found;logfilemaxsize=11:0004000001000000;loglevel=4:05000000;";

// what labels a failure, and expected is in the form that render() gives.
struct Case {
    const char* what;
    std::string text; // UTF-8, LF line ends
    std::string expected;
};

// Each well-formed case reads the same in UTF-8, UTF-8 with BOM and UTF-16LE with BOM, with
// LF and with CR LF line ends.
TEST(RegistryFile, WellFormedFilesInEveryEncoding) {
    // Paths must match by whole components: LoggerX is not Logger, and deleting Corv leaves
    // Corvane alone, while deleting Corvane takes Logger with it. In the case of a deletion at the
    // end, substr(1) drops the opening bracket of kSection so that "[-" can take its place. Short
    // numbers are padded on the left: dword:1 reads as 01000000.
    const std::vector<Case> cases = {
        {"both values", kHeader + kSection + kBoth, kBothRead},
        {"names compare without case",
         kHeader + "[hkey_current_user\\Software\\CORVANE\\logger]\n\"LOGLEVEL\"=DWORD:0000000A\n",
         "found;loglevel=4:0a000000;"},
        {"trailing separator of the section",
         kHeader + "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger\\]\n" + kBoth, kBothRead},
        {"REGEDIT4 header", "REGEDIT4\n\n" + kSection + kBoth, kBothRead},
        {"no header", kSection + kBoth, "absent;"},
        {"empty section", kHeader + kSection, "found;"},
        {"other hive only", kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Logger]\n" + kBoth,
         "absent;"},
        {"other hive beside",
         kHeader +
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Logger]\n"
             "\"LogLevel\"=dword:00000001\n" +
             kSection + "\"LogFileMaxSize\"=hex(b):00,08,00,00,00,00,00,00\n",
         "found;logfilemaxsize=11:0008000000000000;"},
        {"subkey and parent are other keys",
         kHeader + "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane]\n\"LogLevel\"=dword:1\n"
                   "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger\\Sub]\n\"LogLevel\"=dword:2\n"
                   "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\LoggerX]\n\"LogLevel\"=dword:3\n",
         "absent;"},
        {"later assignment wins, sections merge",
         kHeader + kSection + "\"LogLevel\"=dword:1\n[HKEY_CURRENT_USER\\Other]\n" + kSection +
             "\"loglevel\"=dword:2\n",
         "found;loglevel=4:02000000;"},
        {"value deletion", kHeader + kSection + kBoth + "\"LogLevel\"=-\n",
         "found;logfilemaxsize=11:0004000001000000;"},
        {"key deletion through a parent, then again",
         kHeader + kSection + kBoth + "[-HKEY_CURRENT_USER\\SOFTWARE\\Corvane]\n" + kSection +
             "\"LogLevel\"=dword:7\n",
         "found;loglevel=4:07000000;"},
        {"key deletion at the end", kHeader + kSection + kBoth + "[-" + kSection.substr(1),
         "absent;"},
        {"deletion of another key",
         kHeader + kSection + kBoth + "[-HKEY_CURRENT_USER\\SOFTWARE\\Corv]\n", kBothRead},
        {"hex list with continuation lines",
         kHeader + kSection +
             "\"LogFileMaxSize\"=hex(b):00,04,\\\n  00,00,\\\n\t01,00,00,00\n"
             "\"LogLevel\"=dword:3\n",
         "found;logfilemaxsize=11:0004000001000000;loglevel=4:03000000;"},
        {"strings, default value, other types",
         kHeader + kSection +
             "@=\"def\"\n\"Folder\"=\"C:\\\\logs \\\"x\\\"\"\n\"Bin\"=hex:01,ff\n"
             "\"None\"=hex(0):\n\"Multi\"=hex(7):61,00,00,00,00,00\n",
         "found;=1:6400650066000000;bin=3:01ff;folder=1:43003a005c006c006f0067007300200022007800"
         "22000000;multi=7:610000000000;none=0:;"},
        {"comments, blank lines and indentation",
         kHeader + "; a comment\n\n   " + kSection +
             "  ; \"LogLevel\"=dword:1\n\t\"LogLevel\" = dword:00000009  \n",
         "found;loglevel=4:09000000;"},
        {"a bad line is skipped, the next is read",
         kHeader + kSection +
             "\"LogLevel\"=dword:xyz\n\"LogFileMaxSize\"=hex(b):00,04,00,00,01,00,00,00\n",
         "found;logfilemaxsize=11:0004000001000000;"},
        {"a damaged section header ends the key",
         kHeader + kSection +
             "\"LogLevel\"=dword:1\n[HKEY_CURRENT_USER\\x\n\"LogFileMaxSize\"=hex(b):01\n",
         "found;loglevel=4:01000000;"},
    };
    // One expected text serves all five forms, so encoding and line ends must leave no trace in
    // the result. The UTF-16 forms carry a BOM because the reader does not recognise UTF-16
    // without one, as DamagedFiles shows. The cases must stay ASCII, since utf16le() only widens
    // bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(render(read(c.text)), c.expected) << "UTF-8";
        EXPECT_EQ(render(read("\xEF\xBB\xBF" + c.text)), c.expected) << "UTF-8 with BOM";
        EXPECT_EQ(render(read(utf16le(c.text, true))), c.expected) << "UTF-16LE";
        EXPECT_EQ(render(read(withCrLf(c.text))), c.expected) << "UTF-8, CR LF";
        EXPECT_EQ(render(read(utf16le(withCrLf(c.text), true))), c.expected) << "UTF-16LE, CR LF";
    }
}

TEST(RegistryFile, NonAsciiTextAndNames) {
    // U+00E9 and U+1F600 in UTF-8 become UTF-16 in the value; a malformed byte becomes U+FFFD.
    const Key key = read(kHeader + kSection + "\"T\xC3\xA9\"=\"\xC3\xA9\xF0\x9F\x98\x80\xFF\"\n");
    // The data in units of two bytes: e900 is U+00E9, 3dd8 00de is the surrogate pair D83D DE00
    // for U+1F600, fdff is U+FFFD for the stray byte FF, and 0000 is the terminator.
    EXPECT_EQ(render(key), "found;t\\ue9=1:e9003dd800defdff0000;");
    // The name is kept as a lower-case t, yet a search with a capital T finds it: find() folds its
    // argument too.
    EXPECT_NE(key.find(u"T\u00E9"), nullptr);
    EXPECT_EQ(key.find(u"T\u00C9"), nullptr); // only ASCII letters fold
}

// Damaged files: each gives the listed outcome, and the values around the damage are read.
TEST(RegistryFile, DamagedFiles) {
    const std::string lineOfAMegabyte(1 << 20, 'A');
    const std::string valueOfAMegabyte = "\"Big\"=\"" + std::string(1 << 20, 'x') + "\"\n";
    // A damaged value is dropped as a whole, not cut to its good part: nine dword digits or an
    // empty token in a hex list leave no value. A list that merely stops after a comma or a
    // backslash keeps its bytes, so 00,04,00, gives 000400. In the garbage case the backslash
    // joins the zz line to B, which costs B but not the lines after it. Literals with a NUL inside
    // need their explicit length, or the string would end there.
    const std::vector<Case> cases = {
        {"empty", "", "absent;"},
        {"only a UTF-8 BOM", "\xEF\xBB\xBF", "absent;"},
        {"only a UTF-16 BOM", "\xFF\xFE", "absent;"},
        {"odd UTF-16 length", utf16le(kHeader + kSection + kBoth, true) + "\x41", kBothRead},
        {"UTF-16 without BOM", utf16le(kHeader + kSection + kBoth, false), "absent;"},
        {"UTF-16 big-endian",
         [] {
             // Makes big-endian text by a shift of one byte: a leading 00 goes in front and the
             // last 00 is dropped, so 57 00 69 00 becomes 00 57 00 69. The expected result is
             // "absent;", as the reader does not decode this byte order.
             const std::string le = utf16le(kHeader + kSection + kBoth, false);
             return std::string("\xFE\xFF\0", 3) + le.substr(0, le.size() - 1);
         }(),
         "absent;"},
        {"header only", kHeader, "absent;"},
        {"lone CR line ends", "Windows Registry Editor Version 5.00\r\r" + kSection + kBoth,
         "absent;"},
        {"truncated section at the end", kHeader + "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Log",
         "absent;"},
        {"truncated name", kHeader + kSection + "\"LogLev", "found;"},
        {"truncated type", kHeader + kSection + "\"LogLevel\"=dwo", "found;"},
        {"truncated dword", kHeader + kSection + "\"LogLevel\"=dword:", "found;"},
        {"truncated hex list", kHeader + kSection + "\"LogFileMaxSize\"=hex(b):00,04,00,",
         "found;logfilemaxsize=11:000400;"},
        {"continuation at the end", kHeader + kSection + "\"LogFileMaxSize\"=hex(b):00,04,\\",
         "found;logfilemaxsize=11:0004;"},
        {"continuation swallowing garbage", kHeader + kSection + "\"B\"=hex:00,\\\nzz\n" + kBoth,
         kBothRead},
        {"nine dword digits", kHeader + kSection + "\"LogLevel\"=dword:000000001\n", "found;"},
        {"three hex digits", kHeader + kSection + "\"LogLevel\"=hex(4):005,00,00,00\n", "found;"},
        {"empty hex token", kHeader + kSection + "\"LogLevel\"=hex(4):05,,00,00\n", "found;"},
        {"bad type number",
         kHeader + kSection +
             "\"A\"=hex(100000000):00\n\"B\"=hex(zz):00\n"
             "\"C\"=hex(4:00\n\"D\"=hex(4)00\n",
         "found;"},
        {"unterminated string", kHeader + kSection + "\"Folder\"=\"abc\n" + kBoth, kBothRead},
        {"text after the data", kHeader + kSection + "\"LogLevel\"=dword:5 x\n\"F\"=\"a\" b\n",
         "found;"},
        {"no equals sign", kHeader + kSection + "\"LogLevel\" dword:5\n\"LogLevel\"\n", "found;"},
        {"wrong types and lengths kept as written",
         kHeader + kSection +
             "\"LogLevel\"=\"5\"\n\"LogFileMaxSize\"=hex(b):00,04,00,00,01,00,00,00,00\n",
         "found;logfilemaxsize=11:000400000100000000;loglevel=1:35000000;"},
        {"a line of a megabyte", kHeader + kSection + lineOfAMegabyte + "\n" + kBoth, kBothRead},
        {"a value of a megabyte", kHeader + kSection + valueOfAMegabyte + kBoth,
         "found;big=1:" +
             [] {
                 // Each x becomes the unit 78 00, and a terminator follows, so a value of 1048576
                 // characters has 2097154 bytes of data.
                 std::string hex;
                 for (int i = 0; i < (1 << 20); ++i) {
                     hex += "7800";
                 }
                 return hex + "0000";
             }() +
             ";" + kBothRead.substr(6)},
        {"binary garbage between the lines",
         kHeader + kSection + std::string("\0\xFF\xFE\x01\x80\n\"\0\"=dword:1\n", 18) + kBoth,
         std::string("found;\0=4:01000000;", 19) + kBothRead.substr(6)},
        {"a NUL inside the name", kHeader + kSection + std::string("\"Log\0Level\"=dword:1\n", 20),
         std::string("found;log\0level=4:01000000;", 27)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // NUL characters show as \u0 in the rendering: compare on that form.
        std::string expected = c.expected;
        std::string shown;
        for (char ch : expected) {
            shown += ch == '\0' ? std::string("\\u0") : std::string(1, ch);
        }
        EXPECT_EQ(render(read(c.text)), shown);
    }
}

// Random bytes, biased towards the format's own characters, and mutations of good files:
// the reader returns, the result is the same on a second read, and no value is larger than
// the file it came from. Deterministic seeds, bounded sizes.
void checkInvariants(const std::string& bytes) {
    // Two reads of the same bytes that differ would mean that the result depends on something
    // besides the input.
    const Key first = read(bytes);
    const Key second = read(bytes);
    ASSERT_EQ(render(first), render(second));
    for (const auto& [name, value] : first.values) {
        // A string may outgrow its file: each ASCII character takes one byte in UTF-8 and two in
        // the value, and the terminator adds two more. That gives the bound of twice the size plus
        // 2. A failing ASSERT leaves only this function, so the caller's loop goes on with its
        // next round.
        ASSERT_LE(value.data.size(), bytes.size() * 2 + 2);
        ASSERT_LE(name.size(), bytes.size());
    }
}

TEST(RegistryFile, RandomFiles) {
    // CR and LF stand in the list twice to make line ends more frequent, so that the bytes form
    // many short lines.
    const std::string alphabet =
        "[]\"=:,\\-@; \t\r\n\r\nhexdwordHEXDWORD(b)(7)0123456789abcdefABCDEF"
        "HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger";
    // The fixed seed repeats the same files on each run. The generator's state carries over from
    // round to round, so a failing round is reproduced only by running those before it as well.
    std::mt19937 random(20240611u);
    for (int round = 0; round < 600; ++round) {
        const std::size_t length = random() % 2048;
        std::string bytes;
        // Rounds divisible by 4 start with header and section, so their random lines land inside
        // the wanted key. The other even rounds get the header alone, and odd rounds have neither.
        if (round % 2 == 0) {
            bytes = kHeader + (round % 4 == 0 ? kSection : std::string());
        }
        for (std::size_t i = 0; i < length; ++i) {
            // About one byte in four is arbitrary; the rest come from the alphabet, which makes
            // fragments of real syntax likelier than uniform noise would.
            bytes += (random() % 4 == 0) ? static_cast<char>(random() & 0xFF)
                                         : alphabet[random() % alphabet.size()];
        }
        // Every third round is widened to UTF-16LE, but only rounds divisible by 6 get the BOM:
        // round 3 goes without, round 6 with it.
        if (round % 3 == 0) {
            bytes = utf16le(bytes, round % 6 == 0);
        }
        SCOPED_TRACE(round);
        checkInvariants(bytes);
    }
}

std::string fixture(const std::string& name) {
    return plinth::test::readFile(std::string(PLINTH_SETTINGS_DATA_DIR) + "/" + name);
}

TEST(RegistryFile, MutatedFiles) {
    const std::string exported = fixture("regedit_export.reg");
    // An empty seed would let the rounds below pass without testing anything, since the edit loop
    // does not run on empty bytes.
    ASSERT_FALSE(exported.empty());
    // The second seed adds an escaped backslash and a list continued on a second line, so that
    // edits also hit those paths.
    const std::vector<std::string> seeds = {
        exported,
        kHeader + kSection + kBoth + "\"F\"=\"a\\\\b\"\n\"H\"=hex(7):61,00,\\\n  00,00\n",
    };
    std::mt19937 random(7u);
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 1500; ++round) {
            // Each round edits a fresh copy, so damage does not pile up beyond the 1 to 8 edits of
            // that round.
            std::string bytes = seed;
            const int edits = 1 + static_cast<int>(random() % 8);
            // A truncation at 0 or a deletion can empty the text, and the modulo in the next line
            // would then divide by zero.
            for (int e = 0; e < edits && !bytes.empty(); ++e) {
                const std::size_t at = random() % bytes.size();
                switch (random() % 5) {
                case 0: // flip a byte
                    // Changes a single bit, chosen from the eight of that byte.
                    bytes[at] = static_cast<char>(bytes[at] ^ (1u << (random() % 8)));
                    break;
                case 1: // insert a byte
                    bytes.insert(at, 1, static_cast<char>(random() & 0xFF));
                    break;
                case 2: // delete a run
                    // Removes 1 to 16 bytes; erase() stops at the end of the string by itself when
                    // fewer are left.
                    bytes.erase(at, 1 + random() % 16);
                    break;
                case 3: // duplicate a run
                    // substr() makes a copy before the insertion moves anything. The run has 0 to
                    // 63 bytes, so this edit may change nothing.
                    bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 64));
                    break;
                default: // truncate
                    // at is below the size, so this always shortens the text, down to nothing when
                    // at is 0.
                    bytes.resize(at);
                    break;
                }
            }
            SCOPED_TRACE(round);
            checkInvariants(bytes);
        }
    }
}

// A file that a registry editor exported (UTF-16LE with BOM, CR LF, continuation lines).
TEST(RegistryFile, ExportedByARegistryEditor) {
    const std::string bytes = fixture("regedit_export.reg");
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::string blob;
    // Builds the expected hex text of the 44 bytes 00 to 2b, in the form render() uses.
    for (int i = 0; i < 0x2c; ++i) {
        static const char digits[] = "0123456789abcdef";
        blob += digits[i >> 4];
        blob += digits[i & 15];
    }
    const Key key = read(bytes);
    const std::string shown = render(key);
    EXPECT_EQ(shown.substr(0, 6), "found;");
    // The closing semicolon is part of the search, so a blob with further bytes at its end would
    // not match.
    EXPECT_NE(shown.find("blob=3:" + blob + ";"), std::string::npos) << shown;
    EXPECT_NE(shown.find("logfilemaxsize=11:0004000001000000;"), std::string::npos) << shown;
    EXPECT_NE(shown.find("loglevel=4:05000000;"), std::string::npos) << shown;
    const auto* text = key.find(u"Comment");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, 1u);
    std::u16string value;
    // Joins the bytes to UTF-16 units, low byte first: 43 00 becomes 0x0043, the letter C. The
    // condition i + 1 leaves out a single byte at the end instead of reading past the data.
    for (std::size_t i = 0; i + 1 < text->data.size(); i += 2) {
        value += static_cast<char16_t>(text->data[i] | (text->data[i + 1] << 8));
    }
    // The stored data includes the terminator. It is appended separately because a string built
    // from a literal stops at the first NUL.
    EXPECT_EQ(value, std::u16string(u"C:\\logs \"quoted\"") + u'\0');
    EXPECT_EQ(key.values.size(), 4u); // the subkey's LogLevel is not seen
}

} // namespace
