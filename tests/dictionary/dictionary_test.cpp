// The dictionary and its entries, through the library's export.
#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Plinth::IDictionary;
using Plinth::IEntry;

// Checks one dictionary at a time from a single thread, with a new one made for each test. The
// helpers return owning pointers, so a result that is not stored is released at the end of its
// statement and leaves the entry idle in the map, a state many tests set up this way. Most calls
// answer 0 for success and 1 for failure, while removeEntryByName answers with the number removed.
// The last test runs random changes against a plain set of names and compares the two after each
// batch.
class Dictionary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createDictionary(dictionary.out()), 0u); }

    CPtr<IEntry> create(const char* name, std::uint32_t type = 3) {
        CPtr<IEntry> entry;
        EXPECT_EQ(dictionary->createEntry(name, type, entry.out()), 0u) << name;
        return entry;
    }
    // The result is not checked because the pointer tells it: a missing name leaves it empty.
    CPtr<IEntry> find(const char* name) {
        CPtr<IEntry> entry;
        dictionary->getEntry(name, entry.out());
        return entry;
    }

    CPtr<IDictionary> dictionary;
};

std::string nameOf(IEntry* entry) {
    EntryInfo info{};
    return entry->getInfo(&info) == 0 && info.name ? info.name : "<none>";
}

// Asks for the size with a null buffer, then copies. The second call takes size as the room
// available and sets it to the bytes copied, hence the final resize. An empty value gives an empty
// string.
std::string valueOf(IEntry* entry) {
    std::uint32_t size = 0;
    EXPECT_EQ(entry->getValue(nullptr, &size), 0u);
    std::string bytes(size, '\0');
    EXPECT_EQ(entry->getValue(bytes.data(), &size), 0u);
    bytes.resize(size);
    return bytes;
}

// An address that is never followed. As it is not null, it tells an output left untouched from one
// that was set to null.
IEntry* const kSentinel = reinterpret_cast<IEntry*>(0x10);

TEST_F(Dictionary, NewDictionaryIsEmpty) {
    EXPECT_EQ(dictionary->getCount(), 0u);
    EXPECT_FALSE(dictionary->hasEntry("a"));
    IEntry* out = kSentinel;
    EXPECT_EQ(dictionary->getFirstEntry(&out), 1u);
    EXPECT_EQ(dictionary->getLastEntry(&out), 1u);
    EXPECT_EQ(dictionary->getEntry("a", &out), 1u);
    // Failed calls on the dictionary leave the output alone. The entries' getNext and getPrevious
    // differ: they set it to null.
    EXPECT_EQ(out, kSentinel);
    EXPECT_EQ(dictionary->addRef(), 2u); // the caller holds the only reference
    EXPECT_EQ(dictionary->release(), 1u);
}

TEST_F(Dictionary, CreateOfAPresentNameKeepsTheEntry) {
    CPtr<IEntry> entry = create("a", 3);
    IEntry* out = kSentinel;
    // Asks for another type on purpose: the refused create must not change the type 3 of the entry
    // already there.
    EXPECT_EQ(dictionary->createEntry("a", 5, &out), 1u);
    EXPECT_EQ(out, kSentinel);
    EXPECT_EQ(dictionary->getCount(), 1u);
    EntryInfo info{};
    ASSERT_EQ(find("a")->getInfo(&info), 0u);
    EXPECT_STREQ(info.name, "a");
    EXPECT_EQ(info.type, 3u);
    EXPECT_EQ(find("a"), entry.get());
}

