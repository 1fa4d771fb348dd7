// The conversion exports may take a long text in pieces: on Linux UTF-8 is measured and
// converted a stretch at a time, and UTF-16 goes through vector steps that find the
// terminator themselves. Whatever the pieces, the result must be the one conversion of the
// whole text through the platform seam: texts of several thousand elements with malformed
// pieces and surrogate halves at and around every multiple of 4096 elements, where a stretch
// may end.
#include "platform/platform.h"

#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBoundaryStep = 4096;

template <class From, class To>
void expectAsOneConversion(const std::vector<From>& text, int (*exported)(const From*, To*, int),
                           std::size_t (*seam)(const From*, std::size_t, To*, std::size_t) noexcept,
                           const std::string& what) {
    const std::size_t length = text.size() - 1; // text ends with its terminator
    const std::size_t units = seam(text.data(), length, nullptr, 0);
    ASSERT_NE(units, 0u) << what;
    std::vector<To> expected(units + 1, To{});
    ASSERT_EQ(seam(text.data(), length, expected.data(), units), units) << what;
    const int size = static_cast<int>(units + 1);
    ASSERT_EQ(exported(text.data(), nullptr, 0), size) << what;
    std::vector<To> written(units + 2, static_cast<To>(0x5A));
    ASSERT_EQ(exported(text.data(), written.data(), size), size) << what;
    ASSERT_EQ(written[units + 1], static_cast<To>(0x5A)) << what << ": written past the size";
    written.resize(units + 1);
    ASSERT_TRUE(written == expected) << what;
    ASSERT_EQ(exported(text.data(), written.data(), size - 1), 0) << what << ": one too small";
}

// Places `piece` over the text so that it starts `offset` elements (-6 .. 6) from a multiple
// of the step.
template <class Unit>
void plant(std::vector<Unit>& text, const std::vector<Unit>& piece, std::size_t boundary,
           int offset) {
    const std::size_t at = boundary + static_cast<std::size_t>(offset + 6) - 6;
    for (std::size_t k = 0; k < piece.size() && at + k + 1 < text.size(); ++k) {
        text[at + k] = piece[k];
    }
}

template <class Unit> std::vector<Unit> repeated(const std::vector<Unit>& run, std::size_t length) {
    std::vector<Unit> text;
    while (text.size() < length) {
        text.insert(text.end(), run.begin(), run.end());
    }
    text.resize(length);
    text.push_back(0);
    return text;
}

// 600 texts of up to `mostBoundaries` multiples of the step and a little more, each of one
// run repeated, with three pieces planted near those multiples.
template <class From, class To, std::size_t kRuns, std::size_t kPieces>
void expectRandomTextsAsOneConversion(
    const std::vector<From> (&runs)[kRuns], const std::vector<From> (&pieces)[kPieces],
    std::size_t mostBoundaries, unsigned seed, int (*exported)(const From*, To*, int),
    std::size_t (*seam)(const From*, std::size_t, To*, std::size_t) noexcept) {
    std::mt19937 random(seed);
    const auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 600; ++round) {
        const std::size_t boundaries = 1 + below(mostBoundaries);
        std::vector<From> text =
            repeated(runs[below(kRuns)], boundaries * kBoundaryStep + below(300));
        for (int planted = 0; planted < 3; ++planted) {
            plant(text, pieces[below(kPieces)], kBoundaryStep * (1 + below(boundaries)),
                  static_cast<int>(below(13)) - 6);
        }
        expectAsOneConversion(text, exported, seam, "round " + std::to_string(round));
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

std::vector<char> bytes(const char* text) {
    return std::vector<char>(text, text + std::char_traits<char>::length(text));
}

TEST(ConversionExport, LongNarrowTextsAsOneConversion) {
    const std::vector<char> runs[] = {
        bytes("abcdefghijklmnopqrstuvwxyz0123456789"),
        bytes("\xc3\xa9\xc3\xa8\xd0\xb4\xd0\xb6\xce\xb1"),
        bytes("\xe6\x97\xa5\xe6\x9c\xac\xea\xb0\x80\xe3\x81\x82"),
        bytes("\xf0\x9f\x98\x80\xf0\x9f\x91\x8d"),
        bytes("a\xc3\xa9\xe6\x97\xa5 \xf0\x9f\x98\x80\xd0\xb4."),
    };
    const std::vector<char> pieces[] = {
        bytes("\x80"),
        bytes("\x80\x80\x80\x80\x80"),
        bytes("\xc3"),
        bytes("\xe6\x97"),
        bytes("\xf0\x9f\x98"),
        bytes("\xf0\x9f\x98\x80"),
        bytes("\xe6\x97\xa5"),
        bytes("\xed\xa0\x80"),
        bytes("\xf4\x90\x80\x80"),
        bytes("\xc0\xaf"),
        bytes("\xff"),
        bytes("\xf0\x9f\x98\x80\x80\x80"),
    };
    expectRandomTextsAsOneConversion(runs, pieces, 9, 4096, convertMultibyteToUnicode,
                                     plinth::platform::utf8ToUtf16);
}

TEST(ConversionExport, LongWideTextsAsOneConversion) {
    const std::vector<wchar_t> runs[] = {
        {L'a', L'b', L'c', L'd', L'e', L'f', L'g'},
        {0xE9, 0x434, 0x3B1, 0x7FF},
        {0x65E5, 0x672C, 0xAC00, 0x3042},
        {wchar_t(0xD83D), wchar_t(0xDE00), wchar_t(0xD83D), wchar_t(0xDC4D)},
        {L'a', 0xE9, 0x65E5, wchar_t(0xD83D), wchar_t(0xDE00), L'.'},
    };
    const std::vector<wchar_t> pieces[] = {
        {wchar_t(0xD800)},                  // a lone high half
        {wchar_t(0xDC00)},                  // a lone low half
        {wchar_t(0xD83D), wchar_t(0xDE00)}, // a pair
        {wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDE00)},
        {wchar_t(0xDBFF), wchar_t(0xDBFF), wchar_t(0xDBFF), wchar_t(0xDBFF)},
    };
    expectRandomTextsAsOneConversion(runs, pieces, 5, 8192, convertUnicodeToMultibyte,
                                     plinth::platform::utf16ToUtf8);
    if (HasFatalFailure()) {
        return;
    }
    // High halves only, over more than any stretch, and a run of them across every boundary.
    std::vector<wchar_t> halves(5 * kBoundaryStep, wchar_t(0xD800));
    halves.push_back(0);
    expectAsOneConversion(halves, convertUnicodeToMultibyte, plinth::platform::utf16ToUtf8,
                          "high halves only");
    std::vector<wchar_t> text = repeated(runs[2], 5 * kBoundaryStep);
    for (std::size_t k = kBoundaryStep - 50; k + 1 < text.size(); k += 2 * kBoundaryStep) {
        for (std::size_t h = 0; h < kBoundaryStep + 100 && k + h + 1 < text.size(); ++h) {
            text[k + h] = wchar_t(0xDB00);
        }
    }
    expectAsOneConversion(text, convertUnicodeToMultibyte, plinth::platform::utf16ToUtf8,
                          "runs of high halves across the boundaries");
}

} // namespace
