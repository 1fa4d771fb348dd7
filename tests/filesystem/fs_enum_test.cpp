#include "path_helpers.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using plinth::test::narrowPath;
using plinth::test::text;
using plinth::test::widePath;

// A directory holding a.txt, b.log and a sub-directory.
class FsEnum : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plinth::test::writeFile(m_dir.file("a.txt"), "a"));
        ASSERT_TRUE(plinth::test::writeFile(m_dir.file("b.log"), "b"));
        ASSERT_EQ(createFileSystem(m_fs.out()), 0u);
        ASSERT_EQ(m_fs->createDirectories(narrowPath(m_dir.file("sub").c_str()).get()), 0u);
        ASSERT_EQ(m_fs->createEnum(narrowPath(m_dir.path().c_str()).get(), m_enum.out()), 0u);
    }

    // Every name up to the end, with how often it came; the end leaves `out` untouched.
    std::map<std::string, int> drain() {
        std::map<std::string, int> names;
        for (int guard = 0; guard < 100; ++guard) {
            Plinth::IPath* out = sentinel();
            EXPECT_EQ(m_enum->getNext(&out), 0u);
            if (m_enum->isEnd()) {
                EXPECT_EQ(out, sentinel());
                return names;
            }
            CPtr<Plinth::IPath> name;
            name.adopt(out);
            ++names[text(name)];
        }
        ADD_FAILURE() << "no end";
        return names;
    }

    static Plinth::IPath* sentinel() { return reinterpret_cast<Plinth::IPath*>(0x10); }

    plinth::test::TempDir m_dir;
    CPtr<Plinth::IFileSystem> m_fs;
    CPtr<Plinth::IFsEnum> m_enum;
};

TEST_F(FsEnum, WithoutPatternListsEveryNameOnce) {
    ASSERT_EQ(m_enum->startSearch(nullptr), 0u);
    auto names = drain();
    // "." and ".." come like any other name where the system reports them.
    names.erase(".");
    names.erase("..");
    const std::map<std::string, int> expected{{"a.txt", 1}, {"b.log", 1}, {"sub", 1}};
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(m_enum->isEnd());
    // Further calls keep reporting the end.
    Plinth::IPath* out = sentinel();
    EXPECT_EQ(m_enum->getNext(&out), 0u);
    EXPECT_TRUE(m_enum->isEnd());
    EXPECT_EQ(out, sentinel());
}

