#pragma once

#include "UObject/Class.h"

struct FObjectInitializer
{
    UObject* Obj = nullptr;
    UClass* Class = nullptr;
    UObject* Outer = nullptr;
    FName Name;
    EObjectFlags Flags = RF_NoFlags;

    UObject* GetObj() const { return Obj; }
    UClass* GetClass() const { return Class; }
    template <typename T>
    T* CreateDefaultSubobject(UObject* InOuter, FName SubobjectName, bool bTransient = false) const
    {
        return InOuter->CreateDefaultSubobject<T>(SubobjectName, bTransient);
    }
    static FObjectInitializer& Get();
};

// The package that holds objects created without an outer.
UObject* GetTransientPackage();

// Constructs an object of Class (a subclass of the native C++ type that is built). Names left
// empty become "<Class>_<N>". Config classes read their configuration.
UObject* StaticConstructObject(UClass* Class, UObject* Outer, FName Name, EObjectFlags Flags);

template <typename T>
T* NewObject(UObject* Outer = GetTransientPackage(), UClass* Class = T::StaticClass(), FName Name = NAME_None,
             EObjectFlags Flags = RF_NoFlags)
{
    if (!Class || !Class->IsChildOf(T::StaticClass()))
    {
        return nullptr;
    }
    return static_cast<T*>(StaticConstructObject(Class, Outer, Name, Flags));
}

template <typename T>
const T* GetDefault()
{
    return static_cast<const T*>(T::StaticClass()->GetDefaultObject());
}
template <typename T>
T* GetMutableDefault()
{
    return static_cast<T*>(T::StaticClass()->GetDefaultObject());
}

// Loads a class by path ("/Script/Quorvel.ExpCamera"); null, with a warning, if there is none or
// it does not derive from BaseClass.
UClass* StaticLoadClass(UClass* BaseClass, UObject* InOuter, const TCHAR* Name, const TCHAR* Filename = nullptr,
                        uint32 LoadFlags = 0, void* Sandbox = nullptr);

UObject* StaticFindObject(UClass* Class, UObject* Outer, const TCHAR* Name);
template <typename T>
T* FindObject(UObject* Outer, const TCHAR* Name)
{
    return static_cast<T*>(StaticFindObject(T::StaticClass(), Outer, Name));
}

// Deletes every object that is pending kill (or inside one) and not in the root set, after
// clearing the reflected object references of the survivors that point at them.
void CollectGarbage(EObjectFlags KeepFlags = RF_NoFlags, bool bPerformFullPurge = true);

namespace UObjectStandIn
{
int32 NumLiveObjects();
// Visits every live object of Class or a subclass.
void ForEachObjectOfClass(const UClass* Class, const std::function<void(UObject*)>& Visitor);
// Deletes every object; the engine's last act at exit.
void DestroyAllObjects();
} // namespace UObjectStandIn
