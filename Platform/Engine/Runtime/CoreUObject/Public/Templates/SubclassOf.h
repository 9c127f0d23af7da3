/*
 * Holds a UClass pointer that reads back only when it is T's class or a subclass of it; any other
 * class, or null, reads as null on every accessor.
 */
#pragma once

#include "UObject/Class.h"

template <typename T>
class TSubclassOf
{
public:
    TSubclassOf() = default;
    TSubclassOf(UClass* InClass) : Class(InClass) {}
    UClass* Get() const { return Class && Class->IsChildOf(T::StaticClass()) ? Class : nullptr; }
    operator UClass*() const { return Get(); }
    UClass* operator*() const { return Get(); }
    UClass* operator->() const { return Get(); }
    T* GetDefaultObject() const { return Get() ? static_cast<T*>(Class->GetDefaultObject()) : nullptr; }

private:
    UClass* Class = nullptr;
};