// Names compare as unsigned bytes: upper case before lower case, a prefix first, bytes
// above 0x7F after every ASCII byte.
TEST_F(Dictionary, EntriesAreOrderedByUnsignedBytes) {
    // The last two names catch a signed comparison, in which 0xC3 would be -61 and sort before
    // "A". Here it has to follow 0x7F.
    const std::vector<std::string> created = {"b", "a", "B", "ab", "\xC3\xA9", "z", "\x7F", "A"};
    const std::vector<std::string> ordered = {"A", "B", "a", "ab", "b", "z", "\x7F", "\xC3\xA9"};
    for (const auto& name : created) {
        // The returned pointer is dropped at once, so the walks below run over idle entries and
        // take each up in turn.
        create(name.c_str());
    }
    EXPECT_EQ(dictionary->getCount(), ordered.size());

    std::vector<std::string> forward;
    CPtr<IEntry> entry;
    ASSERT_EQ(dictionary->getFirstEntry(entry.out()), 0u);
    CPtr<IEntry> last;
    while (entry) {
        forward.push_back(nameOf(entry.get()));
        last = entry;
        IEntry* next = kSentinel;
        const auto result = entry->getNext(&next);
        // At the end next must be null rather than the sentinel, because adopt takes whatever is
        // there and the loop stops only on null.
        EXPECT_EQ(result == 0, next != nullptr);
        entry.adopt(next);
    }
    EXPECT_EQ(forward, ordered);

    CPtr<IEntry> highest;
    ASSERT_EQ(dictionary->getLastEntry(highest.out()), 0u);
    EXPECT_EQ(highest, last.get());
    std::vector<std::string> backward;
    for (entry = highest; entry;) {
        // Inserting at the front turns the descending walk round, so both directions can be
        // compared with the same list.
        backward.insert(backward.begin(), nameOf(entry.get()));
        IEntry* previous = kSentinel;
        entry->getPrevious(&previous);
        entry.adopt(previous);
    }
    EXPECT_EQ(backward, ordered);

    IEntry* out = kSentinel;
    EXPECT_EQ(find("A")->getPrevious(&out), 1u);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Dictionary, IdleEntryKeepsItsValueAndIsFoundAgain) {
    const std::uint32_t numbers[] = {7, 9};
    {
        CPtr<IEntry> entry = create("n");
        ASSERT_EQ(entry->setValue(numbers, sizeof numbers), 0u);
    }
    // The entry is idle now: it holds no reference on the dictionary.
    EXPECT_EQ(dictionary->addRef(), 2u);
    dictionary->release();

    CPtr<IEntry> again = find("n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getCount(), 2u);
    EXPECT_EQ(valueOf(again.get()), std::string(reinterpret_cast<const char*>(numbers), 8));
    // The three are the fixture's reference, the one of the entry taken up again, and the one just
    // added.
    EXPECT_EQ(dictionary->addRef(), 3u); // taken up: one reference on the dictionary again
    dictionary->release();
}

TEST_F(Dictionary, HeldEntryKeepsTheDictionaryAlive) {
    create("a")->setValue("1234", 4);
    CPtr<IEntry> held = create("b");
    // From here on the entry "b" is the only thing that keeps the dictionary, and the idle "a" in
    // it, alive.
    dictionary.reset();
    EXPECT_EQ(held->setValue("5678", 4), 0u);
    CPtr<IEntry> previous;
    ASSERT_EQ(held->getPrevious(previous.out()), 0u);
    EXPECT_EQ(nameOf(previous.get()), "a");
    EXPECT_EQ(valueOf(previous.get()), "1234");
    // Needed before the release below: "a" was taken up through its neighbour, and while held it
    // would keep the dictionary alive, so the count could not reach 0.
    previous.reset();
    EXPECT_EQ(held->release(), 0u); // the last reference: the dictionary and both entries go
    // The reference was released by hand above, so the pointer has to forget it, or its destructor
    // would release a destroyed entry.
    held.detach();
}

TEST_F(Dictionary, RemovedEntryLeavesTheMapButStaysUsable) {
    create("a");
    CPtr<IEntry> held = create("b");
    create("c");
    EXPECT_EQ(dictionary->removeEntryByName("x"), 0u);
    EXPECT_EQ(dictionary->removeEntryByName("b"), 1u);
    EXPECT_FALSE(dictionary->hasEntry("b"));
    EXPECT_FALSE(find("b"));
    EXPECT_EQ(dictionary->getCount(), 2u);

    EXPECT_EQ(held->setValue("xy", 2), 0u);
    EXPECT_EQ(valueOf(held.get()), "xy");
    EXPECT_EQ(held->getCount(), 0u); // 2 bytes of code 3

    // Out of the map: no name and no neighbours.
    EntryInfo info{"stale", 0};
    EXPECT_EQ(held->getInfo(&info), 1u);
    // The name was preset to "stale", so null here shows that the failing call wrote the field.
    // The type is filled in as well.
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.type, 3u);
    IEntry* out = kSentinel;
    EXPECT_EQ(held->getNext(&out), 1u);
    EXPECT_EQ(out, nullptr);
    out = kSentinel;
    EXPECT_EQ(held->getPrevious(&out), 1u);
    EXPECT_EQ(out, nullptr);

    // The name can be used again for a new entry.
    CPtr<IEntry> fresh = create("b");
    // The removed entry is still held, so its address cannot have been reused and the comparison
    // does tell two objects apart.
    EXPECT_NE(fresh, held.get());
    EXPECT_EQ(valueOf(fresh.get()), "");
}

