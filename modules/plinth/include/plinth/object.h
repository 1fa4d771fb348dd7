/// \file
/// plinth object model: the root interface, the implementation bases, the reference holder
/// and the result codes that every other family of the library builds on.
///
/// Ownership in one paragraph: a factory hands out an object with one reference that the
/// caller owns; the caller ends it with exactly one release(). A second owner takes one
/// addRef(). Objects on CObject are deleted by the release() that brings their count to 0;
/// objects on CAutoObject (the library's process-wide objects) are never deleted by release().
///
/// In the README: [Object model](#object-model) and
/// [Hosts built with Microsoft's compiler](#hosts-built-with-microsofts-compiler).
#pragma once

#include <atomic>
#include <cstdint>

#if defined(_WIN32) && !defined(PLINTH_STATIC)
#if defined(PLINTH_BUILDING)
#define PLINTH_API __declspec(dllexport)
#else
#define PLINTH_API __declspec(dllimport)
#endif
#elif defined(PLINTH_BUILDING)
#define PLINTH_API __attribute__((visibility("default")))
#else
#define PLINTH_API
#endif

#define PLINTH_EXTERN_C extern "C" PLINTH_API

namespace Plinth {

/// Result codes returned by the factories and by most operations.
using Result = std::uint32_t;
/// The result codes.
enum : Result {
    kResultOk = 0,      ///< success
    kResultNotDone = 1, ///< null argument it needs, absent / already present, does not fit, refused
    kResultOutOfRange = 2,  ///< buffer too small, code beyond its table, null file-system argument
    kResultUnknownKind = 6, ///< the factory does not make the kind asked for
    kResultUnsupported = 8, ///< the implementation does not support the operation
};

/// Root interface: slot 0 addRef, slot 1 release. Every interface derives from it alone and
/// declares its own operations from slot 2 on. Objects are never deleted through an interface.
///
/// The rule for interfaces, so that hosts built with Microsoft's compiler and this library
/// (built by mingw, Itanium ABI) see the same table: single inheritance from IObject, only pure
/// virtual operations, no overloaded virtual, no virtual destructor, no class returned by value.
/// A virtual destructor takes one slot under Microsoft's ABI and two under Itanium's, and
/// overloads are ordered differently: either shifts every later slot. The win32 lane lays
/// every public interface out under both ABIs and fails when they differ.
///
/// Exceptions across the boundary. The library reports by result code; what can still throw:
/// std::bad_alloc when memory runs out (any factory, ITaskLoop::pushTask, operations that copy
/// text or values), std::system_error when no thread can be created (createTaskLoop) or a
/// platform lock or join fails. A host of the shared library on Linux, or of a DLL built with
/// the runtime as DLLs shared with the host, can catch them. A host of the shipped,
/// self-contained plinth.dll cannot (mingw hosts have a runtime of their own, MSVC hosts
/// another unwinding altogether): for it they end the process through std::terminate, with a
/// dump when the crash handler is installed. Exceptions of the host must not leave the
/// operations of host objects that the library calls, except a task's (see ITask).
class IObject {
public:
    /// Adds one reference.
    /// \return the count after the increment
    virtual std::uint32_t addRef() = 0;
    /// Gives one reference back.
    /// \return the count after the decrement
    virtual std::uint32_t release() = 0;

protected:
    ~IObject() = default;
};

/// Implementation base of ordinary heap objects. Count 1 at construction; release() to 0
/// calls destroy(), which deletes the object through its virtual destructor.
class CObject : public IObject {
public:
    std::uint32_t addRef() override { return ++m_count; }
    std::uint32_t release() override {
        const std::uint32_t count = --m_count;
        if (count == 0) {
            destroy();
        }
        return count;
    }
    virtual ~CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
    /// Called once by the release() that reaches 0; a class may override it to free itself
    /// some other way.
    virtual void destroy() { delete this; }

protected:
    CObject() = default;

private:
    std::atomic<std::uint32_t> m_count{1};
};

/// Implementation base of objects of static storage duration: release() never destroys.
class CAutoObject : public IObject {
public:
    std::uint32_t addRef() override { return ++m_count; }
    std::uint32_t release() override { return --m_count; }
    virtual ~CAutoObject() = default;
    CAutoObject(const CAutoObject&) = delete;
    CAutoObject& operator=(const CAutoObject&) = delete;

protected:
    CAutoObject() = default;

private:
    std::atomic<std::uint32_t> m_count{1};
};

/// The concrete-class pattern: interface first, implementation base second, and one
/// addRef/release pair for both IObject parts, working on the base's counter. A concrete
/// class derives from one of these:
/// \code
///     class CMutex final : public Plinth::CObjectImpl<Plinth::IMutex> { ... };
/// \endcode
/// The interface comes first, so the object's address is the interface's address.
/// \tparam Interface the interface the class implements
/// \tparam Base the implementation base: CObject, CAutoObject or CComplexObject
template <class Interface, class Base> class CImplementation : public Interface, public Base {
public:
    /// Adds one reference on the base's counter.
    /// \return the count after the increment
    std::uint32_t addRef() override { return Base::addRef(); }
    /// Gives one reference back on the base's counter.
    /// \return the count after the decrement
    std::uint32_t release() override { return Base::release(); }
};

/// An ordinary heap object implementing `Interface`.
template <class Interface> using CObjectImpl = CImplementation<Interface, CObject>;
/// An object of static storage duration implementing `Interface`.
template <class Interface> using CAutoObjectImpl = CImplementation<Interface, CAutoObject>;

} // namespace Plinth

