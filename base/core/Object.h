// base/core/Object.h — intrusive reference counting: the root Object, the lighter RefCountable, and the
// owning SmartPtr over either. Raw pointers to these types are non-owning links; whoever stores one must make
// sure a SmartPtr elsewhere keeps the object alive for as long as the link is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace base::core {

class String;

class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
};

class NonMovable {
public:
    NonMovable(NonMovable&&) = delete;
    NonMovable& operator=(NonMovable&&) = delete;

protected:
    NonMovable() = default;
    ~NonMovable() = default;
};

class ObjectBase {
public:
    virtual ~ObjectBase() = default;
};

/// Root of every shared polymorphic class. The count starts at 0; the first SmartPtr makes it 1. The destructor
/// writes the deleted mark into the count so that a release of a destroyed object can be detected.
/// Thread-safe: counting yes; everything else is the subclass's business.
class Object : public ObjectBase, private NonCopyable, private NonMovable {
public:
    static constexpr std::int32_t OBJECT_WAS_DELETED_MASK = static_cast<std::int32_t>(0xff000000u);

    Object() = default;
    ~Object() override;

    /// Default text: the mangled dynamic type name, "@", and the address in lower-case hexadecimal.
    virtual String toString() const;
    virtual Object* getObject() { return this; }
    virtual const Object* getObject() const { return this; }

    void incrementRefCount() const noexcept { mRefCount.fetch_add(1); }
    /// Drops one reference; at zero, deletes the object unless prepareForDeletion() takes over.
    int decrementRefCount() const;
    std::int32_t getRefCount() const noexcept { return mRefCount.load(); }

protected:
    /// Called when the count reaches zero. true: delete now. false: the object arranges its own deletion.
    virtual bool prepareForDeletion() { return true; }
    virtual void deleteThis() { delete this; }

    // For a class whose prepareForDeletion() keeps objects at a count of 0 to hand them out again.
    /// Takes a reference and gives the count before it: 0 when the last release has reached zero, whose
    /// prepareForDeletion() may still be running on its thread.
    std::int32_t retainAndGetPreviousCount() const noexcept { return mRefCount.fetch_add(1); }
    /// Takes the first reference of an object kept at a count of 0 back with a plain store instead of a
    /// read-modify-write: only for the one thread that can reach the object, once the prepareForDeletion() that
    /// kept it has returned. The caller adopts the reference (SmartPtr::adopt).
    void reclaimFromCountZero() const noexcept { mRefCount.store(1, std::memory_order_relaxed); }
    /// Drops a reference of an object known to be alive and gives the count after it; at 0 the caller does
    /// what prepareForDeletion() and the deletion would.
    std::int32_t releaseAndGetCount() const noexcept { return mRefCount.fetch_sub(1) - 1; }

private:
    mutable std::atomic<std::int32_t> mRefCount{0};
};

/// The lighter count for data that needs no text form or deletion protocol (buffers, input streams, tasks).
class RefCountable : private NonCopyable, private NonMovable {
public:
    RefCountable() = default;
    virtual ~RefCountable() = default;

    void incrementRefCount() const noexcept { mRefCount.fetch_add(1); }
    void decrementRefCount() const noexcept
    {
        if (mRefCount.fetch_sub(1) == 1) {
            delete this;
        }
    }
    std::int32_t getRefCount() const noexcept { return mRefCount.load(); }

protected:
    /// For a class whose objects come from a maker that hands the first reference straight to
    /// SmartPtr::adopt: the count starts at references instead of 0, with no read-modify-write.
    explicit RefCountable(std::int32_t references) noexcept : mRefCount(references) {}

private:
    mutable std::atomic<std::int32_t> mRefCount{0};
};

/// Owns one reference of its pointee (an Object or a RefCountable). Not thread-safe itself: one SmartPtr
/// variable is used by one thread at a time; distinct SmartPtrs to one object may live on any threads.
template <typename T>
class SmartPtr {
public:
    SmartPtr() noexcept = default;
    SmartPtr(std::nullptr_t) noexcept {}
    SmartPtr(T* pointer) noexcept : _ptr(pointer) { retain(_ptr); }
    SmartPtr(const SmartPtr& other) noexcept : _ptr(other._ptr) { retain(_ptr); }
    SmartPtr(SmartPtr&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(const SmartPtr<U>& other) noexcept : _ptr(other.get())
    {
        retain(_ptr);
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(SmartPtr<U>&& other) noexcept : _ptr(other.release())
    {
    }
    ~SmartPtr() { reset(); }

    SmartPtr& operator=(const SmartPtr& other) { return assign(other._ptr); }
    SmartPtr& operator=(T* pointer) { return assign(pointer); }
    SmartPtr& operator=(SmartPtr&& other)
    {
        if (this != &other) {
            T* previous = std::exchange(_ptr, std::exchange(other._ptr, nullptr));
            drop(previous);
        }
        return *this;
    }

    /// Nulls the pointer before dropping the reference, so a destructor that reaches this SmartPtr sees null.
    void reset()
    {
        drop(std::exchange(_ptr, nullptr));
    }

    /// Gives up ownership without dropping the reference; the caller takes it over.
    [[nodiscard]] T* release() noexcept { return std::exchange(_ptr, nullptr); }
    /// Takes over a reference already counted for it, as release() hands one out: no count changes.
    [[nodiscard]] static SmartPtr adopt(T* pointer) noexcept
    {
        SmartPtr adopted;
        adopted._ptr = pointer;
        return adopted;
    }

    T* get() const noexcept { return _ptr; }
    T* operator->() const noexcept { return _ptr; }
    T& operator*() const noexcept { return *_ptr; }
    explicit operator bool() const noexcept { return _ptr != nullptr; }

    friend bool operator==(const SmartPtr& a, const SmartPtr& b) noexcept { return a._ptr == b._ptr; }
    friend bool operator==(const SmartPtr& a, std::nullptr_t) noexcept { return a._ptr == nullptr; }

private:
    SmartPtr& assign(T* pointer)
    {
        if (pointer != _ptr) {
            T* previous = _ptr;
            _ptr = pointer;
            retain(_ptr);
            drop(previous);
        }
        return *this;
    }
    static void retain(T* pointer) noexcept
    {
        if (pointer) {
            pointer->incrementRefCount();
        }
    }
    static void drop(T* pointer)
    {
        if (pointer) {
            pointer->decrementRefCount();
        }
    }

    T* _ptr = nullptr;
};

template <typename T, typename... Args>
SmartPtr<T> makeSmart(Args&&... args)
{
    return SmartPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace base::core