TEST_F(Dictionary, RemoveEntryTakesOnlyItsOwnEntries) {
    CPtr<IDictionary> other;
    ASSERT_EQ(createDictionary(other.out()), 0u);
    CPtr<IEntry> foreign;
    ASSERT_EQ(other->createEntry("a", 3, foreign.out()), 0u);
    CPtr<IEntry> own = create("a");

    EXPECT_EQ(dictionary->removeEntry(nullptr), 1u);
    // Both dictionaries have an entry "a", so a removal that went by name alone would take out the
    // wrong one.
    EXPECT_EQ(dictionary->removeEntry(foreign.get()), 1u);
    EXPECT_EQ(dictionary->getCount(), 1u);
    EXPECT_EQ(other->getCount(), 1u);

    EXPECT_EQ(dictionary->removeEntry(own.get()), 0u);
    EXPECT_EQ(dictionary->removeEntry(own.get()), 1u); // already out
    EXPECT_EQ(dictionary->getCount(), 0u);
    CPtr<IEntry> again = create("a");
    // The name is found again, but for a different entry, so the removal has to compare the entry
    // itself and leave the new one in place.
    EXPECT_EQ(dictionary->removeEntry(own.get()), 1u); // the name belongs to a new entry now
    EXPECT_TRUE(dictionary->hasEntry("a"));
    EXPECT_EQ(other->getCount(), 1u);
}

TEST_F(Dictionary, ClearEmptiesTheMap) {
    CPtr<IEntry> held = create("a");
    create("b");
    dictionary->clear();
    EXPECT_EQ(dictionary->getCount(), 0u);
    IEntry* out = kSentinel;
    EXPECT_EQ(dictionary->getFirstEntry(&out), 1u);
    EXPECT_EQ(out, kSentinel);
    EntryInfo info{};
    EXPECT_EQ(held->getInfo(&info), 1u);
    EXPECT_EQ(held->setValue("1234", 4), 0u);
    EXPECT_EQ(held->getCount(), 1u);
    // The helper expects the create to succeed, which shows that the name is free although the old
    // entry is still held.
    create("a");
}

TEST_F(Dictionary, NullArgumentsGetTheirResults) {
    IEntry* out = kSentinel;
    EXPECT_EQ(dictionary->getEntry(nullptr, &out), 1u);
    EXPECT_EQ(dictionary->createEntry(nullptr, 3, &out), 1u);
    EXPECT_EQ(out, kSentinel);
    EXPECT_EQ(dictionary->removeEntryByName(nullptr), 0u);
    EXPECT_FALSE(dictionary->hasEntry(nullptr));
    EXPECT_EQ(dictionary->createEntry("a", 3, nullptr), 1u);
    // The create without an output pointer must fail before it adds anything, as nobody would
    // receive the reference.
    EXPECT_EQ(dictionary->getCount(), 0u);

    CPtr<IEntry> entry = create("a");
    EXPECT_EQ(dictionary->getEntry("a", nullptr), 1u);
    EXPECT_EQ(dictionary->getFirstEntry(nullptr), 1u);
    EXPECT_EQ(dictionary->getLastEntry(nullptr), 1u);
    EXPECT_EQ(entry->getNext(nullptr), 1u);
    EXPECT_EQ(entry->getPrevious(nullptr), 1u);
    EXPECT_EQ(entry->getInfo(nullptr), 1u);
    EXPECT_EQ(entry->getValue(nullptr, nullptr), 1u);
    char buffer[4];
    EXPECT_EQ(entry->getValue(buffer, nullptr), 1u);
    ASSERT_EQ(entry->setValue("abcd", 4), 0u);
    // A null source with a nonzero size is refused before the stored value is touched: "abcd" and
    // its count of 1 are still there afterwards.
    EXPECT_EQ(entry->setValue(nullptr, 4), 1u);
    EXPECT_EQ(valueOf(entry.get()), "abcd");
    EXPECT_EQ(entry->getCount(), 1u);
}

