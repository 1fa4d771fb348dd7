/*
 * Checks a file system object against real files in a temporary folder. The fixture makes a new
 * folder and object for each test; a test builds path objects from names, passes them to the
 * object, then looks at the disk, largely through separate helpers, so that a returned code is not
 * taken on trust. In these tests 0 means success and 1 an operation that failed. A null argument
 * has no single code: createDirectories and move answer 2, getBinFolder answers 1 and
 * getAppDataFolder answers 0.
 */
#include "child_process.h"
#include "path_helpers.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using plinth::test::narrowPath;
using plinth::test::text;
using plinth::test::widePath;

class FileSystem : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests may use m_fs
    // without checking it.
    void SetUp() override { ASSERT_EQ(createFileSystem(m_fs.out()), 0u); }

    // Only builds the path and creates nothing on disk. The returned pointer lives to the end of
    // the full expression, so at("x").get() stays valid during the call it is passed to, but must
    // not be stored.
    CPtr<Plinth::IPath> at(const std::string& name) const {
        return narrowPath(m_dir.file(name).c_str());
    }
    // Asks the test helper and not m_fs, so the object under test does not confirm its own work.
    bool present(const std::string& name) const {
        return plinth::test::pathExists(m_dir.file(name));
    }
    // A path of `units` elements below the test folder, naming nothing.
    CPtr<Plinth::IPath> ofLength(int units) const {
        // The folder's own length counts towards `units`: with a 20-character prefix, 1024 units
        // means 1004 times 'x'. `units` must not be less than the prefix, because the unsigned
        // subtraction would wrap to a huge count and append would throw.
        std::string text = m_dir.file("");
        text.append(static_cast<std::size_t>(units) - text.size(), 'x');
        return narrowPath(text.c_str());
    }

    plinth::test::TempDir m_dir;
    CPtr<Plinth::IFileSystem> m_fs;
};

TEST_F(FileSystem, TheThreeTests) {
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("file.txt"), "x"));
    const struct {
        CPtr<Plinth::IPath> path;
        const char* what;
        bool isFile, isDirectory, exists;
    } cases[] = {
        {at("missing"), "nothing", false, false, false},
        {at("file.txt"), "file", true, false, true},
        {narrowPath(m_dir.path().c_str()), "directory", false, true, true},
        {at("file.txt/below"), "below a file", false, false, false},
        {nullptr, "null", false, false, false},
        {ofLength(1024), "1024 units", false, false, false},
    };
    // Null and over-long paths must give a plain false from all three questions, just as a missing
    // name does.
    for (const auto& c : cases) {
        EXPECT_EQ(m_fs->isFile(c.path.get()), c.isFile) << c.what;
        EXPECT_EQ(m_fs->isDirectory(c.path.get()), c.isDirectory) << c.what;
        EXPECT_EQ(m_fs->exists(c.path.get()), c.exists) << c.what;
    }
    // A wide path serves as well.
    std::vector<wchar_t> wide(m_dir.path().size() + 1);
    // UTF-8 never gives more wide units than it has bytes, so size() + 1 elements hold the text
    // and its terminator.
    convertMultibyteToUnicode(m_dir.path().c_str(), wide.data(), static_cast<int>(wide.size()));
    EXPECT_TRUE(m_fs->isDirectory(widePath(wide.data()).get()));
}

TEST_F(FileSystem, CreateDirectoriesPrefixByPrefix) {
    ASSERT_EQ(m_fs->createDirectories(at("a").get()), 0u);
    ASSERT_TRUE(present("a"));
    EXPECT_EQ(m_fs->createDirectories(at("a/b/c").get()), 0u);
    EXPECT_TRUE(m_fs->isDirectory(at("a/b").get()));
    EXPECT_TRUE(m_fs->isDirectory(at("a/b/c").get()));
    // Again: nothing to create.
    EXPECT_EQ(m_fs->createDirectories(at("a/b/c").get()), 0u);
    // Backslashes are separators too once the path is made.
    EXPECT_EQ(m_fs->createDirectories(narrowPath((m_dir.path() + "\\w\\x\\").c_str()).get()), 0u);
    // Proves that the backslashes split the text into two nested folders, even on a system where a
    // backslash may be part of a name, and that the trailing one does no harm.
    EXPECT_TRUE(m_fs->isDirectory(at("w/x").get()));
    // Non-ASCII names reach the system intact.
    EXPECT_EQ(m_fs->createDirectories(at("d\xc3\xa9j\xc3\xa0/\xe2\x82\xac").get()), 0u);
    EXPECT_TRUE(present("d\xc3\xa9j\xc3\xa0/\xe2\x82\xac"));
}

