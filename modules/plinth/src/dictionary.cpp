// Dictionary and its entries, built on the composite object base: the dictionary is a root
// object, every entry a child of the dictionary that made it.
#include "plinth/dictionary.h"
#include "plinth/winthread.h"

#include "entry_types.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

class CEntry;

// Name -> entry. std::string orders by char_traits<char>, which compares as unsigned char,
// and a prefix sorts first. The map holds no references: an entry in the map is alive as
// long as its dictionary (idle entries are destroyed only with it).
using NameMap = std::map<std::string, CEntry*, std::less<>>;

// A hash of a name, eight bytes at a time.
std::uint32_t hashName(std::string_view name) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
    const auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 31;
    };
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, name.data() + i, 8);
        mix(word);
    }
    if (i < name.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + i, name.size() - i);
        mix(word);
    }
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// The entries of the name map again, by hash, so that finding a name costs one probe or
// two instead of a walk down the map. Open addressing with linear probing, at most half
// full; removal shifts the following slots back, so no slot is ever marked deleted.
class NameIndex {
public:
    // Room for one more entry, so that insert cannot fail; may throw std::bad_alloc.
    void reserveOneMore() {
        if (2 * (m_count + 1) > m_slots.size()) {
            rehash(m_slots.empty() ? 16 : 2 * m_slots.size());
        }
    }

    // After reserveOneMore; `entry` is not in the index yet.
    void insert(std::uint32_t hash, CEntry* entry) noexcept {
        std::size_t at = hash & mask();
        while (m_slots[at].entry != nullptr) {
            at = (at + 1) & mask();
        }
        m_slots[at] = {hash, entry};
        ++m_count;
    }