TEST_F(Dictionary, GetValueCopiesWhatFits) {
    CPtr<IEntry> entry = create("v", 5);
    ASSERT_EQ(entry->setValue("abcdef", 6), 0u);
    std::uint32_t size = 0;
    ASSERT_EQ(entry->getValue(nullptr, &size), 0u);
    EXPECT_EQ(size, 6u);

    char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    size = 4;
    ASSERT_EQ(entry->getValue(buffer, &size), 0u);
    // Room for 4 of the 6 bytes: the call succeeds and reports the 4 copied, not the full size.
    // The dashes show that nothing was written past them.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buffer, 8), "abcd----");
    size = 8;
    ASSERT_EQ(entry->getValue(buffer, &size), 0u);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(buffer, 8), "abcdef--");

    // Shrinking and growing again store exactly the bytes given.
    ASSERT_EQ(entry->setValue("xy", 2), 0u);
    EXPECT_EQ(valueOf(entry.get()), "xy");
    ASSERT_EQ(entry->setValue("0123456789", 10), 0u);
    EXPECT_EQ(valueOf(entry.get()), "0123456789");

    entry->clearValue();
    EXPECT_EQ(valueOf(entry.get()), "");
    EXPECT_EQ(entry->getCount(), 0u);
}

// Packs 16-bit units as bytes in the machine's own order, zero units included, so that {'a', 0}
// becomes 4 bytes.
std::string wide(std::initializer_list<std::uint16_t> units) {
    std::string bytes;
    for (std::uint16_t unit : units) {
        bytes.append(reinterpret_cast<const char*>(&unit), 2);
    }
    return bytes;
}

struct CountCase {
    std::uint32_t type;
    std::string bytes;
    std::uint32_t count;
};

