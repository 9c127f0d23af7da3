// The engine's reference-counted pointers: TSharedPtr (nullable), TSharedRef (never null, no default
// constructor), TWeakPtr, with the engine's accessors (Get, IsValid, Reset, Pin, ToSharedRef) and
// its thread-safety mode as a template argument; pointers of different modes do not mix. They do
// not convert to or from std pointers. The stand-in keeps the count in a std::shared_ptr, whose
// count is always thread-safe, so the modes differ only in type.
#pragma once

#include "Misc/AssertionMacros.h"

#include <memory>
#include <type_traits>
#include <utility>

// NotThreadSafe and Fast share the value 0, so they are the same template argument and pointers
// made with either mix freely; only ThreadSafe gives distinct types.
enum class ESPMode
{
    NotThreadSafe = 0,
    Fast = 0,
    ThreadSafe = 1,
};

template <typename T, ESPMode Mode = ESPMode::Fast>
class TSharedRef;
template <typename T, ESPMode Mode = ESPMode::Fast>
class TSharedPtr;
template <typename T, ESPMode Mode = ESPMode::Fast>
class TWeakPtr;

namespace SharedPointerInternals
{
// What MakeShareable gives: an owned raw pointer on its way into a shared pointer or reference.
template <typename T>
struct FRawPtrProxy
{
    // Ownership passes to the shared pointer or reference built from the proxy.
    T* Object;
};

// The stand-in's way to the count behind a pointer, for the pointers' own conversions.
struct FAccess
{
    // Returns the inner std::shared_ptr or std::weak_ptr by reference so a converting constructor
    // can copy it and share the same count.
    template <typename P>
    static const auto& Get(const P& Pointer)
    {
        return Pointer.Counted;
    }
    // Default-constructs the target and then assigns the count, which is why the private default
    // constructor of TSharedRef must be reachable here through the friend declaration.
    template <typename P, typename C>
    static P Make(C&& Counted)
    {
        P Pointer;
        Pointer.Counted = std::forward<C>(Counted);
        return Pointer;
    }
};
} // namespace SharedPointerInternals

template <typename T, ESPMode Mode>
class TSharedPtr
{
public:
    TSharedPtr() = default;
    TSharedPtr(std::nullptr_t) {}
    // Takes ownership of Object; the count deletes it as the type U it was given once the last
    // shared owner goes away.
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    explicit TSharedPtr(U* Object) : Counted(Object)
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TSharedPtr(SharedPointerInternals::FRawPtrProxy<U> Proxy) : Counted(Proxy.Object)
    {
    }
    // Shares the other pointer's count, raising the reference count by one; an empty source gives
    // an empty pointer.
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TSharedPtr(const TSharedPtr<U, Mode>& Other) : Counted(SharedPointerInternals::FAccess::Get(Other))
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TSharedPtr(const TSharedRef<U, Mode>& Other) : Counted(SharedPointerInternals::FAccess::Get(Other))
    {
    }

    T* Get() const { return Counted.get(); }
    bool IsValid() const { return Counted != nullptr; }
    explicit operator bool() const { return IsValid(); }
    void Reset() { Counted.reset(); }
    // Both dereference forms check validity first, so using an empty pointer fails instead of
    // reading null.
    T* operator->() const
    {
        check(IsValid());
        return Counted.get();
    }
    T& operator*() const
    {
        check(IsValid());
        return *Counted;
    }
    TSharedRef<T, Mode> ToSharedRef() const;
    // Counts shared owners only, weak pointers excluded; an empty pointer gives 0.
    int32 GetSharedReferenceCount() const { return static_cast<int32>(Counted.use_count()); }

    // Compares the stored addresses, so two pointers to one object are equal and two empty
    // pointers are equal.
    friend bool operator==(const TSharedPtr& A, const TSharedPtr& B) { return A.Counted == B.Counted; }
    friend bool operator!=(const TSharedPtr& A, const TSharedPtr& B) { return A.Counted != B.Counted; }
    friend bool operator==(const TSharedPtr& A, std::nullptr_t) { return !A.Counted; }
    friend bool operator!=(const TSharedPtr& A, std::nullptr_t) { return A.Counted != nullptr; }

private:
    friend struct SharedPointerInternals::FAccess;
    std::shared_ptr<T> Counted;
};

