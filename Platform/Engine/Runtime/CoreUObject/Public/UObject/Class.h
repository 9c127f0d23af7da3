#pragma once

#include "UObject/Object.h"

#include <functional>
#include <vector>

class UProperty;

// An enumeration known to reflection: names in declaration order with their values.
class UEnum
{
public:
    UEnum(const TCHAR* InName, std::vector<std::pair<FString, int64>> InEntries)
        : Name(InName), Entries(std::move(InEntries))
    {
    }
    FName GetFName() const { return Name; }
    int32 NumEnums() const { return static_cast<int32>(Entries.size()); }
    // "PerPixel" for the value of EQuorvelClipMode::PerPixel; empty if none.
    FString GetNameStringByValue(int64 Value) const;
    // Accepts "PerPixel" and "EQuorvelClipMode::PerPixel"; INDEX_NONE if none.
    int64 GetValueByNameString(const FString& Text) const;

private:
    FName Name;
    std::vector<std::pair<FString, int64>> Entries;
};

template <typename TEnum>
UEnum* StaticEnum();

class UFunction
{
public:
    UFunction(FName InName, uint32 InFlags) : FunctionFlags(InFlags), Name(InName) {}
    FName GetFName() const { return Name; }
    uint32 FunctionFlags;
    TMap<FName, FString> MetaData;
    // Parameter names with their metadata, in declaration order.
    TArray<TPair<FName, TMap<FName, FString>>> Parameters;
    bool HasAnyFunctionFlags(uint32 Flags) const { return (FunctionFlags & Flags) != 0; }
    const FString* FindMetaData(FName Key) const { return MetaData.Find(Key); }

private:
    FName Name;
};

using FScriptFunction = std::function<void(UObject* Self, void* Params)>;

class UClass
{
public:
    using FFactory = UObject* (*)(const FObjectInitializer&);
    using FRegisterMembers = void (*)(UClass*);

    // Creates and registers a native class; called once from the class's StaticClass.
    static UClass* RegisterNative(const TCHAR* PackageName, const TCHAR* ClassName, UClass* SuperClass, uint32 ClassFlags,
                                  const TCHAR* ConfigName, FFactory Factory, FRegisterMembers RegisterMembers);
    // A class defined by a script (a game Blueprint) that derives from a native one.
    static UClass* CreateScriptClass(UClass* NativeParent, const TCHAR* ClassName);

    FName GetFName() const { return Name; }
    FString GetName() const { return Name.ToString(); }
    // "/Script/Quorvel.PluginProjectSettings"
    FString GetPathName() const { return PackageName + TEXT(".") + Name.ToString(); }
    UClass* GetSuperClass() const { return SuperClass; }
    bool IsChildOf(const UClass* Base) const;
    template <typename T>
    bool IsChildOf() const
    {
        return IsChildOf(T::StaticClass());
    }
    bool HasAnyClassFlags(uint32 Flags) const { return (ClassFlags & Flags) != 0; }
    uint32 GetClassFlags() const { return ClassFlags; }
    FName ClassConfigName() const { return ConfigName; }
    bool IsNative() const { return !HasAnyClassFlags(CLASS_CompiledFromBlueprint); }

    UObject* GetDefaultObject(bool bCreateIfNeeded = true);
    template <typename T>
    T* GetDefaultObject()
    {
        return static_cast<T*>(GetDefaultObject(true));
    }

    const TArray<UProperty*>& GetOwnProperties() const
    {
        EnsureMembers();
        return Properties;
    }
    // This class's properties and its supers', most basic first.
    TArray<UProperty*> GetAllProperties() const;
    UProperty* FindPropertyByName(FName PropertyName) const;
    UFunction* FindFunctionByName(FName FunctionName) const;
    const FString* FindMetaData(FName Key) const
    {
        EnsureMembers();
        return MetaData.Find(Key);
    }
    bool HasMetaData(FName Key) const { return FindMetaData(Key) != nullptr; }

    void SetScriptFunction(FName FunctionName, FScriptFunction Function);
    const FScriptFunction* FindScriptFunction(FName FunctionName) const;

    UObject* CreateInstance(const FObjectInitializer& Initializer) const;
    void ForgetDefaultObject(const UObject* Object)
    {
        if (DefaultObject == Object)
        {
            DefaultObject = nullptr;
        }
    }

    // Registration, from generated code.
    void AddProperty(UProperty* Property) { Properties.Add(Property); }
    void AddFunction(UFunction* Function) { Functions.Add(Function); }
    void SetMetaData(FName Key, const FString& Value) { MetaData.Add(Key, Value); }

    // Looks a class up by path ("/Script/Quorvel.ExpCamera") or by name.
    static UClass* FindByPath(const FString& PathOrName);

private:
    // Members are registered on first use, so classes that refer to each other can register.
    void EnsureMembers() const;

    FName Name;
    FString PackageName;
    mutable FRegisterMembers PendingMembers = nullptr;
    UClass* SuperClass = nullptr;
    uint32 ClassFlags = 0;
    FName ConfigName;
    FFactory Factory = nullptr;
    UObject* DefaultObject = nullptr;
    TArray<UProperty*> Properties;
    TArray<UFunction*> Functions;
    TMap<FName, FString> MetaData;
    TMap<FName, FScriptFunction> ScriptFunctions;
};