TEST_F(Dictionary, ElementCountFollowsTheTypeCode) {
    using namespace std::string_literals;
    // Codes 1 and 2 count zero-terminated strings of bytes and of 16-bit units, and a single unit
    // counts as none. Codes 3 and 6 divide the size by 4, codes 4 and 7 by 8, rounding down: 7
    // bytes are 1 element under code 6 and 0 under code 4. Code 5 counts bytes. The s suffix keeps
    // the zeros inside the literals.
    const CountCase cases[] = {
        {1, "a\0b\0"s, 2},
        {1, "abc\0"s, 1},
        {1, "\0b\0"s, 1},
        {1, "\0"s, 0},
        {1, ""s, 0},
        {1, "a"s, 0},
        {1, "\0\0"s, 1},
        {1, "ab"s, 1},    // an unterminated tail counts as one string
        {1, "a\0bc"s, 2}, // ... also after a terminated one
        {2, wide({'a', 0, 'b', 0}), 2},
        {2, wide({'a', 'b', 'c', 0}), 1},
        {2, wide({0, 'b', 0}), 1},
        {2, wide({0}), 0},
        {2, wide({'a', 0, 'b'}), 2},
        {2, wide({0x0100, 0}), 1},     // a unit with a zero byte is not a zero unit
        {2, wide({'a', 0}) + "b"s, 1}, // an odd trailing byte is no unit
        {3, "123456"s, 1},
        {3, "12345678"s, 2},
        {6, "1234567"s, 1},
        {4, "1234567"s, 0},
        {4, "1234567890123456"s, 2},
        {7, "123456789"s, 1},
        {5, "12345"s, 5},
        {5, ""s, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string name = "e" + std::to_string(index++);
        CPtr<IEntry> entry = create(name.c_str(), c.type);
        EXPECT_EQ(entry->setValue(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), 0u);
        EXPECT_EQ(entry->getCount(), c.count) << "type " << c.type << ", case " << name;
        // The bytes come back whole even where the count leaves some out, such as an odd trailing
        // byte.
        EXPECT_EQ(valueOf(entry.get()), c.bytes);
    }
}

TEST_F(Dictionary, UnknownTypeCodeStoresTheBytesAndKeepsTheCount) {
    // The codes with a counting rule are 1 to 7; these lie just outside that range and at the far
    // end of it.
    for (std::uint32_t type : {0u, 8u, 9u, 0xFFFFFFFFu}) {
        const std::string name = "t" + std::to_string(type);
        CPtr<IEntry> entry = create(name.c_str(), type);
        // A result of 1 does not mean that nothing happened: the bytes are stored, and only the
        // count stays at the 0 of a new entry.
        EXPECT_EQ(entry->setValue("abcdefgh", 8), 1u);
        EXPECT_EQ(valueOf(entry.get()), "abcdefgh");
        EXPECT_EQ(entry->getCount(), 0u);
        EntryInfo info{};
        ASSERT_EQ(entry->getInfo(&info), 0u);
        EXPECT_EQ(info.type, type);
    }
}

// What the settings and the log-folder lookup rely on: a number under code 3 and UTF-16
// text under code 2 read back through getInfo and getValue.
TEST_F(Dictionary, NumberAndTextRoundTrip) {
    const std::uint32_t level = 5;
    create("logger-level", 3)->setValue(&level, sizeof level);
    const std::string folder = wide({'C', ':', '/', 'l', 'o', 'g', 's', 0});
    create("logger-folder", 2)->setValue(folder.data(), static_cast<std::uint32_t>(folder.size()));

    CPtr<IEntry> number = find("logger-level");
    EntryInfo info{};
    ASSERT_EQ(number->getInfo(&info), 0u);
    EXPECT_EQ(info.type, 3u);
    std::uint32_t read = 0;
    std::uint32_t size = sizeof read;
    ASSERT_EQ(number->getValue(&read, &size), 0u);
    EXPECT_EQ(read, 5u);

    CPtr<IEntry> text = find("logger-folder");
    ASSERT_EQ(text->getInfo(&info), 0u);
    EXPECT_EQ(info.type, 2u);
    // The 8 units, 16 bytes in all, end in one zero unit and so make a single string.
    EXPECT_EQ(text->getCount(), 1u);
    EXPECT_EQ(valueOf(text.get()), folder);
}

// Thousands of names created and taken out again in a random order, by each of the three
// ways out: every lookup, the count and the walk in name order follow a plain set of names.
TEST_F(Dictionary, LookupsFollowTheNamesThroughCreatesAndRemovals) {
    // The fixed seed gives the same sequence of names and operations on each run, so a failure can
    // be repeated.
    std::mt19937 random(20261222);
    const auto nameFor = [](unsigned n) {
        // Three shapes of name, chosen by remainder: 3 gives "k3", 4 gives "Section/Value-name 4"
        // and 5 gives "5". Different numbers never give the same name.
        return (n % 3 == 0 ? "k" : n % 3 == 1 ? "Section/Value-name " : "") + std::to_string(n);
    };
    std::set<std::string> present;
    const auto check = [&] {
        ASSERT_EQ(dictionary->getCount(), present.size());
        // Goes through the whole range of names, not just those present, so an entry that should
        // be gone is noticed too.
        for (unsigned n = 0; n < 3000; ++n) {
            const std::string name = nameFor(n);
            const bool expected = present.count(name) != 0;
            ASSERT_EQ(dictionary->hasEntry(name.c_str()), expected) << name;
            CPtr<IEntry> entry = find(name.c_str());
            ASSERT_EQ(entry.get() != nullptr, expected) << name;
            if (entry) {
                ASSERT_EQ(nameOf(entry.get()), name);
                ASSERT_EQ(valueOf(entry.get()), name);
            }
        }
        std::vector<std::string> walked;
        CPtr<IEntry> entry;
        for (dictionary->getFirstEntry(entry.out()); entry;) {
            walked.push_back(nameOf(entry.get()));
            CPtr<IEntry> next;
            entry->getNext(next.out());
            // The current entry is let go only here, after its neighbour has been fetched through
            // it. When there is none, next is empty and the loop ends.
            entry = next;
        }
        ASSERT_EQ(walked, std::vector<std::string>(present.begin(), present.end()));
    };
    for (int round = 0; round < 4; ++round) {
        for (int step = 0; step < 3000; ++step) {
            const std::string name = nameFor(random() % 3000);
            switch (random() % 3) {
            case 0: {
                CPtr<IEntry> entry;
                const bool added = dictionary->createEntry(name.c_str(), 5, entry.out()) == 0;
                // The insert updates the model and answers in one step: it reports true exactly
                // when the name was new, which is when the create must succeed.
                ASSERT_EQ(added, present.insert(name).second) << name;
                if (added) {
                    // The name serves as the value, so the check can tell that a lookup reached
                    // the right entry with its own bytes.
                    entry->setValue(name.data(), static_cast<std::uint32_t>(name.size()));
                }
                break;
            }
            case 1:
                // Both sides give the number removed, 0 or 1, so removing an absent name is
                // covered as well.
                ASSERT_EQ(dictionary->removeEntryByName(name.c_str()), present.erase(name)) << name;
                break;
            default: {
                CPtr<IEntry> entry = find(name.c_str());
                if (entry) {
                    // The lookup has just found the entry and no other thread is at work, so the
                    // removal must succeed.
                    ASSERT_EQ(dictionary->removeEntry(entry.get()), 0u);
                    present.erase(name);
                }
                break;
            }
            }
        }
        check();
        // A failed ASSERT inside the lambda leaves only the lambda, so the test has to ask for it
        // here in order to stop.
        if (HasFatalFailure()) {
            return;
        }
    }
    dictionary->clear();
    present.clear();
    // With the model empty, each of the 3000 names must now be missing and the walk must yield
    // nothing.
    check();
}

} // namespace
