// The engine's owning pointer: move-only, with the engine's accessors (Get, IsValid, Reset,
// Release). Not a std::unique_ptr and does not convert to one.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

// Move-only owner built on std::unique_ptr<T>. A move leaves the source empty, and the held object
// is deleted when the owner is destroyed or reset.
template <typename T>
class TUniquePtr
{
public:
    TUniquePtr() = default;
    TUniquePtr(std::nullptr_t) {}
    explicit TUniquePtr(T* Object) : Owned(Object) {}
    // Takes ownership from a pointer to a type that converts to T*. Other is released and left
    // null. The overload only exists when U* converts to T*.
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TUniquePtr(TUniquePtr<U>&& Other) : Owned(Other.Release())
    {
    }
    TUniquePtr(TUniquePtr&&) = default;
    TUniquePtr& operator=(TUniquePtr&&) = default;
    // Assigning nullptr deletes the held object immediately, not later.
    TUniquePtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }
    TUniquePtr(const TUniquePtr&) = delete;
    TUniquePtr& operator=(const TUniquePtr&) = delete;

    T* Get() const { return Owned.get(); }
    bool IsValid() const { return Owned != nullptr; }
    explicit operator bool() const { return IsValid(); }
    // Deletes the object held before and takes Object; with no argument the pointer is simply
    // emptied.
    void Reset(T* Object = nullptr) { Owned.reset(Object); }
    // Gives up ownership without deleting, so the caller must delete the returned object.
    T* Release() { return Owned.release(); }
    T* operator->() const { return Owned.get(); }
    T& operator*() const { return *Owned; }

    friend bool operator==(const TUniquePtr& A, std::nullptr_t) { return !A.Owned; }
    friend bool operator!=(const TUniquePtr& A, std::nullptr_t) { return A.Owned != nullptr; }

private:
    std::unique_ptr<T> Owned;
};

// Forwards Args to T's constructor and wraps the new object, so no raw owning pointer escapes.
template <typename T, typename... ArgTypes>
TUniquePtr<T> MakeUnique(ArgTypes&&... Args)
{
    return TUniquePtr<T>(new T(std::forward<ArgTypes>(Args)...));
}
