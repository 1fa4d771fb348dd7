/// \file
/// plinth dictionary family: the composite object base (objects with a parent and a list of
/// children whose lifetimes are tied together by reference counting) and the thread-safe,
/// ordered dictionary of named, typed entries built on it.
///
/// In the README: [Dictionary](#dictionary).
#pragma once

#include "plinth/object.h"

#include <atomic>
#include <cstdint>
#include <list>

namespace Plinth {

// ---------------------------------------------------------------------------------------
// Composite object base
// ---------------------------------------------------------------------------------------

/// Implementation base with an optional parent and a list of children.
///  - A held child (count 1 or more) holds one reference on its parent, so a parent never
///    dies under a held child.
///  - An idle child (count 0) stays in its parent's list, holds no reference on it and is
///    taken up again by addRef (0 -> 1), which takes the reference on the parent again. Only
///    code that keeps the parent alive (a reference on it, or the parent's own lock) may take
///    an idle child up.
///  - When an object's count reaches 0 it destroys its idle children, the last attached
///    first; a child inside its own final release at that moment destroys itself.
///
/// Header-only, so that host classes can build on it as well:
/// \code
///     class CEntry final : public Plinth::CComplexObjectImpl<Plinth::IEntry> { ... };
/// \endcode
/// A class built through CComplexObjectImpl attaches in its constructor body with
/// setParent(parent); a class deriving directly may pass the parent to the constructor.
class CComplexObject : public IObject {
public:
    /// Adds one reference. 0 -> 1 takes the object up again (one reference on its parent).
    /// \return the new count
    std::uint32_t addRef() override {
        const std::uint32_t count = ++m_count;
        if (count != 1) {
            return count;
        }
        lockFlag();
        if (m_parent) {
            m_parent->addRef();
            ++m_parentReferences;
        }
        unlockFlag();
        return 1;
    }

    /// Gives one reference back.
    /// \return 0 when this call destroyed the object, otherwise a positive number: the new
    /// count, or for a child that became idle the count its parent's release returned
    std::uint32_t release() override {
        const std::uint32_t count = --m_count;
        if (count != 0) {
            return count;
        }
        lockFlag();
        std::uint32_t result = 0;
        bool leaving = false;
        if (CComplexObject* parent = m_parent) {
            // Another thread may have taken the object up since the count reached 0, and
            // released it again: each such turn gives back its own reference on the parent.
            --m_parentReferences;
            if (m_leaveWhenIdle && m_parentReferences == 0 && m_count.load() == 0) {
                // Marked to go instead of idling: leave the parent's list first.
                parent->unlinkChild(m_position);
                m_parent = nullptr;
                leaving = true;
            }
            result = parent->release();
        }
        destroyIdleChildren();
        // Orphaned: the parent reached 0 while this object held its flag and left the
        // destruction to it (whichever thread brought the parent down).
        const bool orphaned = unlockFlag();
        if (result == 0 || leaving || orphaned) {
            destroy();
            return 0;
        }
        return result;
    }

    /// Frees the list elements only: the children were settled before, and the parent link
    /// is not touched (the parent let go of this object or is itself gone).
    virtual ~CComplexObject() = default;
    CComplexObject(const CComplexObject&) = delete;
    CComplexObject& operator=(const CComplexObject&) = delete;

    /// Deletes the object through its virtual destructor; called by release only.
    virtual void destroy() { delete this; }

    /// Leaves the parent, if any: out of its list, one release on it. For a holder, while
    /// no other thread takes the object up or gives back its last reference.
    virtual void resetParent() {
        lockFlag();
        CComplexObject* parent = m_parent;
        m_parent = nullptr;
        if (parent) {
            parent->unlinkChild(m_position);
            releaseParent(parent);
        }
        unlockFlag();
    }

    /// Attaches to `parent` (back of its list, one reference on it), leaving any previous
    /// parent first. The caller holds a reference on this object and keeps `parent` alive, as
    /// for resetParent. Throws std::bad_alloc with nothing changed.
    /// \param parent the new parent; must not be a descendant of this object. Null, this
    /// object itself and the current parent change nothing.
    virtual void setParent(CComplexObject* parent) {
        if (parent == nullptr || parent == this) {
            return;
        }
        std::list<CComplexObject*> element{this}; // allocated before any flag is taken
        lockFlag();
        if (m_parent == parent) {
            unlockFlag();
            return;
        }
        if (CComplexObject* old = m_parent) {
            old->unlinkChild(m_position);
            m_parent = nullptr;
            releaseParent(old);
        }
        m_position = element.begin();
        parent->lockFlag();
        parent->m_children.splice(parent->m_children.end(), element);
        parent->unlockFlag();
        m_parent = parent;
        parent->addRef();
        m_parentReferences = 1;
        unlockFlag();
    }

protected:
    /// Count 1; attached to `parent` as by setParent when one is given.
    /// \param parent the parent, or null for none
    explicit CComplexObject(CComplexObject* parent = nullptr) { CComplexObject::setParent(parent); }