// A character above U+FFFF in a wide path (a wide literal: one element where wchar_t is 32
// bits, a surrogate pair where it is 16) reaches the system as that character.
TEST_F(FileSystem, WidePathsAboveTheBasicPlane) {
    const std::string emoji = "\xf0\x9f\x98\x80"; // U+1F600 in UTF-8
    std::wstring base;
    for (const char c : m_dir.path()) { // the temporary folder's path is ASCII
        base += static_cast<wchar_t>(c);
    }
    // Each call joins the name to the whole base, so an empty name gives the temporary folder
    // itself, as createEnum needs below.
    const auto wide = [&base](const wchar_t* name) { return widePath((base + name).c_str()); };
    EXPECT_EQ(m_fs->createDirectories(wide(L"/d\U0001F600/e\U0001F600").get()), 0u);
    EXPECT_TRUE(present("d" + emoji + "/e" + emoji));
    EXPECT_TRUE(m_fs->isDirectory(wide(L"/d\U0001F600").get()));
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("f" + emoji), "x"));
    EXPECT_TRUE(m_fs->isFile(wide(L"/f\U0001F600").get()));
    EXPECT_EQ(m_fs->move(wide(L"/f\U0001F600").get(), wide(L"/g\U0001F600\U0001F600").get()), 0u);
    EXPECT_EQ(plinth::test::readFile(m_dir.file("g" + emoji + emoji)), "x");
    CPtr<Plinth::IFsEnum> names;
    ASSERT_EQ(m_fs->createEnum(wide(L"").get(), names.out()), 0u);
    // The '?' stands for the 'g'. By now no other name in the folder ends in two of these
    // characters, so the first result is certain whatever order the system lists names in.
    ASSERT_EQ(names->startSearch(widePath(L"?\U0001F600\U0001F600").get()), 0u);
    CPtr<Plinth::IPath> found;
    ASSERT_EQ(names->getNext(found.out()), 0u);
    EXPECT_EQ(text(found), "g" + emoji + emoji);
}

TEST_F(FileSystem, CreateDirectoriesFailures) {
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("file"), "x"));
    // The file is passed over as a prefix; creating below it fails.
    EXPECT_EQ(m_fs->createDirectories(at("file/sub/deeper").get()), 1u);
    EXPECT_FALSE(present("file/sub"));
    // A file as the last prefix exists: nothing to do.
    EXPECT_EQ(m_fs->createDirectories(at("file").get()), 0u);
    // An empty path has no prefix to create and counts as success, unlike null and the over-long
    // path below.
    EXPECT_EQ(m_fs->createDirectories(narrowPath("").get()), 0u);
    EXPECT_EQ(m_fs->createDirectories(nullptr), 2u);
    EXPECT_EQ(m_fs->createDirectories(ofLength(1024).get()), 1u);
}

TEST_F(FileSystem, MoveReplacesTheTarget) {
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("one"), "first"));
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("two"), "second"));
    EXPECT_EQ(m_fs->move(at("one").get(), at("moved").get()), 0u);
    EXPECT_FALSE(present("one"));
    EXPECT_EQ(plinth::test::readFile(m_dir.file("moved")), "first");
    // The target now holds "first", so reading "second" afterwards shows that the old content was
    // replaced.
    EXPECT_EQ(m_fs->move(at("two").get(), at("moved").get()), 0u);
    EXPECT_FALSE(present("two"));
    EXPECT_EQ(plinth::test::readFile(m_dir.file("moved")), "second");
}

TEST_F(FileSystem, MoveFailures) {
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("one"), "first"));
    EXPECT_EQ(m_fs->move(at("one").get(), nullptr), 2u);
    EXPECT_EQ(m_fs->move(nullptr, at("x").get()), 2u);
    EXPECT_EQ(m_fs->move(at("missing").get(), at("x").get()), 1u);
    // The missing parent folders of a target are not created by a move.
    EXPECT_EQ(m_fs->move(at("one").get(), at("no/such/folder").get()), 1u);
    EXPECT_EQ(m_fs->move(at("one").get(), ofLength(1024).get()), 1u);
    EXPECT_EQ(m_fs->move(ofLength(1500).get(), at("x").get()), 1u);
    // After all the refused moves the source must still be in place with its content.
    EXPECT_EQ(plinth::test::readFile(m_dir.file("one")), "first");
}

