/*
 * Checks the path object through its public interface, for text stored as bytes and as wide
 * characters alike. Most tests build a path from UTF-8 with make(), apply one operation and
 * compare the result as UTF-8, so one table of cases serves both widths. Creation is where
 * separators are normalised; later operations splice text as it is, and several tests rest on that
 * difference. The last group passes paths to each other and pins down the limit on how much text
 * one path reads from another.
 */
#include "path_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using plinth::test::narrowPath;
using plinth::test::text;
using plinth::test::units;
using plinth::test::widePath;

// One wide element per byte plus the terminator is enough room, since UTF-8 needs at least as many
// bytes as UTF-16 needs units: a four-byte character becomes two units.
std::wstring toWide(const std::string& utf8) {
    std::vector<wchar_t> buffer(utf8.size() + 1);
    convertMultibyteToUnicode(utf8.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

// A path of either width from UTF-8 text.
CPtr<Plinth::IPath> make(bool wide, const std::string& utf8) {
    // The wide text is a temporary that lives until the end of the full expression, long enough
    // for the path to be created from it.
    return wide ? widePath(toWide(utf8).c_str()) : narrowPath(utf8.c_str());
}

// The value is the `wide` argument of make(): false stores bytes, true stores wide characters.
const bool kWidths[] = {false, true};

// Names the failing case in a message, as the loops run the same texts once for each width.
std::string describe(bool wide, const std::string& given) {
    return (wide ? "wide '" : "narrow '") + given + "'";
}

TEST(Path, NormalForm) {
    // A run of separators of either kind becomes one '/', so "a/\/\b" gives "a/b", and a trailing
    // run is dropped. A text of nothing but separators ends up empty, even "\\", because the
    // double separator counts as a share only with text after it. Dots are not resolved and letter
    // case is kept.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"C:\\Users\\a\\file.txt", "C:/Users/a/file.txt"},
        {"C:\\", "C:"},
        // A leading double separator stays: the start of a share.
        {"\\\\server\\share\\dir\\", "//server/share/dir"},
        {"\\\\server\\share", "//server/share"},
        {"//server/share/", "//server/share"},
        {"\\/\\server", "//server"},
        {"\\\\", ""},
        {"a//b\\\\c/", "a/b/c"},
        {"a/\\/\\b", "a/b"},
        {"\\a", "/a"},
        {"/", ""},
        {"\\/\\", ""},
        {"", ""},
        {"./x/../y", "./x/../y"},
        {"C:/Dir.D/Name", "C:/Dir.D/Name"},
        {"d\xc3\xa9j\xc3\xa0\\\xe2\x82\xac", "d\xc3\xa9j\xc3\xa0/\xe2\x82\xac"},
    };
    for (const bool wide : kWidths) {
        for (const auto& c : cases) {
            const auto path = make(wide, c.given);
            EXPECT_EQ(text(path), c.stored) << describe(wide, c.given);
        }
    }
    CPtr<Plinth::IPath> path;
    // A null text is accepted and gives an empty path, while a missing place for the result,
    // below, is refused with 1.
    EXPECT_EQ(createPathMultibyte(nullptr, path.out()), 0u);
    EXPECT_TRUE(path->isEmpty());
    EXPECT_EQ(createPathUnicode(nullptr, path.out()), 0u);
    EXPECT_TRUE(path->isEmpty());
    EXPECT_EQ(path->getLength(), 0);
    EXPECT_EQ(createPathMultibyte("x", nullptr), 1u);
    EXPECT_EQ(createPathUnicode(L"x", nullptr), 1u);
}

// Long texts with separators at every offset, in runs of every kind and at the end: the
// stored text follows the rule element by element (an element above the basic plane is
// stored as a pair where wchar_t is wider).
TEST(Path, NormalFormOfLongTexts) {
    // A fixed seed gives the same texts in each run, so a failing round can be repeated.
    std::mt19937 random(1222);
    const wchar_t alphabet[] = {L'a',
                                L'/',
                                L'\\',
                                L'.',
                                L'\u00e9',
                                L'\u6587',
                                static_cast<wchar_t>(sizeof(wchar_t) == 4 ? 0x1F600 : 0xD83D)};
    for (int round = 0; round < 4000; ++round) {
        std::wstring given;
        // Lengths run from 0 to 79, which covers the empty text and texts of separators alone.
        for (unsigned n = random() % 80; n > 0; --n) {
            given += alphabet[random() % (round % 2 ? 7 : 4)]; // odd rounds: not ASCII too
        }
        // A leading run of two or more separators before more text stays "//".
        const std::size_t lead = std::min(given.find_first_not_of(L"/\\"), given.size());
        // For a text of separators alone the search finds nothing and `lead` is cut down to the
        // size, so no "//" is expected and the loop below has nothing to read. For "\\/a", with
        // three separators, `lead` is 3 and the expected text starts as "//".
        std::u16string expected = lead >= 2 && lead < given.size() ? u"//" : u"";
        // A single leading separator is treated like one inside the text. With two or more, "//"
        // is already written and another '/' would be one too many.
        bool pending = lead == 1;
        for (const wchar_t c : given.substr(lead)) {
            if (c == L'/' || c == L'\\') {
                // The '/' is written only once another element follows. That folds a run into one
                // and drops a run at the end: "a//b/" gives "a/b".
                pending = true;
                continue;
            }
            if (pending) {
                expected += u'/';
                pending = false;
            }
            const auto value = static_cast<std::uint32_t>(c);
            if (value > 0xFFFF) {
                // The one element of the alphabet above 0xFFFF is U+1F600, so its pair can be
                // written out as a literal.
                expected += u"\U0001F600";
            } else {
                expected += static_cast<char16_t>(c);
            }
        }
        // Compared as units and not as UTF-8, because with a 16-bit wchar_t the alphabet holds
        // half of a surrogate pair, which has no valid UTF-8 form.
        ASSERT_EQ(units(widePath(given.c_str()).get()), expected);
        if (round % 2 == 0) { // the same ASCII text as a narrow path, byte for byte
            // Even rounds draw from the first four elements, all ASCII, so narrowing each element
            // loses nothing.
            const std::string narrow(given.begin(), given.end());
            const auto path = narrowPath(narrow.c_str());
            ASSERT_EQ(text(path), std::string(expected.begin(), expected.end())) << narrow;
        }
    }
}

TEST(Path, NewPathCarriesOneReference) {
    auto path = narrowPath("a/b");
    // A raw pointer, so that no smart pointer takes part in the counting.
    Plinth::IPath* tail = nullptr;
    ASSERT_EQ(path->getFileName(&tail), 0u);
    // addRef and release return the new count: 2 after the addition means the getter handed out
    // exactly one reference. The release that returns 0 gives up the last one, and `tail` must not
    // be used after it.
    EXPECT_EQ(tail->addRef(), 2u);
    EXPECT_EQ(tail->release(), 1u);
    EXPECT_EQ(tail->release(), 0u);
    // Operations with a path result return the path itself, for chaining.
    EXPECT_EQ(path->clear(), path.get());
    // A null argument does not break a chain: the path comes back unchanged.
    EXPECT_EQ(path->append(nullptr), path.get());
}

TEST(Path, LengthCountsOwnElements) {
    const std::string text = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"; // U+00E9 U+20AC U+1F600
    // Two, three and four bytes.
    EXPECT_EQ(narrowPath(text.c_str())->getLength(), 9);
    // One unit, one unit and two units for the same three characters.
    EXPECT_EQ(make(true, text)->getLength(), 4); // the last is a surrogate pair
    // A wide literal above the basic plane is kept as UTF-16 on every platform.
    auto emoji = widePath(L"\U0001F600");
    // Where wchar_t has 32 bits the literal is a single element, yet the length is 2, so the split
    // into a pair happens on creation.
    EXPECT_EQ(emoji->getLength(), 2);
    EXPECT_EQ(units(emoji.get()), std::u16string(u"\U0001F600"));
    EXPECT_EQ(plinth::test::text(emoji), "\xf0\x9f\x98\x80");
}

TEST(Path, CopyOutSizes) {
    for (const bool wide : kWidths) {
        auto path = make(wide, "C:/a\xc3\xa9"); // 6 bytes, 5 units
        const int length = path->getLength();
        wchar_t wbuf[16];
        char nbuf[16];
        // The filler shows afterwards whether a refused call wrote to the buffer.
        std::fill(std::begin(wbuf), std::end(wbuf), L'#');
        std::fill(std::begin(nbuf), std::end(nbuf), '#');
        // A size equal to the length leaves no room for the terminator, so it is refused just as
        // zero and a negative size are.
        for (const int size : {length, 0, -1}) {
            EXPECT_EQ(path->getUnicode(wbuf, size), 2u) << describe(wide, "") << size;
            EXPECT_EQ(path->getMultibyte(nbuf, size), 2u) << describe(wide, "") << size;
        }
        // The length check comes before any writing, so the first element still holds the filler.
        EXPECT_EQ(wbuf[0], L'#');
        EXPECT_EQ(nbuf[0], '#');
        EXPECT_EQ(path->getUnicode(nullptr, 16), 2u);
        EXPECT_EQ(path->getMultibyte(nullptr, 16), 2u);

        // The check counts the path's own elements: the narrow path asks for 7 here, although its
        // text takes only 5 wide elements and a terminator.
        ASSERT_EQ(path->getUnicode(wbuf, length + 1), 0u);
        EXPECT_EQ(std::wstring(wbuf), L"C:/a\u00e9");
        // Six bytes and the terminator, whichever width the path has.
        ASSERT_EQ(path->getMultibyte(nbuf, 7), 0u);
        EXPECT_EQ(std::string(nbuf), "C:/a\xc3\xa9");
    }
    // Wide to narrow needs more bytes than units: the buffer passes the length check but the
    // conversion does not fit, and nothing unterminated is left behind.
    auto wide = make(true, "\xe2\x82\xac\xe2\x82\xac"); // 2 units, 6 bytes
    char small[5];
    std::fill(std::begin(small), std::end(small), '#');
    // Size 5 is more than the 2 units, so the first check passes, but the text needs 6 bytes and a
    // terminator.
    EXPECT_EQ(wide->getMultibyte(small, 5), 2u);
    EXPECT_EQ(small[0], '\0');
    char exact[7];
    EXPECT_EQ(wide->getMultibyte(exact, 7), 0u);
    EXPECT_EQ(std::string(exact), "\xe2\x82\xac\xe2\x82\xac");
}

TEST(Path, AppendAndAppendPath) {
    // append() joins the texts as they are, while appendPath() puts a '/' between them without
    // looking at either side. An empty path therefore becomes "/x", and an empty argument leaves a
    // trailing '/' that creation would have removed.
    const struct {
        const char* base;
        const char* other;
        const char* appended;
        const char* joined;
    } cases[] = {
        {"C:/dir", "file.txt", "C:/dirfile.txt", "C:/dir/file.txt"},
        {"", "x", "x", "/x"},
        {"C:/dir", "", "C:/dir", "C:/dir/"},
        {"", "", "", "/"},
        {"a", "b/c", "ab/c", "a/b/c"},
        {"r\xc3\xa9p", "\xe2\x82\xac", "r\xc3\xa9p\xe2\x82\xac", "r\xc3\xa9p/\xe2\x82\xac"},
    };
    for (const bool wide : kWidths) {
        // The argument may have the other width, in which case its text is converted on the way
        // in.
        for (const bool otherWide : kWidths) {
            for (const auto& c : cases) {
                auto other = make(otherWide, c.other);
                auto path = make(wide, c.base);
                path->append(other.get());
                EXPECT_EQ(text(path), c.appended) << describe(wide, c.base) << " + " << c.other;
                // append() changed the path in place, so the second operation needs a new one.
                path = make(wide, c.base);
                path->appendPath(other.get());
                EXPECT_EQ(text(path), c.joined) << describe(wide, c.base) << " / " << c.other;
            }
        }
        auto self = make(wide, "ab");
        // The argument is the path itself. Its text has to be read before the '/' is added; read
        // afterwards it would be "ab/", and the result would end in a separator.
        self->appendPath(self.get());
        EXPECT_EQ(text(self), "ab/ab");
        // appendPath() with null adds no '/', unlike appendPath() with an empty path.
        self->append(nullptr)->appendPath(nullptr);
        EXPECT_EQ(text(self), "ab/ab");
    }
}

TEST(Path, RemoveLastComponentDownToTheRoot) {
    for (const bool wide : kWidths) {
        auto path = make(wide, "C:/a/b");
        // The text is cut at its last '/', and the returned pointer is the same path, so each call
        // goes on from the one before.
        EXPECT_EQ(text(path->removeLastComponent()), "C:/a");
        EXPECT_EQ(text(path->removeLastComponent()), "C:");
        // Without a '/' there is nothing to cut, and the drive stays however often this is called.
        EXPECT_EQ(text(path->removeLastComponent()), "C:");
        path = make(wide, "/a");
        // The only '/' is the first character, so the cut leaves an empty text.
        EXPECT_EQ(text(path->removeLastComponent()), "");
        EXPECT_TRUE(path->isEmpty());
        path = make(wide, "name");
        EXPECT_EQ(text(path->removeLastComponent()), "name");
    }
}

TEST(Path, AssignAndClear) {
    for (const bool wide : kWidths) {
        auto path = make(wide, "old/text");
        // The source has the other width and is gone when the statement ends, so the check below
        // also shows that the path keeps its own copy.
        path->assign(make(!wide, "C:\\new\\t\xc3\xa9xt").get());
        EXPECT_EQ(text(path), "C:/new/t\xc3\xa9xt");
        // Null leaves the text alone; emptying a path is the work of clear().
        path->assign(nullptr);
        EXPECT_EQ(text(path), "C:/new/t\xc3\xa9xt");
        EXPECT_TRUE(path->clear()->isEmpty());
    }
}

TEST(Path, SplitFirstAndLast) {
    // The separator at the cut belongs to neither piece. "a/b/c" has two, so the first split gives
    // "a" and "b/c" and the last one "a/b" and "c"; "/x" has one, at the start, so both give an
    // empty head.
    const struct {
        const char* given;
        const char* firstHead;
        const char* firstTail;
        const char* lastHead;
        const char* lastTail;
    } cases[] = {
        {"a/b/c", "a", "b/c", "a/b", "c"},
        {"/x", "", "x", "", "x"},
        {"C:/dir/", "C:", "dir", "C:", "dir"}, // made without a trailing '/'
    };
    for (const bool wide : kWidths) {
        for (const auto& c : cases) {
            auto path = make(wide, c.given);
            CPtr<Plinth::IPath> head, tail;
            ASSERT_EQ(path->splitFirst(head.out(), tail.out()), 0u) << c.given;
            EXPECT_EQ(text(head), c.firstHead);
            EXPECT_EQ(text(tail), c.firstTail);
            ASSERT_EQ(path->splitLast(head.out(), tail.out()), 0u) << c.given;
            EXPECT_EQ(text(head), c.lastHead);
            EXPECT_EQ(text(tail), c.lastTail);
            // The results are optional: with neither wanted the split still reports that a '/' was
            // found.
            EXPECT_EQ(path->splitLast(nullptr, nullptr), 0u);
        }
        // A text that gains a '/' after creation splits into normalised pieces.
        auto joined = make(wide, "a");
        // Appending an empty path makes the text "a/", a form that creation from text cannot give.
        joined->appendPath(make(wide, "").get());
        CPtr<Plinth::IPath> head, tail;
        ASSERT_EQ(joined->splitLast(head.out(), tail.out()), 0u);
        EXPECT_EQ(text(head), "a");
        EXPECT_EQ(text(tail), "");

        auto flat = make(wide, "abc");
        // A marker address that is compared but never followed: it shows that a failed split does
        // not even set its results to null.
        Plinth::IPath* untouched = reinterpret_cast<Plinth::IPath*>(0x1);
        Plinth::IPath* alsoUntouched = untouched;
        EXPECT_EQ(flat->splitFirst(&untouched, &alsoUntouched), 1u);
        EXPECT_EQ(flat->splitLast(&untouched, nullptr), 1u);
        EXPECT_EQ(untouched, reinterpret_cast<Plinth::IPath*>(0x1));
        EXPECT_EQ(alsoUntouched, reinterpret_cast<Plinth::IPath*>(0x1));
    }
}

// Expected texts of the getters; nullptr where the getter returns 1.
TEST(Path, Getters) {
    // Directory, file name and stem all need a '/', so "file.txt" has none of them but does have
    // an extension. The '.' is looked for after the last '/', and the last one counts:
    // "name.tar.gz" splits into "name.tar" and "gz". A '.' at the end gives an empty extension,
    // which is a success and not the same as having none.
    const struct {
        const char* given;
        const char* directory;
        const char* fileName;
        const char* stem;
        const char* extension;
    } cases[] = {
        {"C:/dir/name.tar.gz", "C:/dir", "name.tar.gz", "name.tar", "gz"},
        {"C:/dir/name", "C:/dir", "name", "name", nullptr},
        {"C:/dir/name.", "C:/dir", "name.", "name", ""},
        {"C:/dir/.profile", "C:/dir", ".profile", "", "profile"},
        {"file.txt", nullptr, nullptr, nullptr, "txt"},
        {"/x", "", "x", "x", nullptr},
        {"C:/dir.d/file", "C:/dir.d", "file", "file", nullptr}, // '.' only in a directory
        {"a.b/c.d/e", "a.b/c.d", "e", "e", nullptr},
        {"", nullptr, nullptr, nullptr, nullptr},
    };
    const char* const names[] = {"getDirectory", "getFileName", "getStem", "getExtension"};
    // The numbers follow the order of `names` and of `expected` below; all three have to change
    // together.
    const auto get = [](Plinth::IPath* path, int getter, Plinth::IPath** out) {
        switch (getter) {
        case 0:
            return path->getDirectory(out);
        case 1:
            return path->getFileName(out);
        case 2:
            return path->getStem(out);
        default:
            return path->getExtension(out);
        }
    };
    for (const bool wide : kWidths) {
        for (const auto& c : cases) {
            auto path = make(wide, c.given);
            const char* expected[] = {c.directory, c.fileName, c.stem, c.extension};
            for (int g = 0; g < 4; ++g) {
                const std::string what = describe(wide, c.given) + " " + names[g];
                // The marker tells a result that was left alone from one set to null.
                Plinth::IPath* out = reinterpret_cast<Plinth::IPath*>(0x1);
                const Plinth::Result result = get(path.get(), g, &out);
                if (expected[g] == nullptr) {
                    EXPECT_EQ(result, 1u) << what;
                    EXPECT_EQ(out, reinterpret_cast<Plinth::IPath*>(0x1)) << what;
                } else {
                    // This has to stop the test on failure, because the marker would otherwise be
                    // adopted and later released as if it were an object.
                    ASSERT_EQ(result, 0u) << what;
                    CPtr<Plinth::IPath> got;
                    // Takes over the reference the getter handed out without adding another, so
                    // the piece is freed at the end of the block.
                    got.adopt(out);
                    EXPECT_EQ(text(got), expected[g]) << what;
                }
                // Refused even where the path has the part that was asked for.
                EXPECT_EQ(get(path.get(), g, nullptr), 1u) << what;
            }
            EXPECT_EQ(text(path), c.given) << "getters leave the path as it was";
        }
    }
}

TEST(Path, Replacers) {
    enum Op { kFileName, kExtension, kStem };
    // The argument brings its own '/' or '.', as the old one is replaced along with the text after
    // it. A new stem goes from the last '/' up to the last '.' of the file name: "C:/dir/a.tar.gz"
    // with "/b" gives "C:/dir/b.gz". In "a.txt" there is no '/', so the whole text stays, "/b" is
    // added and the extension follows again: "a.txt/b.txt".
    const struct {
        const char* given;
        Op op;
        const char* argument;
        const char* result;
    } cases[] = {
        {"C:/dir/a.txt", kFileName, "/b.log", "C:/dir/b.log"},
        {"C:/dir/a.txt", kExtension, ".bak", "C:/dir/a.bak"},
        {"C:/dir/a.txt", kStem, "/b", "C:/dir/b.txt"},
        {"C:/dir/a.tar.gz", kStem, "/b", "C:/dir/b.gz"},
        {"C:/dir/a.tar.gz", kExtension, ".zip", "C:/dir/a.tar.zip"},
        {"C:/dir/name.", kExtension, ".txt", "C:/dir/name.txt"},
        // Without the character the given text is appended.
        {"C:/dir/a", kExtension, ".bak", "C:/dir/a.bak"},
        {"name", kFileName, "/b.log", "name/b.log"},
        {"", kFileName, "/x", "/x"},
        {"a.txt", kStem, "/b", "a.txt/b.txt"},
        // A '.' in a directory name is not the file name's.
        {"C:/dir.d/file", kExtension, ".bak", "C:/dir.d/file.bak"},
        {"C:/dir.d/file", kStem, "/other", "C:/dir.d/other"},
        // A file name without '.' is replaced whole by the stem.
        {"C:/dir/name", kStem, "/b", "C:/dir/b"},
        {"C:/dir/.profile", kStem, "/b", "C:/dir/b.profile"},
        {"C:/d\xc3\xa9j\xc3\xa0/a.txt", kStem, "/\xe2\x82\xac",
         "C:/d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.txt"},
    };
    for (const bool wide : kWidths) {
        for (const bool argumentWide : kWidths) {
            for (const auto& c : cases) {
                auto path = make(wide, c.given);
                auto argument = make(argumentWide, c.argument);
                // Starts as a failure, so an operation the switch does not handle cannot pass.
                Plinth::Result result = 1;
                switch (c.op) {
                case kFileName:
                    result = path->replaceFileName(argument.get());
                    break;
                case kExtension:
                    result = path->replaceExtension(argument.get());
                    break;
                case kStem:
                    result = path->replaceStem(argument.get());
                    break;
                }
                const std::string what = describe(wide, c.given) + " with " + c.argument;
                EXPECT_EQ(result, 0u) << what;
                EXPECT_EQ(text(path), c.result) << what;
            }
        }
        // Spliced text is not normalised: a trailing '/' of the argument stays.
        auto path = make(wide, "C:/dir/a.txt");
        auto argument = make(wide, "/b");
        // Turns the argument into "/b/"; the trailing '/' has to be added after creation, which
        // would strip it.
        argument->appendPath(make(wide, "").get());
        ASSERT_EQ(path->replaceFileName(argument.get()), 0u);
        EXPECT_EQ(text(path), "C:/dir/b/");
        // A null argument changes nothing.
        EXPECT_EQ(path->replaceFileName(nullptr), 1u);
        EXPECT_EQ(path->replaceExtension(nullptr), 1u);
        EXPECT_EQ(path->replaceStem(nullptr), 1u);
        EXPECT_EQ(text(path), "C:/dir/b/");
    }
}

// The transfer buffer holds 1023 elements and the terminator, in the receiving path's type.
class TransferBuffer : public ::testing::Test {
protected:
    // What each reading operation makes of `other`, applied to fresh paths of width `wide`.
    struct Outcome {
        // The texts after append, appendPath and assign, and below them the results of the three
        // replacers, whose texts are not kept.
        std::string appended, joined, assigned;
        Plinth::Result fileName, extension, stem;
    };
    // Each operation gets a new path, since it changes its receiver. "d/f.e" has both a '/' and a
    // '.', so each replacer finds the place it looks for, and a result of 1 can only come from
    // reading `other`.
    static Outcome apply(bool wide, Plinth::IPath* other) {
        Outcome o;
        auto path = make(wide, "p");
        o.appended = text(path->append(other));
        path = make(wide, "p");
        o.joined = text(path->appendPath(other));
        path = make(wide, "p");
        o.assigned = text(path->assign(other));
        o.fileName = make(wide, "d/f.e")->replaceFileName(other);
        o.extension = make(wide, "d/f.e")->replaceExtension(other);
        o.stem = make(wide, "d/f.e")->replaceStem(other);
        return o;
    }
    static void expectRead(bool wide, Plinth::IPath* other, const std::string& what) {
        // Read through the helper, whose buffer grows with the path's length, so the expected text
        // does not depend on the limit under test.
        const std::string content = text(other);
        const Outcome o = apply(wide, other);
        EXPECT_EQ(o.appended, "p" + content) << what;
        EXPECT_EQ(o.joined, "p/" + content) << what;
        EXPECT_EQ(o.assigned, content) << what;
        EXPECT_EQ(o.fileName, 0u) << what;
        EXPECT_EQ(o.extension, 0u) << what;
        EXPECT_EQ(o.stem, 0u) << what;
    }
    // A refused argument leaves "p" alone, and appendPath() adds no '/' either. assign() differs:
    // the receiver ends up empty, whereas a null argument would have left its text in place.
    static void expectRefused(bool wide, Plinth::IPath* other, const std::string& what) {
        const Outcome o = apply(wide, other);
        EXPECT_EQ(o.appended, "p") << what;
        EXPECT_EQ(o.joined, "p") << what;
        EXPECT_EQ(o.assigned, "") << what;
        EXPECT_EQ(o.fileName, 1u) << what;
        EXPECT_EQ(o.extension, 1u) << what;
        EXPECT_EQ(o.stem, 1u) << what;
    }
    static std::string repeat(const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) {
            out += piece;
        }
        return out;
    }
};