    /// Makes this child leave its parent and be destroyed when it next becomes idle, instead
    /// of idling in the parent's list; an idle child goes at once. For an object nobody can
    /// take up any more: the caller keeps the parent alive and excludes take-ups meanwhile.
    void leaveParentWhenIdle() {
        lockFlag();
        m_leaveWhenIdle = true;
        CComplexObject* parent = m_parent;
        // Idle and settled: no reference on the parent, so no release or take-up under way.
        const bool idle = parent && m_parentReferences == 0 && m_count.load() == 0;
        if (idle) {
            parent->unlinkChild(m_position);
            m_parent = nullptr;
        }
        unlockFlag();
        if (idle) {
            destroy();
        }
    }

private:
    enum : std::uint32_t { kFree = 0, kHeld = 1, kHeldOrphaned = 2 };

    // Busy wait: the sections under a flag are short and never wait for a system lock.
    void lockFlag() noexcept {
        std::uint32_t expected = kFree;
        while (!m_flag.compare_exchange_weak(expected, kHeld)) {
            expected = kFree;
        }
    }
    // True when the parent marked this object orphaned while the flag was held.
    bool unlockFlag() noexcept { return m_flag.exchange(kFree) == kHeldOrphaned; }

    // For a parent at count 0: true when the child was idle and its flag is now ours (the
    // caller destroys it); false when its holder was told to destroy it on giving it back.
    bool claimOrOrphan() noexcept {
        for (;;) {
            std::uint32_t value = m_flag.load();
            if (value == kFree) {
                if (m_flag.compare_exchange_strong(value, kHeld)) {
                    return true;
                }
            } else if (value == kHeld) {
                if (m_flag.compare_exchange_strong(value, kHeldOrphaned)) {
                    return false;
                }
            } else {
                return false;
            }
        }
    }

    // Under the own flag: gives back what this object holds on a parent it leaves.
    void releaseParent(CComplexObject* parent) noexcept {
        for (; m_parentReferences != 0; --m_parentReferences) {
            parent->release();
        }
    }

    // Takes one element out of this object's list under its flag; frees it afterwards.
    void unlinkChild(std::list<CComplexObject*>::iterator position) noexcept {
        std::list<CComplexObject*> element;
        lockFlag();
        element.splice(element.begin(), m_children, position);
        unlockFlag();
    }

    // Called under the own flag when the count reached 0.
    void destroyIdleChildren() noexcept {
        while (!m_children.empty()) {
            CComplexObject* child = m_children.back();
            if (child->claimOrOrphan()) {
                child->destroy();
            }
            m_children.pop_back();
        }
    }

