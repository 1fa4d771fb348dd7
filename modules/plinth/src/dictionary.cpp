// Dictionary and its entries, built on the composite object base: the dictionary is a root
// object, every entry a child of the dictionary that made it.
#include "plinth/dictionary.h"
#include "plinth/winthread.h"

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

    CPtr<Plinth::IMutex> m_mutex;
    NameMap m_map;
};

class CEntry final : public Plinth::CComplexObjectImpl<Plinth::IEntry> {
public:
    CEntry(CDictionary* owner, NameMap::iterator link, std::uint32_t type,
           CPtr<Plinth::IMutex> mutex)
        : m_mutex(std::move(mutex)), m_owner(owner), m_link(link), m_type(type),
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
        case 1:
            m_count = countStrings(bytes, size, 1);
            return Plinth::kResultOk;
        case 2:
            m_count = countStrings(bytes, size / 2, 2);
            return Plinth::kResultOk;
        case 3:
        case 6:
            m_count = size / 4;
            return Plinth::kResultOk;
        case 4:
        case 7:
            m_count = size / 8;
            return Plinth::kResultOk;
        case 5:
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
    std::atomic<std::uint32_t> m_count{0}; // element count, read without a lock
    const std::string m_name;              // own copy, so getInfo's name outlives removal
    std::atomic<bool> m_inMap{true};       // written under the owner's mutex
};

Plinth::Result CDictionary::handOut(CEntry* entry, Plinth::IEntry** out) {
    entry->addRef(); // takes an idle entry up again
    *out = entry;
    return Plinth::kResultOk;
}

void CDictionary::erase(NameMap::iterator element) {
    CEntry* entry = element->second;
    m_map.erase(element);
    entry->leaveMap();
}

Plinth::Result CDictionary::getEntry(const char* name, Plinth::IEntry** out) {
    if (name == nullptr || out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CAutoLock lock(m_mutex.get());
    const auto element = m_map.find(std::string_view(name));
    if (element == m_map.end()) {
        return Plinth::kResultNotDone;
    }
    return handOut(element->second, out);
}

Plinth::Result CDictionary::createEntry(const char* name, std::uint32_t type,
                                        Plinth::IEntry** out) {
    if (name == nullptr || out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CAutoLock lock(m_mutex.get());
    const std::string_view key(name);
    auto element = m_map.lower_bound(key);
    if (element != m_map.end() && element->first == key) {
        return Plinth::kResultNotDone;
    }
    // The element first, so that a failure after it can be undone without a stray entry.
    element = m_map.emplace_hint(element, key, nullptr);
    CPtr<CEntry> entry;
    try {
        CPtr<Plinth::IMutex> mutex;
        const Plinth::Result result = createMutex(mutex.out());
        if (result != Plinth::kResultOk) {
            m_map.erase(element);
            return result;
        }
        entry.adopt(new CEntry(this, element, type, std::move(mutex)));
    } catch (...) {
        m_map.erase(element);
        throw;
    }
    element->second = entry.get();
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
    CAutoLock lock(m_mutex.get());
    const auto element = m_map.find(std::string_view(name));
    if (element == m_map.end()) {
        return 0;
    }
    erase(element);
    return 1;
}

bool CDictionary::hasEntry(const char* name) {
    if (name == nullptr) {
        return false;
    }
    CAutoLock lock(m_mutex.get());
    return m_map.find(std::string_view(name)) != m_map.end();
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
