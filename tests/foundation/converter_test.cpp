// What a sequence that is cut short leaves of the text around it, through the conversion
// export: the system conversion behind the seam on Windows, the hand-written one on Linux.
#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string toWide(const std::string& narrow) {
    wchar_t buffer[32];
    const int count = convertMultibyteToUnicode(narrow.c_str(), buffer, 32);
    std::u16string out;
    for (int i = 0; i + 1 < count; ++i) { // without the terminator
        out += static_cast<char16_t>(buffer[i]);
    }
    return out;
}

TEST(Converter, TextAfterASequenceCutShortIsKept) {
    struct Case {
        const char* name;
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"three-byte lead before the last byte",
         "\xe2"
         "A",
         u"\uFFFD"
         u"A"},
        {"four-byte lead and one trail byte",
         "\xf0\x9f"
         "A",
         u"\uFFFD"
         u"A"},
        {"four-byte lead before two ASCII bytes",
         "x\xf0"
         "AB",
         u"x\uFFFD"
         u"AB"},
        {"a Latin-1 word", "caf\xe9s", u"caf\uFFFDs"},
        {"a lead before a whole sequence", "\xe2\xc3\xa9", u"\uFFFD\u00e9"},
        {"cut short by the end", "ab\xf0\x9f\x98", u"ab\uFFFD"},
        {"a lone lead at the end", "ab\xe2", u"ab\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toWide(c.narrow), c.wide) << c.name;
        EXPECT_EQ(convertMultibyteToUnicode(c.narrow.c_str(), nullptr, 0),
                  static_cast<int>(c.wide.size()) + 1)
            << c.name;
    }
}

} // namespace