TEST_F(TransferBuffer, LimitIs1023Elements) {
    for (const bool wide : kWidths) {
        for (const bool otherWide : kWidths) {
            const std::string what =
                describe(wide, "") + (otherWide ? " from wide" : " from narrow");
            // With the terminator, 1023 elements fill a buffer of 1024 exactly; one more is
            // refused as a whole, not cut short.
            expectRead(wide, make(otherWide, repeat("a", 1023)).get(), what + " 1023");
            expectRefused(wide, make(otherWide, repeat("a", 1024)).get(), what + " 1024");
            // Far beyond the limit the answer is the same as one element beyond it.
            expectRefused(wide, make(otherWide, repeat("a", 5000)).get(), what + " 5000");
        }
    }
}

TEST_F(TransferBuffer, ThreeByteCharacters) {
    const std::string euro = "\xe2\x82\xac";
    // Into a narrow path: 341 characters are 1023 bytes and fit, 342 are 1026 and do not.
    expectRead(false, make(true, repeat(euro, 341)).get(), "341 from wide");
    // 342 units would pass a check of the source's length; it is the converted text that is too
    // long.
    expectRefused(false, make(true, repeat(euro, 342)).get(), "342 from wide");
    expectRefused(false, make(true, repeat(euro, 400)).get(), "400 from wide");
    // Into a wide path, units count: 400 characters are 400 units.
    expectRead(true, make(true, repeat(euro, 400)).get(), "400 wide into wide");
    // A narrow path is measured in its own bytes first: 400 characters are 1200 bytes.
    expectRead(true, make(false, repeat(euro, 341)).get(), "341 narrow into wide");
    // As units the text would fit, being 400 of them, but the source's own length of 1200 is over
    // the limit.
    expectRefused(true, make(false, repeat(euro, 400)).get(), "400 narrow into wide");

    auto wide = make(true, repeat(euro, 400));
    std::vector<char> buffer(1024);
    // The same refusal seen directly at the copy-out: 1024 is enough for 400 units, but not for
    // the 1200 bytes they become.
    EXPECT_EQ(wide->getMultibyte(buffer.data(), 1024), 2u);
}

