// Values written through the registry functions, exported by the registry editor of this
// system, and read back by the per-user store reader of the Linux lane: both must agree.
#include "user_store.h"

#include "child_process.h"
#include "temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RegValue {
    std::wstring name;
    DWORD type;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> bytesOf(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + size);
}

// The registry stores strings as raw bytes, so the terminator is counted in: "default" gives (7 +
// 1) * 2 = 16 bytes.
std::vector<std::uint8_t> textOf(const std::wstring& text) {
    return bytesOf(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

TEST(RegistryFile, LiveExportOfTheRegistryEditor) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Corvane\\Logger", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A destructor does the removal because a failing ASSERT returns from the test early. It
    // deletes the parent key with everything below it, not just Logger.
    struct Cleanup {
        ~Cleanup() { RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Corvane"); }
    } cleanup;

    const DWORD level = 6;
    // Needs more than 32 bits, so a reader that lost the high half would be noticed.
    const std::uint64_t maxSize = 0x100000400ull;
    std::vector<std::uint8_t> blob;
    // 200 bytes are too many for one line of an export, so the editor has to write continuation
    // lines. The cast keeps i * 7 modulo 256.
    for (int i = 0; i < 200; ++i) {
        blob.push_back(static_cast<std::uint8_t>(i * 7));
    }
    // Multi is 6 characters of 2 bytes: a, NUL, b, c, NUL and the literal's own NUL, which ends
    // the list. The empty name is the key's default value.
    const std::vector<RegValue> values = {
        {L"LogLevel", REG_DWORD, bytesOf(&level, 4)},
        {L"LogFileMaxSize", REG_QWORD, bytesOf(&maxSize, 8)},
        {L"Folder", REG_SZ, textOf(L"C:\\d\u00e9j\u00e0 \"x\" \U0001F600")},
        {L"Expand", REG_EXPAND_SZ, textOf(L"%APPDATA%\\logs")},
        {L"Multi", REG_MULTI_SZ, bytesOf(L"a\0bc\0", 12)},
        {L"Blob", REG_BINARY, blob},
        {L"Niveau\u00e9", REG_DWORD, bytesOf(&level, 4)},
        {L"", REG_SZ, textOf(L"default")},
    };
    for (const RegValue& v : values) {
        ASSERT_EQ(RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(),
                                 static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);

    plinth::test::TempDir dir;
    std::string file = dir.file("export.reg");
    // The editor takes a slash as the start of a switch, so the path must use backslashes only.
    for (char& c : file) {
        c = c == '/' ? '\\' : c;
    }
    const auto result = plinth::test::runChild(
        {"regedit.exe", "/E", file, "HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger"}, {}, 60000);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string bytes = plinth::test::readFile(file);
    ASSERT_GT(bytes.size(), 2u);

    const auto read = plinth::userstore::readKey(bytes.data(), bytes.size(),
                                                 u"HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger");
    EXPECT_TRUE(read.found);
    // The loop below finds only missing or changed values; the equal count rules out extra ones.
    EXPECT_EQ(read.values.size(), values.size());
    for (const RegValue& v : values) {
        SCOPED_TRACE(std::string(v.name.begin(), v.name.end()));
        // wchar_t has 16 bits on Windows, so the name converts unit by unit to char16_t.
        const auto* found = read.find(std::u16string(v.name.begin(), v.name.end()));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->type, v.type);
        EXPECT_EQ(found->data, v.data);
    }
}

} // namespace
