// Entries nobody can reach any more must not pile up in a long-lived dictionary: removed
// entries go with their last release, and a create for a present name leaves nothing behind.
// Counts the live heap blocks of the whole process around the operations.
#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
std::atomic<long> g_liveBlocks{0};
} // namespace

// The replacements pair malloc with free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++g_liveBlocks;
    return block;
}
void operator delete(void* block) noexcept {
    if (block) {
        --g_liveBlocks;
        std::free(block);
    }
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

using Plinth::IDictionary;
using Plinth::IEntry;

// Blocks still live after `rounds` rounds of `body`, beyond those of the first rounds.
template <class Body> long growth(int rounds, Body body) {
    for (int i = 0; i < 50; ++i) {
        body(i);
    }
    const long before = g_liveBlocks.load();
    for (int i = 50; i < rounds; ++i) {
        body(i);
    }
    return g_liveBlocks.load() - before;
}

TEST(DictionaryMemory, UnreachableEntriesDoNotPileUp) {
    CPtr<IDictionary> dictionary;
    ASSERT_EQ(createDictionary(dictionary.out()), 0u);
    const char value[64] = {};
    char name[32];

    // Removed while idle.
    EXPECT_LT(growth(3000,
                     [&](int i) {
                         std::snprintf(name, sizeof name, "idle%d", i);
                         IEntry* entry = nullptr;
                         dictionary->createEntry(name, 5, &entry);
                         entry->setValue(value, sizeof value);
                         entry->release();
                         dictionary->removeEntryByName(name);
                     }),
              20);

    // Removed while held, then released.
    EXPECT_LT(growth(3000,
                     [&](int i) {
                         std::snprintf(name, sizeof name, "held%d", i);
                         IEntry* entry = nullptr;
                         dictionary->createEntry(name, 5, &entry);
                         entry->setValue(value, sizeof value);
                         dictionary->removeEntry(entry);
                         entry->release();
                     }),
              20);

    // Cleared.
    EXPECT_LT(growth(1000,
                     [&](int i) {
                         std::snprintf(name, sizeof name, "c%d", i);
                         IEntry* entry = nullptr;
                         dictionary->createEntry(name, 5, &entry);
                         entry->release();
                         dictionary->clear();
                     }),
              20);

    // A create for a name already present.
    IEntry* kept = nullptr;
    ASSERT_EQ(dictionary->createEntry("kept", 3, &kept), 0u);
    EXPECT_LT(growth(3000,
                     [&](int) {
                         IEntry* again = nullptr;
                         dictionary->createEntry("kept", 3, &again);
                     }),
              20);
    kept->release();

    // Idle entries in the map do stay, with their values.
    CPtr<IEntry> found;
    EXPECT_EQ(dictionary->getEntry("kept", found.out()), 0u);
    EXPECT_EQ(dictionary->getCount(), 1u);
}

// Eight threads take entries up, write, walk and remove them while each lets go of the
// dictionary at a point of its own and the creator lets go at once: the last release,
// wherever it falls, takes the dictionary and every entry with it. Round after round
// nothing may stay behind.
constexpr int kThreads = 8;
constexpr int kNames = 16;

TEST(DictionaryMemory, LastHolderLetsGoWhileEightThreadsWork) {
    const auto round = [&](int number) {
        CPtr<IDictionary> dictionary;
        ASSERT_EQ(createDictionary(dictionary.out()), 0u);
        for (int id = 0; id < kNames; id += 2) {
            char name[16];
            std::snprintf(name, sizeof name, "n%d", id);
            CPtr<IEntry> entry;
            dictionary->createEntry(name, 3, entry.out());
        }
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&started, t, number, shared = dictionary] {
                CPtr<IDictionary> own = shared;
                std::mt19937 random(static_cast<unsigned>(number * kThreads + t));
                const int letGoAt = static_cast<int>(random() % 300);
                CPtr<IEntry> held[4];
                ++started;
                for (int op = 0; op < 300; ++op) {
                    if (op == letGoAt) {
                        own.reset(); // on with the entries alone
                    }
                    CPtr<IEntry>& slot = held[random() % 4];
                    char name[16];
                    std::snprintf(name, sizeof name, "n%u", unsigned(random() % kNames));
                    const std::uint32_t value = static_cast<std::uint32_t>(op);
                    switch (random() % 6) {
                    case 0:
                        if (own) {
                            own->getEntry(name, slot.out());
                        }
                        break;
                    case 1:
                        if (own) {
                            own->createEntry(name, 3, slot.out());
                        }
                        break;
                    case 2:
                        if (own) {
                            own->removeEntryByName(name);
                        }
                        break;
                    case 3:
                        if (own && slot) {
                            own->removeEntry(slot.get());
                        }
                        break;
                    case 4:
                        if (slot) {
                            IEntry* neighbour = nullptr;
                            (random() % 2 ? slot->getNext(&neighbour)
                                          : slot->getPrevious(&neighbour));
                            slot.adopt(neighbour);
                        }
                        break;
                    default:
                        if (slot) {
                            slot->setValue(&value, sizeof value);
                        }
                        break;
                    }
                }
            });
        }
        while (started.load() < kThreads) {
            std::this_thread::yield();
        }
        dictionary.reset();
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    EXPECT_LT(growth(150, round), 20);
}

} // namespace
