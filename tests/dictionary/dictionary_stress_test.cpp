// Shared dictionaries under many threads at once: entries created, looked up, handed out,
// walked, written, removed and released, dictionaries released while their entries are
// held, idle entries taken up again through lookups and through their neighbours. After
// each round the map sizes, the walks and the reference counts must add up.
#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Plinth::IDictionary;
using Plinth::IEntry;

// Runs seeded random operations on dictionaries from several threads and compares the outcome with
// counters the threads keep. In the first test each round makes new dictionaries, lets the workers
// run, then stops them at a gate while the test's own thread checks sizes, walks and references.
// That thread then drops its references before it opens the gate, so the final releases fall to
// the workers. A value carries the number of its name, so a reader can tell when it got another
// entry's bytes. Mismatches seen by the threads go into an atomic count that must stay 0.
constexpr int kWorkers = 8;
constexpr int kDictionaries = 3;
constexpr int kNames = 24;
constexpr int kRounds = 4;
constexpr int kOperations = 20000;

std::string nameOf(int id) {
    return "k" + std::to_string(id);
}

// Every value written under a name is 8 bytes: the name's number and a sequence number.
void writeValue(IEntry* entry, int id, std::uint32_t sequence) {
    const std::uint32_t value[2] = {static_cast<std::uint32_t>(id), sequence};
    EXPECT_EQ(entry->setValue(value, sizeof value), 0u);
}

// Reads and checks an entry of name `id`; false when something does not add up.
bool checkEntry(IEntry* entry, int id) {
    // Other threads may write, clear or remove the entry meanwhile, so only states that some order
    // of those calls allows may pass. Size 0 is one of them: the entry was cleared, or was created
    // and not written yet.
    std::uint32_t value[2] = {0, 0};
    std::uint32_t size = sizeof value;
    if (entry->getValue(value, &size) != 0 || (size != 0 && size != 8)) {
        return false;
    }
    if (size == 8 && value[0] != static_cast<std::uint32_t>(id)) {
        return false;
    }
    // This is a separate call from getValue, so a write or clear may fall between the two. The
    // count is therefore held against 0 or 2 (8 bytes of 4-byte elements), not against the size
    // read above.
    const std::uint32_t count = entry->getCount();
    if (count != 0 && count != 2) {
        return false;
    }
    EntryInfo info{};
    const auto result = entry->getInfo(&info);
    if (info.type != 3) {
        return false;
    }
    // A nonzero result means the entry is out of the map: its name must be null then, while the
    // type checked above is still reported. In the map, id 7 must read "k7".
    return result == 0 ? info.name == nameOf(id) : info.name == nullptr;
}

// Gives -1 for an entry that has no name, which happens when another thread removes it after it
// was handed out. Otherwise the number after the letter: "k12" gives 12.
int idOf(IEntry* entry) {
    EntryInfo info{};
    if (entry->getInfo(&info) != 0 || info.name == nullptr || info.name[0] != 'k') {
        return -1;
    }
    return std::stoi(info.name + 1);
}

// A bounded rendezvous of the workers and the checking thread.
class Phase {
public:
    void arrive() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
    }
    // The predicate is checked under the mutex before sleeping, so arrivals that came before this
    // call count too. False means that 120 seconds passed with too few arrivals.
    bool waitArrived(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(120),
                                  [&] { return m_arrived >= count; });
    }
    // The gate stays open once opened, so a worker that reaches waitOpen later passes straight
    // through. The next round gets a new Phase inside a new Shared.
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitOpen() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

// The dictionary is kept as an index, so the entry can still be booked to the right counters after
// the worker has let go of that dictionary.
struct Held {
    int dictionary;
    int id;
    CPtr<IEntry> entry;
};

// State of one round. The counters are atomic because workers change them while running;
// heldEntries and attached are written under reportMutex, and the test reads them only after every
// worker has arrived.
struct Shared {
    CPtr<IDictionary> dictionaries[kDictionaries];
    std::atomic<int> created[kDictionaries];
    std::atomic<int> removed[kDictionaries];
    std::atomic<int> faults{0};
    Phase done;