/// Holder of at most one reference. Construction from and assignment of a pointer add a
/// reference; reset and destruction release it. out() empties the holder and returns its
/// address for a factory or operation that writes a pointer already carrying a reference.
/// The counts are atomic, so holders on different threads may share one object; one holder
/// itself is used by one thread at a time.
/// \tparam T the interface held
template <class T> class CPtr {
public:
    /// An empty holder.
    CPtr() noexcept = default;
    /// An empty holder.
    CPtr(std::nullptr_t) noexcept {}
    /// Holds `object` with a reference of its own.
    /// \param object the object to hold, or null for an empty holder
    CPtr(T* object) noexcept : m_object(object) {
        if (m_object) {
            m_object->addRef();
        }
    }
    /// Holds what `other` holds, with a reference of its own.
    /// \param other the holder to share with
    CPtr(const CPtr& other) noexcept : CPtr(other.m_object) {}
    /// Takes over the reference of `other`, which is left empty.
    /// \param other the holder to take from
    CPtr(CPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    /// Releases the reference held.
    ~CPtr() { reset(); }

    /// Holds `object` with a reference of its own and releases the one held before.
    /// \param object the object to hold, or null to empty the holder
    /// \return this holder
    CPtr& operator=(T* object) noexcept {
        if (object) {
            object->addRef();
        }
        T* old = m_object;
        m_object = object;
        if (old) {
            old->release();
        }
        return *this;
    }
    /// Holds what `other` holds, with a reference of its own.
    /// \param other the holder to share with
    /// \return this holder
    // Safe on itself: the pointer assignment adds the new reference before it releases the old.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    CPtr& operator=(const CPtr& other) noexcept { return *this = other.m_object; }
    /// Takes over the reference of `other`, which is left empty, and releases the one held
    /// before.
    /// \param other the holder to take from
    /// \return this holder
    CPtr& operator=(CPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            if (old) {
                old->release();
            }
        }
        return *this;
    }
    /// Releases the reference held, as reset() does.
    /// \return this holder
    CPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    /// Releases the reference held and empties the holder.
    void reset() noexcept {
        if (T* old = m_object) {
            m_object = nullptr;
            old->release();
        }
    }
    /// Empties the holder and hands out its storage as an out-parameter.
    /// \return the holder's storage, for a factory or operation to write a pointer that
    /// already carries a reference
    T** out() noexcept {
        reset();
        return &m_object;
    }
    /// Takes over a reference the caller already owns (no addRef).
    /// \param object the object whose reference the holder takes, or null
    void adopt(T* object) noexcept {
        reset();
        m_object = object;
    }
    /// Gives the held reference to the caller (no release) and empties the holder.
    /// \return the object held, or null; the caller owns its reference
    T* detach() noexcept {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    /// The object held; no reference is added.
    /// \return the object, or null
    T* get() const noexcept { return m_object; }
    /// Reaches the operations of the object held.
    /// \return the object, or null
    T* operator->() const noexcept { return m_object; }
    /// The object held; the holder must not be empty.
    /// \return the object
    T& operator*() const noexcept { return *m_object; }
    /// Whether the holder holds an object.
    /// \return true when it does
    explicit operator bool() const noexcept { return m_object != nullptr; }
    /// Compares the object held with `other`.
    /// \param other the object to compare with
    /// \return true when the holder holds `other` (both null included)
    bool operator==(const T* other) const noexcept { return m_object == other; }
    /// Compares the object held with `other`.
    /// \param other the object to compare with
    /// \return true when the holder does not hold `other`
    bool operator!=(const T* other) const noexcept { return m_object != other; }

private:
    T* m_object = nullptr;
};