    template <class Matches> CEntry* find(std::uint32_t hash, Matches matches) const noexcept {
        if (m_count == 0) {
            return nullptr;
        }
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            const Slot& slot = m_slots[at];
            if (slot.entry == nullptr) {
                return nullptr;
            }
            if (slot.hash == hash && matches(slot.entry)) {
                return slot.entry;
            }
        }
    }

    void remove(std::uint32_t hash, const CEntry* entry) noexcept {
        std::size_t at = hash & mask();
        while (m_slots[at].entry != entry) {
            if (m_slots[at].entry == nullptr) {
                return;
            }
            at = (at + 1) & mask();
        }
        // Move back every following slot that the gap would cut off from its home slot.
        for (std::size_t next = (at + 1) & mask(); m_slots[next].entry != nullptr;
             next = (next + 1) & mask()) {
            const std::size_t home = m_slots[next].hash & mask();
            if (((next - home) & mask()) >= ((next - at) & mask())) {
                m_slots[at] = m_slots[next];
                at = next;
            }
        }
        m_slots[at] = {};
        --m_count;
    }

    void clear() noexcept {
        for (Slot& slot : m_slots) {
            slot = {};
        }
        m_count = 0;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        CEntry* entry = nullptr;
    };

    std::size_t mask() const noexcept { return m_slots.size() - 1; }

    void rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(m_slots);
        m_count = 0;
        for (const Slot& slot : old) {
            if (slot.entry != nullptr) {
                insert(slot.hash, slot.entry);
            }
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

// The string count over `units` units of `width` bytes (1 or 2): each zero unit after the
// first unit ends one string, and a tail without a zero counts as one more.
std::uint32_t countStrings(const unsigned char* bytes, std::size_t units, std::size_t width) {
    const auto isZero = [&](std::size_t index) {
        const unsigned char* unit = bytes + index * width;
        return width == 1 ? unit[0] == 0 : (unit[0] | unit[1]) == 0;
    };
    if (units < 2) {
        return 0;
    }
    std::uint32_t count = 0;
    std::size_t position = 0;
    for (;;) {
        std::size_t next = position + 1;
        while (next < units && !isZero(next)) {
            ++next;
        }
        ++count;
        position = next;
        if (position + 1 >= units) {
            return count;
        }
    }
}

class CDictionary final : public Plinth::CComplexObjectImpl<Plinth::IDictionary> {
public:
    Plinth::Result init() { return createMutex(m_mutex.out()); }

    Plinth::Result getEntry(const char* name, Plinth::IEntry** out) override;
    Plinth::Result createEntry(const char* name, std::uint32_t type, Plinth::IEntry** out) override;
    Plinth::Result removeEntry(Plinth::IEntry* entry) override;
    std::uint32_t removeEntryByName(const char* name) override;
    bool hasEntry(const char* name) override;
    std::uint32_t getCount() override;
    void clear() override;
    Plinth::Result getFirstEntry(Plinth::IEntry** out) override;
    Plinth::Result getLastEntry(Plinth::IEntry** out) override;

private:
    friend class CEntry;

    // Takes the element out of the map; the entry goes at once if idle, else with its last
    // release. Under the mutex, which also keeps every take-up of the entry away.
    void erase(NameMap::iterator element);
    static Plinth::Result handOut(CEntry* entry, Plinth::IEntry** out);
    // The entry of that name in the map, or null. Under the mutex.
    CEntry* find(std::string_view name, std::uint32_t hash) const;

    CPtr<Plinth::IMutex> m_mutex;
    NameMap m_map;
    NameIndex m_index; // the same entries as m_map
};

class CEntry final : public Plinth::CComplexObjectImpl<Plinth::IEntry> {
public:
    CEntry(CDictionary* owner, NameMap::iterator link, std::uint32_t hash, std::uint32_t type,
           CPtr<Plinth::IMutex> mutex)
        : m_mutex(std::move(mutex)), m_owner(owner), m_link(link), m_type(type), m_hash(hash),
          m_name(link->first) {
        // Last, so that nothing after the attachment can fail.
        CComplexObject::setParent(owner);
    }

    Plinth::Result getInfo(EntryInfo* info) override {
        if (info == nullptr) {
            return Plinth::kResultNotDone;
        }
        info->type = m_type;
        if (!m_inMap.load()) {
            info->name = nullptr;
            return Plinth::kResultNotDone;
        }
        info->name = m_name.c_str();
        return Plinth::kResultOk;
    }

    Plinth::Result getValue(void* buffer, std::uint32_t* size) override {
        CAutoLock lock(m_mutex.get());
        if (size == nullptr) {
            return Plinth::kResultNotDone;
        }
        const auto length = static_cast<std::uint32_t>(m_value.size());
        if (buffer == nullptr) {
            *size = length;
            return Plinth::kResultOk;
        }
        const std::uint32_t copied = length < *size ? length : *size;
        if (copied != 0) {
            std::memcpy(buffer, m_value.data(), copied);
        }
        *size = copied;
        return Plinth::kResultOk;
    }

    std::uint32_t getCount() override { return m_count.load(); }

    Plinth::Result setValue(const void* data, std::uint32_t size) override {
        CAutoLock lock(m_mutex.get());
        if (data == nullptr) {
            return Plinth::kResultNotDone;
        }
        // Grows with zeros, keeps its storage when it shrinks.
        m_value.resize(size);
        if (size != 0) {
            std::memcpy(m_value.data(), data, size);
        }
        const unsigned char* bytes = m_value.data();
        switch (m_type) {
        case plinth::dictionary::kUtf8Strings:
            m_count = countStrings(bytes, size, 1);
            return Plinth::kResultOk;
        case plinth::dictionary::kUtf16Strings:
            m_count = countStrings(bytes, size / 2, 2);
            return Plinth::kResultOk;
        case plinth::dictionary::kFourBytes:
        case plinth::dictionary::kFourBytesOther:
            m_count = size / 4;
            return Plinth::kResultOk;
        case plinth::dictionary::kEightBytes:
        case plinth::dictionary::kEightBytesOther:
            m_count = size / 8;
            return Plinth::kResultOk;
        case plinth::dictionary::kBytes:
            m_count = size;
            return Plinth::kResultOk;
        default:
            return Plinth::kResultNotDone;
        }
    }

    Plinth::Result getNext(Plinth::IEntry** out) override { return step(out, true); }
    Plinth::Result getPrevious(Plinth::IEntry** out) override { return step(out, false); }

    void clearValue() override {
        CAutoLock lock(m_mutex.get());
        m_value.clear();
        m_count = 0;
    }

private:
    friend class CDictionary;

    // The neighbour in name order, under the owner's mutex. An entry that left the map has
    // no neighbours: its link names no element any more.
    Plinth::Result step(Plinth::IEntry** out, bool forward) {
        if (out == nullptr) {
            return Plinth::kResultNotDone;
        }
        CAutoLock lock(m_owner->m_mutex.get());
        *out = nullptr;
        if (!m_inMap.load()) {
            return Plinth::kResultNotDone;
        }
        NameMap::iterator neighbour = m_link;
        if (forward) {
            if (++neighbour == m_owner->m_map.end()) {
                return Plinth::kResultNotDone;
            }
        } else {
            if (neighbour == m_owner->m_map.begin()) {
                return Plinth::kResultNotDone;
            }
            --neighbour;
        }
        return CDictionary::handOut(neighbour->second, out);
    }

    // Under the owner's mutex, once the element is gone from the map.
    void leaveMap() {
        m_inMap = false;
        leaveParentWhenIdle();
    }

    CPtr<Plinth::IMutex> m_mutex;          // guards the value
    CDictionary* const m_owner;            // never changes; kept alive by the parent link
    NameMap::iterator m_link;              // under the owner's mutex, while m_inMap
    std::vector<unsigned char> m_value;    // under m_mutex
    const std::uint32_t m_type;            // fixed at creation
    const std::uint32_t m_hash;            // of the name, for the dictionary's index
    std::atomic<std::uint32_t> m_count{0}; // element count, read without a lock
    const std::string m_name;              // own copy, so getInfo's name outlives removal
    std::atomic<bool> m_inMap{true};       // written under the owner's mutex
};

Plinth::Result CDictionary::handOut(CEntry* entry, Plinth::IEntry** out) {
    entry->addRef(); // takes an idle entry up again
    *out = entry;
    return Plinth::kResultOk;
}

CEntry* CDictionary::find(std::string_view name, std::uint32_t hash) const {
    return m_index.find(hash, [name](const CEntry* entry) { return entry->m_name == name; });
}

void CDictionary::erase(NameMap::iterator element) {
    CEntry* entry = element->second;
    m_index.remove(entry->m_hash, entry);
    m_map.erase(element);
    entry->leaveMap();
}

Plinth::Result CDictionary::getEntry(const char* name, Plinth::IEntry** out) {
    if (name == nullptr || out == nullptr) {
        return Plinth::kResultNotDone;
    }
    const std::string_view key(name);
    const std::uint32_t hash = hashName(key);
    CAutoLock lock(m_mutex.get());
    CEntry* entry = find(key, hash);
    if (entry == nullptr) {
        return Plinth::kResultNotDone;
    }
    return handOut(entry, out);
}

Plinth::Result CDictionary::createEntry(const char* name, std::uint32_t type,
                                        Plinth::IEntry** out) {
    if (name == nullptr || out == nullptr) {
        return Plinth::kResultNotDone;
    }
    const std::string_view key(name);
    const std::uint32_t hash = hashName(key);
    CAutoLock lock(m_mutex.get());
    if (find(key, hash) != nullptr) {
        return Plinth::kResultNotDone;
    }
    m_index.reserveOneMore(); // so that nothing can fail once the entry exists
    // The element first, so that a failure after it can be undone without a stray entry.
    const auto element = m_map.emplace(key, nullptr).first;
    CPtr<CEntry> entry;
    try {
        CPtr<Plinth::IMutex> mutex;
        const Plinth::Result result = createMutex(mutex.out());
        if (result != Plinth::kResultOk) {
            m_map.erase(element);
            return result;
        }
        entry.adopt(new CEntry(this, element, hash, type, std::move(mutex)));
    } catch (...) {
        m_map.erase(element);
        throw;
    }
    element->second = entry.get();
    m_index.insert(hash, entry.get());
    *out = entry.detach();
    return Plinth::kResultOk;
}

Plinth::Result CDictionary::removeEntry(Plinth::IEntry* entry) {
    if (entry == nullptr) {
        return Plinth::kResultNotDone;
    }
    auto* own = dynamic_cast<CEntry*>(entry);
    CAutoLock lock(m_mutex.get());
    if (own == nullptr || own->m_owner != this || !own->m_inMap.load()) {
        return Plinth::kResultNotDone;
    }
    erase(own->m_link);
    return Plinth::kResultOk;
}

std::uint32_t CDictionary::removeEntryByName(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    const std::string_view key(name);
    const std::uint32_t hash = hashName(key);
    CAutoLock lock(m_mutex.get());
    CEntry* entry = find(key, hash);
    if (entry == nullptr) {
        return 0;
    }
    erase(entry->m_link);
    return 1;
}

bool CDictionary::hasEntry(const char* name) {
    if (name == nullptr) {
        return false;
    }
    const std::string_view key(name);
    const std::uint32_t hash = hashName(key);
    CAutoLock lock(m_mutex.get());
    return find(key, hash) != nullptr;
}

std::uint32_t CDictionary::getCount() {
    CAutoLock lock(m_mutex.get());
    return static_cast<std::uint32_t>(m_map.size());
}

void CDictionary::clear() {
    CAutoLock lock(m_mutex.get());
    while (!m_map.empty()) {
        erase(m_map.begin());
    }
}

Plinth::Result CDictionary::getFirstEntry(Plinth::IEntry** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CAutoLock lock(m_mutex.get());
    if (m_map.empty()) {
        return Plinth::kResultNotDone;
    }
    return handOut(m_map.begin()->second, out);
}

Plinth::Result CDictionary::getLastEntry(Plinth::IEntry** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CAutoLock lock(m_mutex.get());
    if (m_map.empty()) {
        return Plinth::kResultNotDone;
    }
    return handOut(std::prev(m_map.end())->second, out);
}

} // namespace

PLINTH_EXTERN_C Plinth::Result createDictionary(Plinth::IDictionary** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CPtr<CDictionary> dictionary;
    dictionary.adopt(new CDictionary);
    const Plinth::Result result = dictionary->init();
    if (result != Plinth::kResultOk) {
        return result;
    }
    *out = dictionary.detach();
    return Plinth::kResultOk;
}
