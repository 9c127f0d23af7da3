/*
 * Weak object references that store a slot index and a serial number instead of an address, so a
 * reference to a destroyed object reads back as null rather than dangling. FWeakObjectPtr records
 * the pair through GetObjectSlot when it is built and looks it up again through ResolveObjectSlot
 * on every Get. TWeakObjectPtr adds typed casts on top of it. A serial of 0 means a null
 * reference, and it is never looked up.
 */
#pragma once

#include "HAL/Platform.h"

#include <type_traits>

class UObject;

namespace UObjectStandIn
{
// Slot and serial of a live object; serial 0 for null.
void GetObjectSlot(const UObject* Object, int32& OutIndex, int32& OutSerial);
// The object still in that slot with that serial and not pending kill, else null.
UObject* ResolveObjectSlot(int32 Index, int32 Serial, bool bEvenIfPendingKill);
} // namespace UObjectStandIn

struct FWeakObjectPtr
{
    FWeakObjectPtr() = default;
    // A null Object yields serial 0, as GetObjectSlot's contract states, so Get returns null
    // without a lookup.
    FWeakObjectPtr(const UObject* Object) { UObjectStandIn::GetObjectSlot(Object, Index, Serial); }
    UObject* Get(bool bEvenIfPendingKill = false) const
    {
        return Serial == 0 ? nullptr : UObjectStandIn::ResolveObjectSlot(Index, Serial, bEvenIfPendingKill);
    }
    bool IsValid() const { return Get() != nullptr; }
    // Stale means it once named an object that no longer resolves, even counting pending-kill
    // ones; a reference made from null is never stale.
    bool IsStale() const { return Serial != 0 && Get(true) == nullptr; }
    void Reset() { Index = Serial = 0; }
    // Compares slot and serial only, not liveness, so two references to the same destroyed object
    // stay equal.
    bool operator==(const FWeakObjectPtr& Other) const { return Index == Other.Index && Serial == Other.Serial; }

private:
    int32 Index = 0;
    int32 Serial = 0;
};

template <typename T>
struct TWeakObjectPtr
{
    TWeakObjectPtr() = default;
    TWeakObjectPtr(const T* Object) : Weak(reinterpret_cast<const UObject*>(Object)) {}
    template <typename U>
    TWeakObjectPtr(const TWeakObjectPtr<U>& Other) : Weak(Other.GetWeak())
    {
        // Checked at compile time because the untyped pair is copied as it is.
        static_assert(std::is_convertible<U*, T*>::value, "incompatible weak pointer");
    }
    T* Get() const { return reinterpret_cast<T*>(Weak.Get()); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    bool IsValid() const { return Weak.IsValid(); }
    bool IsStale() const { return Weak.IsStale(); }
    void Reset() { Weak.Reset(); }
    explicit operator bool() const { return IsValid(); }
    bool operator==(const TWeakObjectPtr& Other) const { return Weak == Other.Weak; }
    const FWeakObjectPtr& GetWeak() const { return Weak; }

private:
    FWeakObjectPtr Weak;
};

template <typename T>
TWeakObjectPtr<T> MakeWeakObjectPtr(T* Object)
{
    return TWeakObjectPtr<T>(Object);
}
