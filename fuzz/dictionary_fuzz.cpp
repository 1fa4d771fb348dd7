// A dictionary driven by fuzzed operations against a model: entries of every type code
// (known and unknown) with fuzzed names, values of fuzzed sizes and bytes given from exact
// heap copies, reads into exact heap buffers of fuzzed capacities, the element count of
// every type code (the string walk of codes 1 and 2 among them), removal, name order and
// the walk between neighbours.
//
// Input: a run of operations, each an opcode byte and its arguments.
#include "check.h"

#include <plinth/plinth.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Handles live in eight slots picked by an input byte, so a later handle can replace an earlier
// one, and one entry can sit in several slots.
constexpr std::size_t kHandles = 8;
constexpr int kMaxOperations = 128;

// Shared by the map and the handles, so the expected state of an entry outlives its removal for as
// long as some slot still holds it.
struct ModelEntry {
    Plinth::IEntry* identity = nullptr; // valid while the entry is in the map
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> value;
    // Stays 0 for type codes outside 1 to 7, since setValue changes it only for the known ones.
    std::uint32_t count = 0;
    bool inMap = true;
};

// The element count of a string value: one string ends at each zero unit after the first
// unit and before the last, and one more string is counted for the rest when there are two
// units or more.
std::uint32_t stringCount(const std::vector<std::uint8_t>& value, std::size_t width) {
    // A trailing part of a unit is ignored: 5 bytes at width 2 are 2 units. With width 1 the bytes
    // 'a', 0, 'b', 0 give 4 units; the zero at index 1 raises the count to 2 and the one at index
    // 3 is not looked at.
    const std::size_t units = value.size() / width;
    if (units < 2) {
        return 0;
    }
    std::uint32_t count = 1;
    for (std::size_t i = 1; i + 1 < units; ++i) {
        bool zero = true;
        // A unit is zero only when all its bytes are, so at width 2 the bytes 0, 1 end no string.
        for (std::size_t k = 0; k < width; ++k) {
            zero = zero && value[i * width + k] == 0;
        }
        count += zero ? 1 : 0;
    }
    return count;
}

// Each operation makes a call on the dictionary or a held entry, works out the expected outcome
// from m_map and the slot's model, and applies the same change to the model. The two must stay in
// step, or a later check fails.
class Session {
public:
    explicit Session(fuzz::Input& input) : m_input(input) {
        FUZZ_CHECK(createDictionary(m_dictionary.out()) == 0);
        FUZZ_CHECK(m_dictionary);
    }

    void run() {
        // The input may run out in the middle of an operation; its remaining arguments then read
        // as 0 and the loop ends after it.
        for (int step = 0; step < kMaxOperations && !m_input.empty(); ++step) {
            operation(m_input.byte());
        }
        checkOrder();
    }

private:
    // Both members are set together by keep and emptied together, so a slot with an entry also has
    // a model.
    struct Handle {
        CPtr<Plinth::IEntry> entry;
        std::shared_ptr<ModelEntry> model;
    };

