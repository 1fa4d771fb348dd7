/*
 * Checks convertMultibyteToUnicode and convertUnicodeToMultibyte on terminated strings against
 * fixed expected results. The returned count includes the terminator; 0 stands for failure, either
 * a null input or a buffer too small for text and terminator, and a size of 0 asks for the needed
 * count without writing. Malformed input is expected to become U+FFFD, and a narrow character
 * above U+FFFF a surrogate pair, whatever the width of wchar_t.
 */
#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Narrowing to char16_t lets the result be compared with u"" literals where wchar_t is 32 bits
// wide too. A terminator within `count` is copied like any other unit.
std::u16string units(const wchar_t* buffer, int count) {
    std::u16string out;
    for (int i = 0; i < count; ++i) {
        out += static_cast<char16_t>(buffer[i]);
    }
    return out;
}

TEST(Conversion, NarrowToWideResults) {
    wchar_t buffer[16];
    EXPECT_EQ(convertMultibyteToUnicode("abc", nullptr, 0), 4);
    EXPECT_EQ(convertMultibyteToUnicode("abc", buffer, 4), 4);
    EXPECT_EQ(units(buffer, 4), std::u16string(u"abc", 4));
    EXPECT_EQ(convertMultibyteToUnicode("abc", buffer, 3), 0);
    EXPECT_EQ(convertMultibyteToUnicode(nullptr, buffer, 16), 0);
    // An empty string yields 1 for its terminator, which tells it apart from the 0 of a failure.
    EXPECT_EQ(convertMultibyteToUnicode("", buffer, 1), 1);
    EXPECT_EQ(buffer[0], L'\0');
}

TEST(Conversion, SizeZeroWritesNothing) {
    wchar_t sentinel[2] = {L'x', L'y'};
    EXPECT_EQ(convertMultibyteToUnicode("\xf0\x9f\x98\x80", sentinel, 0), 3); // pair + NUL
    EXPECT_EQ(sentinel[0], L'x');
    char bytes[2] = {'x', 'y'};
    EXPECT_EQ(convertUnicodeToMultibyte(L"\u00e9", bytes, 0), 3);
    EXPECT_EQ(bytes[0], 'x');
}

TEST(Conversion, WideToNarrowResults) {
    char buffer[8];
    EXPECT_EQ(convertUnicodeToMultibyte(L"abc", buffer, 4), 4);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(convertUnicodeToMultibyte(L"abc", buffer, 3), 0);
    EXPECT_EQ(convertUnicodeToMultibyte(nullptr, buffer, 8), 0);
    EXPECT_EQ(convertUnicodeToMultibyte(L"\u00e9", buffer, 8), 3);
    EXPECT_EQ(std::string(buffer), "\xc3\xa9");
}

TEST(Conversion, MalformedAndSurrogates) {
    // Some literals below are split because a hex escape takes in every hex digit that follows:
    // "\x80b" would be one escape, not a byte and a letter.
    struct Case {
        const char* narrow;
        std::u16string wide; // terminator excluded
    } cases[] = {
        {"a\x80"
         "b",
         u"a\uFFFDb"},           // stray continuation byte
        {"\xc3", u"\uFFFD"},     // cut short by the terminator
        {"\xe2\x82", u"\uFFFD"}, // the same, three-byte lead: one U+FFFD
        {"\xe2\x82"
         "Ab",
         u"\uFFFD"
         u"Ab"},                                     // the lead and its valid trail bytes
        {"\xc0\xaf", u"\uFFFD\uFFFD"},               // C0 and C1 never lead
        {"\xe0\x80\x80", u"\uFFFD\uFFFD"},           // overlong: lead and the byte that shows it
        {"\xed\xa0\x80", u"\uFFFD\uFFFD"},           // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xf8\x88\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // no five-byte forms
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[16];
        const int count = convertMultibyteToUnicode(c.narrow, buffer, 16);
        // Stops at a wrong count, before `units` reads elements that the conversion may not have
        // set.
        ASSERT_EQ(count, static_cast<int>(c.wide.size()) + 1) << c.narrow;
        EXPECT_EQ(units(buffer, count - 1), c.wide) << c.narrow;
    }

    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    char buffer[16];
    // One byte for each letter, three for U+FFFD and one for the terminator.
    EXPECT_EQ(convertUnicodeToMultibyte(lone, buffer, 16), 6);
    EXPECT_EQ(std::string(buffer), "a\xef\xbf\xbd"
                                   "b");
    const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
    EXPECT_EQ(convertUnicodeToMultibyte(pair, buffer, 16), 5);
    EXPECT_EQ(std::string(buffer), "\xf0\x9f\x98\x80");
}

TEST(Conversion, WideLiteralAboveBmpOnEitherWidth) {
    // A pair where wchar_t is 16 bits wide, one element where it is 32 bits wide.
    char buffer[8];
    EXPECT_EQ(convertUnicodeToMultibyte(L"\U0001F600", buffer, 8), 5);
    EXPECT_EQ(std::string(buffer), "\xf0\x9f\x98\x80");
    if (sizeof(wchar_t) == 4) {
        const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
        EXPECT_EQ(convertUnicodeToMultibyte(beyond, buffer, 8), 4);
        EXPECT_EQ(std::string(buffer), "\xef\xbf\xbd");
    }
}

TEST(Conversion, PairThatDoesNotFitIsNotASuccess) {
    wchar_t buffer[4] = {L'#', L'#', L'#', L'#'};
    // Two elements would hold both halves but not the terminator.
    EXPECT_EQ(convertMultibyteToUnicode("\xf0\x9f\x98\x80", buffer, 2), 0);
    EXPECT_EQ(convertMultibyteToUnicode("\xf0\x9f\x98\x80", buffer, 3), 3);
    EXPECT_EQ(buffer[2], L'\0');
}

TEST(Conversion, NeverWritesBeyondSize) {
    wchar_t wide[8];
    for (auto& unit : wide) {
        unit = L'#';
    }
    EXPECT_EQ(convertMultibyteToUnicode("abcdefgh", wide, 4), 0);
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(wide[i], L'#');
    }
    char narrow[8];
    for (auto& byte : narrow) {
        byte = '#';
    }
    // Each euro sign takes three bytes, seven in all with the terminator, so size 5 ends inside
    // the second one. What a failed call leaves below the limit is not checked here.
    EXPECT_EQ(convertUnicodeToMultibyte(L"\u20ac\u20ac", narrow, 5), 0);
    for (int i = 5; i < 8; ++i) {
        EXPECT_EQ(narrow[i], '#');
    }
}

} // namespace