    std::mutex reportMutex;
    // A set, because several workers may hold the same entry, and a held entry has one reference
    // on its dictionary however many holders it has.
    std::set<IEntry*> heldEntries[kDictionaries];
    int attached[kDictionaries] = {};
};

void worker(Shared& shared, int index, int round) {
    // The seed differs by worker and round, for example 1 + 2 * 131 + 1 * 7919 = 8182 for worker 2
    // in round 1. A thread's random numbers repeat from run to run; the interleaving does not.
    std::minstd_rand random(static_cast<unsigned>(1 + index * 131 + round * 7919));
    const auto pick = [&](int bound) {
        return static_cast<int>(random() % static_cast<unsigned>(bound));
    };
    CPtr<IDictionary> dictionaries[kDictionaries];
    int detachAt[kDictionaries];
    for (int d = 0; d < kDictionaries; ++d) {
        dictionaries[d] = shared.dictionaries[d];
        // Some workers let go of a dictionary half-way and go on with its entries alone.
        detachAt[d] = pick(2) == 0 ? kOperations / 2 + pick(kOperations / 2) : kOperations;
    }
    std::vector<Held> held;
    std::uint32_t sequence = 0;
    const auto fault = [&] { ++shared.faults; };
    const auto keep = [&](int d, int id, CPtr<IEntry> entry) {
        // Beyond 12 entries the argument is simply dropped, which releases its reference and may
        // leave the entry idle.
        if (held.size() < 12) {
            held.push_back({d, id, std::move(entry)});
        }
    };

    for (int op = 0; op < kOperations; ++op) {
        const int d = pick(kDictionaries);
        if (op == detachAt[d]) {
            dictionaries[d].reset();
        }
        const int id = pick(kNames);
        const std::string name = nameOf(id);
        IDictionary* dictionary = dictionaries[d].get();
        const int action = pick(10);
        if (dictionary && action <= 1) {
            CPtr<IEntry> entry;
            if (dictionary->getEntry(name.c_str(), entry.out()) == 0) {
                if (!checkEntry(entry.get(), id)) {
                    fault();
                }
                if (pick(3) == 0) {
                    keep(d, id, entry);
                }
            }
        } else if (dictionary && action == 2) {
            CPtr<IEntry> entry;
            // Fails when the name is present, so only real additions are counted. Until the write
            // below, other threads can already find the entry with an empty value.
            if (dictionary->createEntry(name.c_str(), 3, entry.out()) == 0) {
                ++shared.created[d];
                writeValue(entry.get(), id, ++sequence);
                if (pick(2) == 0) {
                    keep(d, id, entry);
                }
            }
        } else if (dictionary && action == 3) {
            // The result is the number of entries taken out, 0 or 1, so it can be added as it is.
            shared.removed[d] += static_cast<int>(dictionary->removeEntryByName(name.c_str()));
        } else if (dictionary && action == 4) {
            // A walk: names rise strictly, every entry reads right.
            CPtr<IEntry> entry;
            std::string previous;
            bool first = true;
            if (pick(2) == 0 ? dictionary->getFirstEntry(entry.out()) == 0
                             : dictionary->getEntry(name.c_str(), entry.out()) == 0) {
                for (int step = 0; step < 6 && entry; ++step) {
                    EntryInfo info{};
                    // An entry removed during the walk has no name to compare. It has no
                    // neighbours either, so getNext gives null and the walk ends there.
                    if (entry->getInfo(&info) == 0) {
                        // The order is that of strings, not numbers: "k10" comes after "k1" and
                        // before "k2". It must hold even while other threads add and remove names.
                        if (!first && !(previous < std::string(info.name))) {
                            fault();
                        }
                        previous = info.name;
                        first = false;
                        if (!checkEntry(entry.get(), std::stoi(info.name + 1))) {
                            fault();
                        }
                    }
                    IEntry* next = nullptr;
                    entry->getNext(&next);
                    // getNext hands over a reference, and adopt takes it without adding another.
                    // The current entry has to stay held until getNext has returned; a null next
                    // empties the pointer and stops the loop.
                    entry.adopt(next);
                }
            }
        } else if (!held.empty()) {
            // Operations 5 to 9 come here, and so do 0 to 4 once this worker has let go of
            // dictionary d. The entry is picked from all those held, so it may belong to a
            // different dictionary.
            const std::size_t which = static_cast<std::size_t>(pick(static_cast<int>(held.size())));
            Held& item = held[which];
            switch (action) {
            case 5:
                writeValue(item.entry.get(), item.id, ++sequence);
                break;
            case 6:
                if (pick(4) == 0) {
                    item.entry->clearValue();
                } else if (!checkEntry(item.entry.get(), item.id)) {
                    fault();
                }
                break;
            case 7: {
                // Through a neighbour: may take an idle entry up again, also after this
                // worker let go of the dictionary.
                IEntry* neighbour = nullptr;
                const auto result = pick(2) == 0 ? item.entry->getNext(&neighbour)
                                                 : item.entry->getPrevious(&neighbour);
                CPtr<IEntry> entry;
                entry.adopt(neighbour);
                // A result of 0 must come with a neighbour and any other result with null, so the
                // pointer alone tells whether there is a reference to release.
                if ((result == 0) != (neighbour != nullptr)) {
                    fault();
                }
                if (entry) {
                    const int neighbourId = idOf(entry.get());
                    if (neighbourId >= 0 && !checkEntry(entry.get(), neighbourId)) {
                        fault();
                    }
                    if (neighbourId >= 0 && pick(2) == 0) {
                        // This may grow the vector and move its elements, so the reference item
                        // must not be used after it.
                        keep(item.dictionary, neighbourId, entry);
                    }
                }
                break;
            }
            case 8:
                // Removal needs the dictionary, which this worker may have let go of. When several
                // threads try to remove one entry, only the call that takes it out returns 0, so
                // it is counted once.
                if (dictionaries[item.dictionary] &&
                    dictionaries[item.dictionary]->removeEntry(item.entry.get()) == 0) {
                    ++shared.removed[item.dictionary];
                }
                break;
            default:
                // Drops this worker's reference. In the detached half of a run this case is chosen
                // more often, because 0 to 4 land here as well.
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
                break;
            }
        }
    }

    {
        std::lock_guard<std::mutex> lock(shared.reportMutex);
        for (const Held& item : held) {
            shared.heldEntries[item.dictionary].insert(item.entry.get());
        }
        for (int d = 0; d < kDictionaries; ++d) {
            shared.attached[d] += dictionaries[d] ? 1 : 0;
        }
    }
    // Must follow the report above: the test reads those fields without reportMutex once it has
    // counted the arrivals.
    shared.done.arrive();
    static_cast<void>(shared.done.waitOpen());

    // Let go of the dictionaries first, then use and release the entries: the last release
    // anywhere ends a dictionary and all its entries.
    for (auto& dictionary : dictionaries) {
        dictionary.reset();
    }
    for (Held& item : held) {
        if (!checkEntry(item.entry.get(), item.id)) {
            fault();
        }
        writeValue(item.entry.get(), item.id, ++sequence);
        IEntry* next = nullptr;
        item.entry->getNext(&next);
        if (next) {
            next->release();
        }
    }
    held.clear();
}

