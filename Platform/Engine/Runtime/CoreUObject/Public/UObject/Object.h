#pragma once

#include "CoreMinimal.h"
#include "UObject/ObjectMacros.h"

class UClass;
class UFunction;
class UProperty;
class UWorld;
struct FObjectInitializer;
struct FPropertyChangedEvent;

// Marks the constructor the header tool defines for every class, which builds an object only to
// reach its class's virtual table; such an object is never registered.
struct FVTableHelper
{
};

// Base of every engine object. Objects are created with NewObject and live until they are
// destroyed and collected; weak pointers see them go.
class UObject
{
public:
    typedef UObject ThisClass;
    UObject();
    explicit UObject(const FObjectInitializer& ObjectInitializer);
    explicit UObject(FVTableHelper& Helper);
    virtual ~UObject();
    UObject(const UObject&) = delete;
    UObject& operator=(const UObject&) = delete;

    static UClass* StaticClass();

    UClass* GetClass() const { return ClassPrivate; }
    UObject* GetOuter() const { return OuterPrivate; }
    FName GetFName() const { return NamePrivate; }
    FString GetName() const { return NamePrivate.ToString(); }
    FString GetPathName() const;
    uint32 GetUniqueID() const { return static_cast<uint32>(InternalIndex); }
    virtual UWorld* GetWorld() const;

    bool IsA(const UClass* SomeBase) const;
    template <typename T>
    bool IsA() const
    {
        return IsA(T::StaticClass());
    }
    template <typename T>
    T* GetTypedOuter() const
    {
        for (UObject* Outer = OuterPrivate; Outer; Outer = Outer->OuterPrivate)
        {
            if (Outer->IsA<T>())
            {
                return static_cast<T*>(Outer);
            }
        }
        return nullptr;
    }

    // New name and, optionally, new outer. False when another object of that outer has the name.
    bool Rename(const TCHAR* NewName = nullptr, UObject* NewOuter = nullptr, uint32 Flags = 0);

    EObjectFlags GetFlags() const { return FlagsPrivate; }
    bool HasAnyFlags(EObjectFlags Flags) const { return (FlagsPrivate & Flags) != 0; }
    void SetFlags(EObjectFlags Flags) { FlagsPrivate = FlagsPrivate | Flags; }
    bool IsTemplate() const { return HasAnyFlags(RF_ClassDefaultObject); }
    void MarkPendingKill();
    bool IsPendingKill() const;
    void AddToRoot();
    void RemoveFromRoot();
    bool IsRooted() const;
    bool IsValidLowLevel() const;

    virtual void PostInitProperties() {}
    virtual void BeginDestroy() {}
    // Begins the destruction now (once) and leaves the rest to the collector.
    bool ConditionalBeginDestroy();
    virtual bool Modify(bool bAlwaysMarkDirty = true);
    bool IsModified() const { return bModified; }

    // Reads the config properties of this object's class from its configuration file.
    void LoadConfig();
    // Writes them back and flushes the file.
    void SaveConfig();

    virtual void PreEditChange(UProperty* PropertyAboutToChange) {}
#if WITH_EDITOR
    virtual void PostEditChangeProperty(FPropertyChangedEvent& PropertyChangedEvent) {}
    virtual bool CanEditChange(const UProperty* InProperty) const;
#endif

    UFunction* FindFunction(FName Name) const;
    // Runs the script override of a native event, if this object's class has one. Parameters are
    // passed as a struct of the event's parameters in declaration order.
    bool CallScriptOverride(FName FunctionName, void* Params);

    template <typename TReturnType>
    TReturnType* CreateDefaultSubobject(FName SubobjectName, bool bTransient = false);

private:
    friend struct FUObjectArrayAccess;
    UClass* ClassPrivate = nullptr;
    UObject* OuterPrivate = nullptr;
    FName NamePrivate;
    EObjectFlags FlagsPrivate = RF_NoFlags;
    int32 InternalIndex = INDEX_NONE;
    bool bModified = false;
};

namespace UObjectStandIn
{
UObject* CreateSubobject(UObject* Outer, UClass* Class, FName Name);
}

template <typename TReturnType>
TReturnType* UObject::CreateDefaultSubobject(FName SubobjectName, bool)
{
    return static_cast<TReturnType*>(UObjectStandIn::CreateSubobject(this, TReturnType::StaticClass(), SubobjectName));
}

template <typename To, typename From>
To* Cast(From* Src)
{
    return Src && Src->IsA(To::StaticClass()) ? static_cast<To*>(Src) : nullptr;
}
template <typename To, typename From>
const To* Cast(const From* Src)
{
    return Src && Src->IsA(To::StaticClass()) ? static_cast<const To*>(Src) : nullptr;
}
template <typename To, typename From>
To* CastChecked(From* Src)
{
    To* Result = Cast<To>(Src);
    check(Result || !Src);
    return Result;
}

inline bool IsValid(const UObject* Object)
{
    return Object && !Object->IsPendingKill();
}