// As MoveFileExW does, a move onto an existing directory is refused, also when it is empty;
// a directory moves to a free name.
TEST_F(FileSystem, MoveOntoADirectoryIsRefused) {
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("file"), "x"));
    ASSERT_EQ(m_fs->createDirectories(at("full").get()), 0u);
    ASSERT_TRUE(plinth::test::writeFile(m_dir.file("full/inside"), "y"));
    ASSERT_EQ(m_fs->createDirectories(at("source").get()), 0u);
    ASSERT_EQ(m_fs->createDirectories(at("empty").get()), 0u);
    const struct {
        const char* from;
        const char* to;
    } refused[] = {{"source", "empty"}, {"source", "full"}, {"file", "empty"}};
    // POSIX rename lets a directory replace an empty one, so "source" to "empty" is the pair that
    // a bare rename would accept there. A refused move must leave its source alone; the second
    // pair and the final move use "source" again.
    for (const auto& c : refused) {
        EXPECT_EQ(m_fs->move(at(c.from).get(), at(c.to).get()), 1u) << c.from << " to " << c.to;
        EXPECT_TRUE(present(c.from)) << c.from;
    }
    EXPECT_TRUE(m_fs->isDirectory(at("empty").get()));
    EXPECT_EQ(plinth::test::readFile(m_dir.file("full/inside")), "y");
    EXPECT_EQ(m_fs->move(at("source").get(), at("moved").get()), 0u);
    EXPECT_TRUE(m_fs->isDirectory(at("moved").get()));
    EXPECT_FALSE(present("source"));
}

TEST_F(FileSystem, UnsupportedOperation) {
    int anything = 0;
    // The answer is 8 whether or not the argument is null.
    EXPECT_EQ(m_fs->unsupportedOperation(nullptr), 8u);
    EXPECT_EQ(m_fs->unsupportedOperation(&anything), 8u);
    EXPECT_EQ(createFileSystem(nullptr), 1u);
}

TEST_F(FileSystem, ExecutablePath) {
    CPtr<Plinth::IPath> path;
    ASSERT_EQ(m_fs->getExecutablePath(path.out()), 0u);
    // Both sides pass through narrowPath, so a difference in separators alone cannot fail the
    // comparison.
    EXPECT_EQ(text(path), text(narrowPath(plinth::test::selfExecutable().c_str())));
    EXPECT_TRUE(m_fs->isFile(path.get()));
    CPtr<Plinth::IPath> stem;
    ASSERT_EQ(path->getStem(stem.out()), 0u);
    // Ties the test to the name of the test program: building it under another name fails here.
    EXPECT_EQ(text(stem), "filesystem_tests");
    EXPECT_EQ(m_fs->getExecutablePath(nullptr), 2u);
}

TEST_F(FileSystem, AppDataAndBinFolders) {
    CPtr<Plinth::IPath> appData;
    ASSERT_EQ(m_fs->getAppDataFolder(appData.out()), 0u);
    ASSERT_TRUE(appData);
    EXPECT_FALSE(appData->isEmpty());
    EXPECT_TRUE(m_fs->isDirectory(appData.get()));

    CPtr<Plinth::IPath> bin, again;
    ASSERT_EQ(m_fs->getBinFolder(bin.out()), 0u);
    ASSERT_EQ(m_fs->getBinFolder(again.out()), 0u);
    // Each call hands out an object of its own, though the text is the same.
    EXPECT_NE(bin.get(), again.get());
    EXPECT_EQ(text(bin), text(appData) + "/bin");
    EXPECT_EQ(text(again), text(bin));

    CPtr<Plinth::IPath> after;
    ASSERT_EQ(m_fs->getAppDataFolder(after.out()), 0u);
    // Asking for the bin folder must not have changed the application data path, as appending
    // "bin" to a shared object would.
    EXPECT_EQ(text(after), text(appData));

    EXPECT_EQ(m_fs->getBinFolder(nullptr), 1u);
    EXPECT_EQ(m_fs->getAppDataFolder(nullptr), 0u);
}

TEST_F(FileSystem, DefaultLogFolder) {
    CPtr<Plinth::IPath> appData, logs;
    ASSERT_EQ(m_fs->getAppDataFolder(appData.out()), 0u);
    ASSERT_EQ(m_fs->getLogFolder(logs.out()), 0u);
    EXPECT_EQ(text(logs), text(appData) + "/Lumafold/logs");
    // The folder must exist once the call returns, so a caller can put files there without
    // creating it.
    EXPECT_TRUE(m_fs->isDirectory(logs.get()));
    EXPECT_EQ(m_fs->getLogFolder(nullptr), 1u);
}

} // namespace