// A host's own path whose copy reports success but writes no terminator after its text.
class CUnterminatedPath final : public Plinth::CObjectImpl<Plinth::IPath> {
public:
    // Both widths ignore the size, so a caller must offer at least three elements.
    Plinth::Result getUnicode(wchar_t* buffer, int) override { return write(buffer); }
    Plinth::Result getMultibyte(char* buffer, int) override { return write(buffer); }
    int getLength() override { return 3; }
    // From here on there are fixed answers, needed because the interface's methods must be defined
    // before an object can be made. The tests use this path as an argument, where its text and
    // length are what counts.
    Plinth::IPath* append(Plinth::IPath*) override { return this; }
    Plinth::IPath* appendPath(Plinth::IPath*) override { return this; }
    Plinth::IPath* removeLastComponent() override { return this; }
    Plinth::IPath* assign(Plinth::IPath*) override { return this; }
    Plinth::IPath* clear() override { return this; }
    Plinth::Result splitFirst(Plinth::IPath**, Plinth::IPath**) override { return 1; }
    Plinth::Result splitLast(Plinth::IPath**, Plinth::IPath**) override { return 1; }
    Plinth::Result getStem(Plinth::IPath**) override { return 1; }
    Plinth::Result replaceStem(Plinth::IPath*) override { return 1; }
    Plinth::Result getExtension(Plinth::IPath**) override { return 1; }
    Plinth::Result replaceExtension(Plinth::IPath*) override { return 1; }
    Plinth::Result getFileName(Plinth::IPath**) override { return 1; }
    Plinth::Result replaceFileName(Plinth::IPath*) override { return 1; }
    Plinth::Result getDirectory(Plinth::IPath**) override { return 1; }
    bool isEmpty() override { return false; }

private:
    // The fourth element keeps whatever the caller's buffer held, so the text ends after "abc"
    // only if that buffer was zeroed beforehand. The helper text() meets this with its zero-filled
    // vector.
    template <class T> Plinth::Result write(T* buffer) {
        buffer[0] = T('a');
        buffer[1] = T('b');
        buffer[2] = T('c');
        return 0;
    }
};

// Leaves the stack below the caller full of non-zero bytes, as earlier work would.
__attribute__((noinline)) void dirtyStack() {
    // volatile keeps the writes from being dropped as unused, and noinline gives the block a frame
    // of its own, whose memory later calls use again.
    volatile char block[64 * 1024];
    for (std::size_t i = 0; i < sizeof(block); ++i) {
        block[i] = 'x';
    }
}

TEST_F(TransferBuffer, StartsZeroedForAHostPathWithoutTerminator) {
    CPtr<Plinth::IPath> host;
    // The smart pointer takes over the new object's first reference and frees it at the end of the
    // test.
    host.adopt(new CUnterminatedPath);
    for (const bool wide : kWidths) {
        // Repeated for each width and directly before the reads, as calls in between would
        // overwrite part of the filling. A transfer buffer that was not zeroed could then show 'x'
        // after "abc", and the comparison with "pabc" would fail.
        dirtyStack();
        expectRead(wide, host.get(), describe(wide, "abc"));
    }
}

} // namespace