TEST(DictionaryStress, SharedDictionariesStayConsistent) {
    for (int round = 0; round < kRounds; ++round) {
        Shared shared;
        for (int d = 0; d < kDictionaries; ++d) {
            ASSERT_EQ(createDictionary(shared.dictionaries[d].out()), 0u);
            shared.created[d] = 0;
            shared.removed[d] = 0;
            // Starts with 8 of the 24 names (0, 3, up to 21), so that lookups and creates both hit
            // and miss from the first operation on.
            for (int id = 0; id < kNames; id += 3) {
                CPtr<IEntry> entry;
                ASSERT_EQ(shared.dictionaries[d]->createEntry(nameOf(id).c_str(), 3, entry.out()),
                          0u);
                writeValue(entry.get(), id, 0);
                ++shared.created[d];
            }
        }
        std::vector<std::thread> threads;
        for (int index = 0; index < kWorkers; ++index) {
            threads.emplace_back(worker, std::ref(shared), index, round);
        }
        const bool arrived = shared.done.waitArrived(kWorkers);
        EXPECT_TRUE(arrived) << "workers did not finish in time";

        // After a timeout the workers may still be changing things, so the sums are skipped, but
        // the gate below is opened all the same so that the threads can be joined.
        for (int d = 0; arrived && d < kDictionaries; ++d) {
            IDictionary* dictionary = shared.dictionaries[d].get();
            const std::uint32_t count = dictionary->getCount();
            EXPECT_EQ(static_cast<int>(count), shared.created[d] - shared.removed[d])
                << "dictionary " << d;

            std::uint32_t walked = 0;
            CPtr<IEntry> entry;
            for (dictionary->getFirstEntry(entry.out()); entry;) {
                ++walked;
                IEntry* next = nullptr;
                entry->getNext(&next);
                entry.adopt(next);
            }
            EXPECT_EQ(walked, count);

            // One reference from this thread, one from each worker still holding the
            // dictionary, one from each entry somebody holds (removed ones included).
            const std::uint32_t references = dictionary->addRef() - 1;
            dictionary->release();
            // With 3 workers attached and 5 different entries held, the count must be 1 + 3 + 5 =
            // 9. Idle entries add nothing, and the walk above has already let go of what it took
            // up.
            EXPECT_EQ(references, 1u + static_cast<std::uint32_t>(shared.attached[d] +
                                                                  shared.heldEntries[d].size()))
                << "dictionary " << d;
        }
        EXPECT_EQ(shared.faults.load(), 0) << "round " << round;

        // Has to come before the gate opens, or this thread's reference would keep the
        // dictionaries alive through the workers' final releases.
        for (auto& dictionary : shared.dictionaries) {
            dictionary.reset();
        }
        shared.done.open();
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(shared.faults.load(), 0) << "round " << round;
    }
}