TEST_F(FsEnum, PatternsFilter) {
    const struct {
        const char* pattern;
        std::map<std::string, int> names;
    } cases[] = {
        {"*.log", {{"b.log", 1}}},
        {"?.txt", {{"a.txt", 1}}},
        {"*", {{".", 1}, {"..", 1}, {"a.txt", 1}, {"b.log", 1}, {"sub", 1}}},
        {"s*b", {{"sub", 1}}},
        {"a.txt", {{"a.txt", 1}}},
        // A final ".*" also takes names without a dot, as the Windows run-time does.
        {"*.*", {{".", 1}, {"..", 1}, {"a.txt", 1}, {"b.log", 1}, {"sub", 1}}},
        {"s*.*", {{"sub", 1}}},
        {"sub.*", {{"sub", 1}}},
        {"a.*", {{"a.txt", 1}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(m_enum->startSearch(narrowPath(c.pattern).get()), 0u) << c.pattern;
        auto names = drain();
        if (std::string(c.pattern) == "*" || std::string(c.pattern) == "*.*") {
            names.emplace(".", 1);
            names.emplace("..", 1);
        }
        EXPECT_EQ(names, c.names) << c.pattern;
    }
}

TEST_F(FsEnum, NothingMatchingReportsOneAndTheEnd) {
    for (const char* pattern : {"*.none", "?.lo", "zz*", "a.tx"}) {
        EXPECT_EQ(m_enum->startSearch(narrowPath(pattern).get()), 1u) << pattern;
        Plinth::IPath* out = sentinel();
        EXPECT_EQ(m_enum->getNext(&out), 0u);
        EXPECT_TRUE(m_enum->isEnd());
        EXPECT_EQ(out, sentinel());
    }
    // A directory that does not exist.
    CPtr<Plinth::IFsEnum> missing;
    ASSERT_EQ(m_fs->createEnum(narrowPath(m_dir.file("missing").c_str()).get(), missing.out()), 0u);
    EXPECT_EQ(missing->startSearch(nullptr), 1u);
    Plinth::IPath* out = sentinel();
    EXPECT_EQ(missing->getNext(&out), 0u);
    EXPECT_TRUE(missing->isEnd());
}

TEST_F(FsEnum, NewSearchStartsOver) {
    ASSERT_EQ(m_enum->startSearch(narrowPath("*.log").get()), 0u);
    EXPECT_EQ(drain().size(), 1u);
    ASSERT_TRUE(m_enum->isEnd());
    // The end flag stays until the next getNext.
    ASSERT_EQ(m_enum->startSearch(narrowPath("*.log").get()), 0u);
    EXPECT_TRUE(m_enum->isEnd());
    CPtr<Plinth::IPath> name;
    ASSERT_EQ(m_enum->getNext(name.out()), 0u);
    EXPECT_FALSE(m_enum->isEnd());
    EXPECT_EQ(text(name), "b.log");
    // A new search in the middle of one.
    ASSERT_EQ(m_enum->startSearch(narrowPath("a*").get()), 0u);
    ASSERT_EQ(m_enum->getNext(name.out()), 0u);
    EXPECT_EQ(text(name), "a.txt");
}

TEST_F(FsEnum, NextBeforeAnySearchReportsTheEnd) {
    Plinth::IPath* out = sentinel();
    EXPECT_FALSE(m_enum->isEnd());
    EXPECT_EQ(m_enum->getNext(&out), 0u);
    EXPECT_TRUE(m_enum->isEnd());
    EXPECT_EQ(out, sentinel());
}

TEST_F(FsEnum, NamesAreBareAndKeepTheirCharacters) {
    const std::string name = "d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80.txt";
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file(name), "x"));
    ASSERT_EQ(m_enum->startSearch(widePath(L"*\U0001F600.txt").get()), 0u);
    CPtr<Plinth::IPath> found;
    ASSERT_EQ(m_enum->getNext(found.out()), 0u);
    EXPECT_EQ(text(found), name);
    EXPECT_EQ(drain().size(), 0u);
}

// Where the system allows '*' in a name, a literal '*' does not use up the wildcard.
TEST_F(FsEnum, NameHoldingAStar) {
    if (!plinth::test::writeFile(m_dir.file("*a.txt"), "x")) {
        GTEST_SKIP() << "'*' is not allowed in names here";
    }
    ASSERT_EQ(m_enum->startSearch(narrowPath("*.txt").get()), 0u);
    EXPECT_EQ(drain(), (std::map<std::string, int>{{"*a.txt", 1}, {"a.txt", 1}}));
    ASSERT_EQ(m_enum->startSearch(narrowPath("*a.t?t").get()), 0u);
    EXPECT_EQ(drain(), (std::map<std::string, int>{{"*a.txt", 1}, {"a.txt", 1}}));
}

TEST_F(FsEnum, DirectoryArguments) {
    EXPECT_EQ(m_enum->setDirectory(nullptr), 2u);
    // A null directory makes createEnum give the enumerator back and pass the 2 on.
    Plinth::IFsEnum* out = reinterpret_cast<Plinth::IFsEnum*>(0x10);
    EXPECT_EQ(m_fs->createEnum(nullptr, &out), 2u);
    EXPECT_EQ(out, reinterpret_cast<Plinth::IFsEnum*>(0x10));
    EXPECT_EQ(m_fs->createEnum(narrowPath(".").get(), nullptr), 2u);
    // Changing the directory takes effect with the next search; a wide path serves too.
    std::vector<wchar_t> sub(m_dir.file("sub").size() + 1);
    convertMultibyteToUnicode(m_dir.file("sub").c_str(), sub.data(), static_cast<int>(sub.size()));
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("sub/inner.txt"), "i"));
    ASSERT_EQ(m_enum->setDirectory(widePath(sub.data()).get()), 0u);
    ASSERT_EQ(m_enum->startSearch(narrowPath("*.txt").get()), 0u);
    auto names = drain();
    EXPECT_EQ(names, (std::map<std::string, int>{{"inner.txt", 1}}));
}

} // namespace
