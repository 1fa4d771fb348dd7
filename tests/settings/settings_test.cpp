// Logger settings, each case in a child process of its own: the child makes a settings
// object from the store its parent prepared and describes the dictionary.
#include "settings_store.h"

#include <plinth/dictionary.h>
#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace settings_test {

namespace {

// Gives a count line, then one line per entry with its name, its type and its bytes in hex. The
// bytes appear in memory order, so 2048 reads 00080000.
std::string describe(Plinth::ISettings& settings) {
    CPtr<Plinth::IDictionary> dictionary;
    if (settings.getDictionary(dictionary.out()) != 0 || !dictionary) {
        return "no dictionary\n";
    }
    std::string out = "count=" + std::to_string(dictionary->getCount()) + "\n";
    CPtr<Plinth::IEntry> entry;
    for (dictionary->getFirstEntry(entry.out()); entry;) {
        Plinth::EntryInfo info{};
        entry->getInfo(&info);
        unsigned char bytes[64] = {};
        // Passed in as the room in the buffer; afterwards it is the number of bytes to print.
        std::uint32_t size = sizeof bytes;
        entry->getValue(bytes, &size);
        out += std::string(info.name ? info.name : "?") + " " + std::to_string(info.type) + " ";
        static const char digits[] = "0123456789abcdef";
        for (std::uint32_t i = 0; i < size; ++i) {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        out += "\n";
        // A new pointer for each step: it stays empty when getNext hands over no entry, and
        // assigning it to entry then ends the loop.
        CPtr<Plinth::IEntry> next;
        entry->getNext(next.out());
        entry = next;
    }
    return out;
}

// The child's side of runSettingsChild. A non-zero return reaches the parent as an exit code that
// fails the test.
int childMain(const std::string& mode) {
    CPtr<Plinth::ISettings> settings;
    if (createSettings(settings.out()) != 0 || !settings) {
        std::printf("createSettings failed\n");
        return 1;
    }
    std::string out = describe(*settings);
    out += "unsupported=" + std::to_string(settings->unsupportedOperation()) +
           " null=" + std::to_string(settings->getDictionary(nullptr)) + "\n";
    if (mode == "reload") {
        // Must be attached: an owner would clear the registry on win32, or write to a new folder
        // on Linux that this settings object does not read.
        SettingsStore store(SettingsStore::kAttached);
        // Replaces the whole key, so the size limit the parent stored goes too and the next
        // description has one entry.
        store.setUser({{"LogLevel", 4, dword(9)}});
        out += "load=" + std::to_string(settings->load()) + "\n";
        out += describe(*settings);
        store.removeUser();
        out += "load=" + std::to_string(settings->load()) + "\n";
        out += describe(*settings);
    }
    // The marker lines let the parent cut the description out of whatever else the process prints.
    std::printf("<<<\n%s>>>\n", out.c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace

std::string runSettingsChild(const plinth::test::Environment& environment, const char* mode) {
    // Starts this same test program again; main sees the option and calls childMain instead of
    // running the tests.
    const auto result = plinth::test::runChild(
        {plinth::test::selfExecutable(), "--settings-child", mode}, environment, 60000);
    // Non-fatal checks, because the fatal ASSERT macros need a function that returns void. They
    // also let the output be searched after a failure.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The child's text stream may end its lines with CR LF.
    std::string output;
    for (char c : result.output) {
        if (c != '\r') {
            output += c;
        }
    }
    const auto begin = output.find("<<<\n");
    const auto end = output.find(">>>\n");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        ADD_FAILURE() << "no description from the child: " << output;
        return {};
    }
    // 4 is the length of the opening marker with its line feed, so the result starts at the first
    // description line.
    return output.substr(begin + 4, end - begin - 4);
}

namespace {

const std::string kObjectChecks = "unsupported=1 null=1\n";

// One store and the description it must give. hasKey is separate from user because an empty key
// and no key are different stores.
struct Case {
    const char* what;
    bool hasKey;
    std::vector<StoreValue> user;
    std::vector<StoreValue> machine;
    std::string expected; // the entries, without the object checks
};

TEST(Settings, ReadsTheCurrentUsersKey) {
    // Expected bytes are the low 32 bits, lowest first: 4294968320 is 2^32 + 1024, leaving 0x400,
    // printed 00040000. The level comes before the size limit even where the store lists it later.
    const std::vector<Case> cases = {
        {"no key; the machine's value is not seen",
         false,
         {},
         {{"LogLevel", 4, dword(3)}},
         "count=0\n"},
        {"empty key", true, {}, {}, "count=0\n"},
        {"level as REG_DWORD 5",
         true,
         {{"LogLevel", 4, dword(5)}},
         {},
         "count=1\nlogger-level 3 05000000\n"},
        {"size limit 2048 KiB",
         true,
         {{"LogFileMaxSize", 11, qword(2048)}},
         {},
         "count=1\nlogger-maxsize 3 00080000\n"},
        {"only the low 32 bits of the size limit",
         true,
         {{"LogFileMaxSize", 11, qword(4294968320ull)}},
         {},
         "count=1\nlogger-maxsize 3 00040000\n"},
        {"both values beside others",
         true,
         {{"Folder", 1, text("C:/logs")},
          {"LogFileMaxSize", 11, qword(64)},
          {"Other", 4, dword(1)},
          {"LogLevel", 4, dword(0)}},
         {},
         "count=2\nlogger-level 3 00000000\nlogger-maxsize 3 40000000\n"},
        {"wrong types",
         true,
         {{"LogLevel", 1, text("5")}, {"LogFileMaxSize", 4, dword(2048)}},
         {},
         "count=0\n"},
        {"level as REG_QWORD, size limit still read",
         true,
         {{"LogLevel", 11, qword(5)}, {"LogFileMaxSize", 11, qword(10)}},
         {},
         "count=1\nlogger-maxsize 3 0a000000\n"},
        {"wrong sizes",
         true,
         {{"LogLevel", 4, qword(5)}, {"LogFileMaxSize", 11, dword(2048)}},
         {},
         "count=0\n"},
        {"the machine's values beside the user's",
         true,
         {{"LogFileMaxSize", 11, qword(2048)}},
         {{"LogLevel", 4, dword(3)}, {"LogFileMaxSize", 11, qword(1)}},
         "count=1\nlogger-maxsize 3 00080000\n"},
        {"value names without case",
         true,
         {{"loglevel", 4, dword(6)}, {"LOGFILEMAXSIZE", 11, qword(1)}},
         {},
         "count=2\nlogger-level 3 06000000\nlogger-maxsize 3 01000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new owner for every case, so no value of the case before is left.
        SettingsStore store;
        if (c.hasKey) {
            store.setUser(c.user);
        }
        if (!c.machine.empty()) {
            store.setMachine(c.machine);
        }
        // Every child also prints the object checks, so they are added to the entries here.
        EXPECT_EQ(runSettingsChild(store.environment()), c.expected + kObjectChecks);
    }
}

// load() again reads the store again: a changed value is updated, a value that went is
// no longer in the dictionary, and neither is anything once the key went.
TEST(Settings, RepeatedLoadFollowsTheStore) {
    SettingsStore store;
    // Both values are present at first. The child then stores level 9 alone, which drops the size
    // limit, and at last removes the key.
    store.setUser({{"LogLevel", 4, dword(5)}, {"LogFileMaxSize", 11, qword(2048)}});
    EXPECT_EQ(runSettingsChild(store.environment(), "reload"),
              "count=2\nlogger-level 3 05000000\nlogger-maxsize 3 00080000\n" + kObjectChecks +
                  "load=0\ncount=1\nlogger-level 3 09000000\n" + "load=0\ncount=0\n");
}

} // namespace

} // namespace settings_test

int main(int argc, char** argv) {
    // Checked before GoogleTest starts, so a child runs no tests and cannot start children of its
    // own. Three arguments are needed because argv[2] is the mode.
    if (argc >= 3 && std::strcmp(argv[1], "--settings-child") == 0) {
        return settings_test::childMain(argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