template <typename T, ESPMode Mode>
class TSharedRef
{
public:
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    explicit TSharedRef(U* Object) : Counted(Object)
    {
        // The count is built before the check runs, so a null Object reaches Fail holding an empty
        // count.
        check(Object);
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TSharedRef(SharedPointerInternals::FRawPtrProxy<U> Proxy) : Counted(Proxy.Object)
    {
        check(Proxy.Object);
    }
    // Shares the count of a reference to a derived type, so the result keeps the source's non-null
    // object without a new check.
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TSharedRef(const TSharedRef<U, Mode>& Other) : Counted(SharedPointerInternals::FAccess::Get(Other))
    {
    }

    T& Get() const { return *Counted; }
    T* operator->() const { return Counted.get(); }
    T& operator*() const { return *Counted; }
    int32 GetSharedReferenceCount() const { return static_cast<int32>(Counted.use_count()); }

    friend bool operator==(const TSharedRef& A, const TSharedRef& B) { return A.Counted == B.Counted; }
    friend bool operator!=(const TSharedRef& A, const TSharedRef& B) { return A.Counted != B.Counted; }

private:
    friend struct SharedPointerInternals::FAccess;
    // Only the pointers' own conversions make a reference from a count they know is not empty.
    TSharedRef() = default;
    std::shared_ptr<T> Counted;
};

template <typename T, ESPMode Mode>
class TWeakPtr
{
public:
    TWeakPtr() = default;
    TWeakPtr(std::nullptr_t) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TWeakPtr(const TSharedPtr<U, Mode>& Shared) : Counted(SharedPointerInternals::FAccess::Get(Shared))
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    TWeakPtr(const TSharedRef<U, Mode>& Shared) : Counted(SharedPointerInternals::FAccess::Get(Shared))
    {
    }

    // lock gives an empty count once the object is gone, so Pin then returns an invalid TSharedPtr
    // rather than failing; test IsValid on the result before use.
    TSharedPtr<T, Mode> Pin() const { return SharedPointerInternals::FAccess::Make<TSharedPtr<T, Mode>>(Counted.lock()); }
    // True only while some shared owner remains; the answer can change as soon as another owner
    // releases it.
    bool IsValid() const { return !Counted.expired(); }
    void Reset() { Counted.reset(); }

private:
    friend struct SharedPointerInternals::FAccess;
    std::weak_ptr<T> Counted;
};

template <typename T, ESPMode Mode>
TSharedRef<T, Mode> TSharedPtr<T, Mode>::ToSharedRef() const
{
    // Fails on an empty pointer, so the resulting reference never holds null.
    check(IsValid());
    return SharedPointerInternals::FAccess::Make<TSharedRef<T, Mode>>(Counted);
}

template <typename T, ESPMode Mode = ESPMode::Fast, typename... ArgTypes>
TSharedRef<T, Mode> MakeShared(ArgTypes&&... Args)
{
    // std::make_shared places the object and its count in one allocation and forwards Args to the
    // constructor of T.
    return SharedPointerInternals::FAccess::Make<TSharedRef<T, Mode>>(std::make_shared<T>(std::forward<ArgTypes>(Args)...));
}

template <typename T>
SharedPointerInternals::FRawPtrProxy<T> MakeShareable(T* Object)
{
    // Only wraps the pointer; ownership begins when the proxy is converted to a TSharedPtr or
    // TSharedRef.
    return SharedPointerInternals::FRawPtrProxy<T>{Object};
}

template <typename To, typename From, ESPMode Mode>
TSharedPtr<To, Mode> StaticCastSharedPtr(const TSharedPtr<From, Mode>& Pointer)
{
    // The result shares the source's count, so both keep the same object alive; no type check is
    // made, so To must be the object's real type or a base of it.
    return SharedPointerInternals::FAccess::Make<TSharedPtr<To, Mode>>(
        std::static_pointer_cast<To>(SharedPointerInternals::FAccess::Get(Pointer)));
}

template <typename To, typename From, ESPMode Mode>
TSharedRef<To, Mode> StaticCastSharedRef(const TSharedRef<From, Mode>& Reference)
{
    return SharedPointerInternals::FAccess::Make<TSharedRef<To, Mode>>(
        std::static_pointer_cast<To>(SharedPointerInternals::FAccess::Get(Reference)));
}