    // Gives 0 to 5 characters. A zero byte ends the name early because names are passed as C
    // strings; a longer key in the model would not match what the dictionary sees.
    std::string name() {
        std::string out;
        const std::size_t length = m_input.byte() % 6;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = static_cast<char>(m_input.byte());
            if (c == 0) {
                break;
            }
            out += c;
        }
        return out;
    }

    std::uint32_t typeCode() {
        const std::uint8_t choice = m_input.byte();
        // Bytes 0 to 239 spread evenly over codes 0 to 9, which hold the known 1 to 7 and three
        // unknown ones; 240 and above take any 32-bit code from the next four bytes.
        return choice < 240 ? choice % 10 : m_input.u32();
    }

    // Every call consumes an input byte, so two calls can name different slots; callers keep the
    // reference for as long as they need the same one.
    Handle& handle() { return m_handles[m_input.byte() % kHandles]; }
    Handle* heldHandle() {
        Handle& h = handle();
        return h.entry ? &h : nullptr;
    }

    // The entry must come with a reference that belongs to the caller, as the slot adopts it. The
    // slot is picked by the next input byte and its former content is replaced.
    void keep(Plinth::IEntry* entry, const std::shared_ptr<ModelEntry>& model) {
        Handle& h = handle();
        h.entry.adopt(entry);
        h.model = model;
    }

    // An entry handed out for the model's entry of the map: the same object, with one new
    // reference for the caller.
    void expectHandedOut(Plinth::Result result, Plinth::IEntry* entry,
                         const std::shared_ptr<ModelEntry>& model) {
        // A null model means that no such entry is in the map: the call must report 1, and no slot
        // byte is read.
        if (!model) {
            FUZZ_CHECK(result == 1);
            return;
        }
        FUZZ_CHECK(result == 0 && entry == model->identity);
        keep(entry, model);
    }

    void checkValue(const Handle& h) {
        const ModelEntry& m = *h.model;
        FUZZ_CHECK(h.entry->getCount() == m.count);
        // Larger than any value made here (4095 bytes at most), so a length that the call failed
        // to write would show up in the comparison.
        std::uint32_t length = 0xFFFFFFFFu;
        FUZZ_CHECK(h.entry->getValue(nullptr, &length) == 0);
        FUZZ_CHECK(length == m.value.size());
    }

    void create() {
        const std::string n = name();
        const std::uint32_t type = typeCode();
        // An address that no entry can have. It is only compared, never followed, and shows
        // whether the call wrote to its output.
        Plinth::IEntry* sentinel = reinterpret_cast<Plinth::IEntry*>(&m_marker);
        Plinth::IEntry* out = sentinel;
        const Plinth::Result result = m_dictionary->createEntry(n.c_str(), type, &out);
        // A name already in the map is refused with 1 and the output must be left as it was.
        if (m_map.count(n) != 0) {
            FUZZ_CHECK(result == 1 && out == sentinel);
            return;
        }
        FUZZ_CHECK(result == 0 && out != nullptr && out != sentinel);
        auto model = std::make_shared<ModelEntry>();
        model->identity = out;
        model->name = n;
        model->type = type;
        m_map[n] = model;
        keep(out, model);
        // keep chose the slot from the input, so it is found again by the pointer just stored
        // there.
        checkValue(*findHandle(out));
    }

    Handle* findHandle(Plinth::IEntry* entry) {
        for (Handle& h : m_handles) {
            if (h.entry.get() == entry) {
                return &h;
            }
        }
        return nullptr;
    }

    std::shared_ptr<ModelEntry> lookup(const std::string& n) {
        const auto it = m_map.find(n);
        return it == m_map.end() ? nullptr : it->second;
    }

    void get() {
        const std::string n = name();
        Plinth::IEntry* out = nullptr;
        const Plinth::Result result = m_dictionary->getEntry(n.c_str(), &out);
        expectHandedOut(result, out, lookup(n));
    }

    void setValue() {
        // The slot, flags, size and bytes are all read before the test for an empty slot, so an
        // operation uses up the same input whether or not the slot is filled.
        Handle* h = heldHandle();
        const std::uint8_t flags = m_input.byte();
        // The high bit selects sizes up to 4095, otherwise up to 23. The low seven bits, when all
        // set, ask for null data, so 0x7F and 0xFF both do.
        std::size_t size = flags & 0x80 ? m_input.u16() % 4096 : m_input.byte() % 24;
        std::size_t taken = 0;
        const std::uint8_t* bytes = m_input.take(size, taken);
        // Bytes past the input's end are zeros, so any size can be given.
        auto copy = std::make_unique<std::uint8_t[]>(size);
        std::memset(copy.get(), 0, size);
        if (taken != 0) {
            std::memcpy(copy.get(), bytes, taken);
        }
        if (h == nullptr) {
            return;
        }
        ModelEntry& m = *h->model;
        const bool nullData = (flags & 0x7F) == 0x7F;
        const Plinth::Result result =
            h->entry->setValue(nullData ? nullptr : copy.get(), static_cast<std::uint32_t>(size));
        // Null data is refused at every size, 0 included, and the former value and count must
        // survive the call.
        if (nullData) {
            FUZZ_CHECK(result == 1);
            checkValue(*h);
            return;
        }
        // The bytes are recorded before the type is looked at, because an unknown type returns 1
        // and yet is expected to hold them: 5 bytes given to type 9 yield result 1, length 5 and
        // count 0.
        m.value.assign(copy.get(), copy.get() + size);
        const auto n = static_cast<std::uint32_t>(size);
        switch (m.type) {
        case 1:
            m.count = stringCount(m.value, 1);
            break;
        case 2:
            m.count = stringCount(m.value, 2);
            break;
        case 3:
        case 6:
            // Whole elements only: 10 bytes count as 2 here and as 1 for the 8-byte types, while
            // the stored value keeps all 10.
            m.count = n / 4;
            break;
        case 4:
        case 7:
            m.count = n / 8;
            break;
        case 5:
            m.count = n;
            break;
        default:
            break;
        }
        FUZZ_CHECK(result == (m.type >= 1 && m.type <= 7 ? 0u : 1u));
        checkValue(*h);
    }

    void getValue() {
        Handle* h = heldHandle();
        const std::uint8_t flags = m_input.byte();
        // The large range reaches 4199, above the longest value of 4095, so a buffer can be larger
        // than any value as well as too small.
        const std::size_t capacity = flags & 0x80 ? m_input.u16() % 4200 : m_input.byte() % 24;
        if (h == nullptr) {
            return;
        }
        const ModelEntry& m = *h->model;
        if ((flags & 0x7F) == 0x7F) {
            FUZZ_CHECK(h->entry->getValue(nullptr, nullptr) == 1);
            return;
        }
        // A block of exactly `capacity` bytes (one byte, told 0, for a zero capacity).
        auto block = std::make_unique<std::uint8_t[]>(capacity != 0 ? capacity : 1);
        // Never null, even for capacity 0: a null buffer asks for the full length, as in
        // checkValue, while a real buffer told 0 must get 0 back.
        std::uint8_t* buffer = block.get();
        std::uint32_t size = static_cast<std::uint32_t>(capacity);
        FUZZ_CHECK(h->entry->getValue(buffer, &size) == 0);
        // A short buffer is no error: a 10-byte value read into 4 bytes returns 0, sets the size
        // to 4 and delivers the first four bytes.
        const std::size_t expected = m.value.size() < capacity ? m.value.size() : capacity;
        FUZZ_CHECK(size == expected);
        // The comparison is skipped for 0 bytes, since the data pointer of an empty vector may be
        // null.
        FUZZ_CHECK(expected == 0 || std::memcmp(buffer, m.value.data(), expected) == 0);
        FUZZ_CHECK(h->entry->getCount() == m.count);
    }

    void clearValue() {
        if (Handle* h = heldHandle()) {
            h->entry->clearValue();
            h->model->value.clear();
            h->model->count = 0;
            checkValue(*h);
        }
    }

    // Only the model changes here; the dictionary call comes first. Slots that hold the entry keep
    // it, so later operations also run on removed entries.
    void leave(const std::shared_ptr<ModelEntry>& model) {
        model->inMap = false;
        model->identity = nullptr;
        // Comes last because clearAll passes the map's own pointer, which is gone once its element
        // is erased.
        m_map.erase(model->name);
    }

    void remove() {
        const std::uint8_t how = m_input.byte();
        if (how % 3 == 0) {
            FUZZ_CHECK(m_dictionary->removeEntry(nullptr) == 1);
        } else if (how % 3 == 1) {
            if (Handle* h = heldHandle()) {
                // Read before the call because leave clears it. Removing the same entry again
                // through a slot must then return 1.
                const bool present = h->model->inMap;
                FUZZ_CHECK(m_dictionary->removeEntry(h->entry.get()) == (present ? 0u : 1u));
                if (present) {
                    leave(h->model);
                }
            }
        } else {
            const std::string n = name();
            const auto model = lookup(n);
            // The results run opposite to removeEntry: by name, 1 means removed and 0 means not
            // found.
            FUZZ_CHECK(m_dictionary->removeEntryByName(n.c_str()) == (model ? 1u : 0u));
            if (model) {
                leave(model);
            }
        }
        FUZZ_CHECK(m_dictionary->getCount() == m_map.size());
    }

    void query() {
        const std::string n = name();
        FUZZ_CHECK(m_dictionary->hasEntry(n.c_str()) == (m_map.count(n) != 0));
        FUZZ_CHECK(m_dictionary->getCount() == m_map.size());
    }

    void clearAll() {
        m_dictionary->clear();
        // Every model is marked as out of the map, not just dropped, since slots may still share
        // it.
        while (!m_map.empty()) {
            leave(m_map.begin()->second);
        }
        FUZZ_CHECK(m_dictionary->getCount() == 0);
    }

    void ends() {
        const bool first = (m_input.byte() & 1) != 0;
        Plinth::IEntry* out = reinterpret_cast<Plinth::IEntry*>(&m_marker);
        const Plinth::Result result =
            first ? m_dictionary->getFirstEntry(&out) : m_dictionary->getLastEntry(&out);
        // An empty dictionary must leave the output alone, unlike getNext and getPrevious, which
        // set it to null when there is no neighbour.
        if (m_map.empty()) {
            FUZZ_CHECK(result == 1 && out == reinterpret_cast<Plinth::IEntry*>(&m_marker));
            return;
        }
        expectHandedOut(result, out, first ? m_map.begin()->second : m_map.rbegin()->second);
    }

    void step() {
        const bool forward = (m_input.byte() & 1) != 0;
        Handle* h = heldHandle();
        if (h == nullptr) {
            return;
        }
        Plinth::IEntry* out = reinterpret_cast<Plinth::IEntry*>(&m_marker);
        const Plinth::Result result =
            forward ? h->entry->getNext(&out) : h->entry->getPrevious(&out);
        std::shared_ptr<ModelEntry> neighbour;
        // A removed entry has no neighbours in either direction, so the expected one stays null
        // even if its old name has been created anew.
        if (h->model->inMap) {
            auto it = m_map.find(h->model->name);
            if (forward) {
                ++it;
                neighbour = it == m_map.end() ? nullptr : it->second;
            } else if (it != m_map.begin()) {
                neighbour = (--it)->second;
            }
        }
        if (!neighbour) {
            FUZZ_CHECK(result == 1 && out == nullptr);
            return;
        }
        expectHandedOut(result, out, neighbour);
    }

    void info() {
        Handle* h = heldHandle();
        if (h == nullptr) {
            return;
        }
        FUZZ_CHECK(h->entry->getInfo(nullptr) == 1);
        Plinth::EntryInfo record{};
        const Plinth::Result result = h->entry->getInfo(&record);
        // The type must be filled in even for a removed entry, where the call itself returns 1.
        FUZZ_CHECK(record.type == h->model->type);
        if (h->model->inMap) {
            FUZZ_CHECK(result == 0 && record.name != nullptr && h->model->name == record.name);
        } else {
            FUZZ_CHECK(result == 1);
        }
        checkValue(*h);
    }

    // Walks the whole map both ways and compares it with the model's order.
    void checkOrder() {
        FUZZ_CHECK(m_dictionary->getCount() == m_map.size());
        CPtr<Plinth::IEntry> entry;
        Plinth::Result result = m_dictionary->getFirstEntry(entry.out());
        for (const auto& [n, model] : m_map) {
            FUZZ_CHECK(result == 0 && entry.get() == model->identity);
            // The neighbour goes into a pointer of its own, so the current entry stays held while
            // its getNext runs.
            CPtr<Plinth::IEntry> next;
            result = entry->getNext(next.out());
            entry = std::move(next);
        }
        // Holds after the last entry and also for an empty map, where getFirstEntry already
        // returned 1 and the loop did not run.
        FUZZ_CHECK(result == 1 && !entry);
    }

    void operation(std::uint8_t opcode) {
        switch (opcode % 14) {
        case 0:
        case 1:
            create();
            break;
        case 2:
            get();
            break;
        case 3:
        case 4:
            setValue();
            break;
        case 5:
            getValue();
            break;
        case 6:
            clearValue();
            break;
        case 7:
            remove();
            break;
        case 8:
            query();
            break;
        case 9:
            // Clears only for one byte value in eight, so that entries can build up between
            // clears; past the input's end the byte is 0 and the clear happens.
            if ((m_input.byte() & 7) == 0) {
                clearAll();
            }
            break;
        case 10:
            ends();
            break;
        case 11:
            step();
            break;
        case 12:
            info();
            break;
        default:
            // Empties a slot without touching the map, so an entry may be left held by the
            // dictionary alone.
            handle() = Handle();
            break;
        }
    }

    fuzz::Input& m_input;
    CPtr<Plinth::IDictionary> m_dictionary;
    // Its order is the expected order of the dictionary: std::string compares bytes as unsigned,
    // so a name starting with 0xC3 comes after one starting with 'z'.
    std::map<std::string, std::shared_ptr<ModelEntry>> m_map;
    // Declared after the dictionary and so destroyed before it: the slots let go of their entries
    // while the dictionary is still held.
    Handle m_handles[kHandles];
    int m_marker = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    // The session is a temporary that ends with this statement, so no entry or dictionary is
    // carried over to the next input.
    Session(input).run();
    return 0;
}