    std::atomic<std::uint32_t> m_flag{kFree};
    std::atomic<std::uint32_t> m_count{1};
    CComplexObject* m_parent = nullptr;
    std::list<CComplexObject*> m_children;
    std::list<CComplexObject*>::iterator m_position{};
    // Under the flag: references this object holds on its parent. 1 while held; more for a
    // moment when a take-up overtakes a last release that is still under way.
    std::uint32_t m_parentReferences = 0;
    bool m_leaveWhenIdle = false; // under the flag: see leaveParentWhenIdle
};

/// An object with a parent and children implementing `Interface`.
template <class Interface> using CComplexObjectImpl = CImplementation<Interface, CComplexObject>;

// ---------------------------------------------------------------------------------------
// Dictionary
// ---------------------------------------------------------------------------------------

/// What IEntry::getInfo fills.
struct EntryInfo {
    const char* name;   ///< zero-terminated; valid while the caller holds the entry
    std::uint32_t type; ///< the type code given to createEntry
};

/// \file
/// \section entry-type-codes Entry type codes
/// Entry type codes and the element count setValue derives from a value of `size` bytes.
/// The dictionary gives the codes no other meaning and never interprets the bytes.
///
/// | code | the value | the element count |
/// |---|---|---|
/// | 1 | zero-terminated narrow strings, one after another | the string count over the bytes |
/// | 2 | zero-terminated 16-bit strings, one after another | the string count over size / 2 units |
/// | 3, 6 | 4-byte elements | size / 4 |
/// | 4, 7 | 8-byte elements | size / 8 |
/// | 5 | bytes | size |
///
/// The string count (codes 1 and 2): every zero unit after the first unit ends one string;
/// an unterminated tail after the last zero counts as one more string; fewer than 2 units
/// count 0. So `"a\0b\0"` counts 2, `"\0b\0"` 1, `"ab"` 1, `"a\0b"` 2, `"\0"` and `"a"` 0.

/// A named entry holding one value: a byte string with the type code fixed at creation. An
/// entry nobody holds stays in its dictionary, idle, with its value, and is found again.
/// An entry that "left the map" was taken out by removeEntry, removeEntryByName or clear;
/// whoever still holds it can use its value, and it goes with its last release.
class IEntry : public IObject {
public:
    /// The entry's name and type. No lock.
    /// \param info filled with the name and type
    /// \return 0: filled with the name and type. 1: info was null, or the entry left the map
    /// (then name is null and type is still the type code).
    virtual Result getInfo(EntryInfo* info) = 0;
    /// Copies up to *size bytes of the value to buffer and writes the number copied to *size
    /// (a short buffer gets the first bytes, result still 0); a null buffer asks for the
    /// value's length in *size. Under the entry's mutex.
    /// \param buffer receives the value, or null
    /// \param size the buffer's size in bytes; receives the bytes copied or the length
    /// \return 0; 1: size was null
    virtual Result getValue(void* buffer, std::uint32_t* size) = 0;
    /// The element count of the value (see the [type codes](#entry-type-codes)). No lock.
    /// \return the count; 0 when empty
    virtual std::uint32_t getCount() = 0;
    /// The value becomes exactly the size bytes at data and the element count follows the
    /// type code. Under the entry's mutex.
    /// \param data the new value's bytes
    /// \param size the number of bytes
    /// \return 0; 1: data was null (nothing changes), or the type code is not 1 to 7 (the
    /// bytes are stored, the count is left as it was)
    virtual Result setValue(const void* data, std::uint32_t size) = 0;
    /// The neighbour in name order. Under the dictionary's mutex.
    /// \param out receives the entry; set to null on 1
    /// \return 0: *out is the entry with the next higher / lower name, one new reference.
    /// 1: none (this is the last / first), the entry left the map, or out was null; *out is
    /// set to null when out is not null.
    virtual Result getNext(IEntry** out) = 0;
    /// \copydoc getNext
    virtual Result getPrevious(IEntry** out) = 0;
    /// Empties the value (its storage is kept); the element count becomes 0.
    virtual void clearValue() = 0;
};

/// Ordered map of named entries. Names are zero-terminated narrow strings of any non-zero
/// bytes, unique, compared byte by byte as unsigned values (a prefix sorts first, case
/// counts). Every operation runs under the dictionary's recursive mutex. Entries handed out
/// carry one reference for the caller; a held entry keeps its dictionary alive, so the
/// dictionary may be released before its entries. A null name finds nothing: result 1,
/// false or 0. A null out-parameter gives 1 and does nothing.
class IDictionary : public IObject {
public:
    /// Finds the entry of a name.
    /// \param name the name
    /// \param out receives the entry
    /// \return 0: *out is the entry of that name, one new reference. 1: none, *out untouched.
    virtual Result getEntry(const char* name, IEntry** out) = 0;
    /// Adds an entry.
    /// \param name the new entry's name
    /// \param type its type code
    /// \param out receives the entry
    /// \return 0: a new empty entry of that name and type code, *out with one reference.
    /// 1: the name is already present (that entry unchanged, *out untouched).
    virtual Result createEntry(const char* name, std::uint32_t type, IEntry** out) = 0;
    /// Takes an entry out of the map. The entry itself stays usable by whoever holds it.
    /// \param entry the entry
    /// \return 0: the entry was taken out of the map. 1: null, or not in this dictionary's
    /// map (an entry of another dictionary, or one already taken out): the map is unchanged.
    virtual Result removeEntry(IEntry* entry) = 0;
    /// Takes the entry of a name out of the map.
    /// \param name the name
    /// \return the number of entries taken out of the map: 1 if the name was present, else 0
    virtual std::uint32_t removeEntryByName(const char* name) = 0;
    /// Whether a name is in the map.
    /// \param name the name
    /// \return true when the name is in the map
    virtual bool hasEntry(const char* name) = 0;
    /// The size of the map.
    /// \return the entries in the map
    virtual std::uint32_t getCount() = 0;
    virtual void clear() = 0; ///< Takes every entry out of the map.
    /// The first / last entry in name order.
    /// \param out receives the entry
    /// \return 0: *out is the entry with the lowest / highest name, one new reference.
    /// 1: the map is empty, *out untouched.
    virtual Result getFirstEntry(IEntry** out) = 0;
    /// \copydoc getFirstEntry
    virtual Result getLastEntry(IEntry** out) = 0;
};

} // namespace Plinth

/// Plinth::EntryInfo, also without the namespace.
using EntryInfo = Plinth::EntryInfo;

/// Writes a new empty dictionary with one reference to *out. An allocation failure leaves it
/// as std::bad_alloc. Any thread.
/// \param out receives the dictionary
/// \return 0; a null `out` returns 1 and makes nothing
PLINTH_EXTERN_C Plinth::Result createDictionary(Plinth::IDictionary** out);