// The tightest spot: one or two names whose entries go idle, are taken up again and are
// removed and made anew, all at the same moments.
TEST(DictionaryStress, TakeUpsRaceRemoval) {
    constexpr int kLoops = 300000;
    CPtr<IDictionary> dictionary;
    ASSERT_EQ(createDictionary(dictionary.out()), 0u);
    std::atomic<int> faults{0};
    std::atomic<int> created{0};
    std::atomic<int> removed{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Threads 0 to 3 look names up, thread 4 creates and thread 5 removes. They wait for each
        // other first, so that the loops overlap.
        threads.emplace_back([&, t] {
            ++started;
            while (started.load() < 6) {
                std::this_thread::yield();
            }
            for (int loop = 0; loop < kLoops; ++loop) {
                const int id = loop & 1;
                const std::string name = nameOf(id);
                // Declared inside the loop so that the reference is dropped on each pass, which
                // lets the entry go idle again and again.
                CPtr<IEntry> entry;
                if (t < 4) {
                    if (dictionary->getEntry(name.c_str(), entry.out()) == 0 &&
                        !checkEntry(entry.get(), id)) {
                        ++faults;
                    }
                } else if (t == 4) {
                    if (dictionary->createEntry(name.c_str(), 3, entry.out()) == 0) {
                        ++created;
                        writeValue(entry.get(), id, static_cast<std::uint32_t>(loop));
                    }
                } else {
                    removed += static_cast<int>(dictionary->removeEntryByName(name.c_str()));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(static_cast<int>(dictionary->getCount()), created - removed);
    // 2 means that the test held the only reference: the threads used its pointer without copying
    // it, and the entries still in the map are idle.
    EXPECT_EQ(dictionary->addRef(), 2u);
    dictionary->release();
}

} // namespace
