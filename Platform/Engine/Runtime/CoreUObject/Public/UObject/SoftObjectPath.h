/*
 * Soft references that keep an asset or class path as text and resolve it only when asked, so
 * holding one neither loads nor finds its target. FSoftClassPath adds class resolution, either by
 * lookup or by load.
 */
#pragma once

#include "UObject/UObjectGlobals.h"

struct FSoftObjectPath
{
    FSoftObjectPath() = default;
    FSoftObjectPath(const FString& Path) : AssetPathName(Path) {}
    FSoftObjectPath(const TCHAR* Path) : AssetPathName(Path) {}

    FString ToString() const { return AssetPathName; }
    const FString& GetAssetPathString() const { return AssetPathName; }
    void SetPath(const FString& Path) { AssetPathName = Path; }
    /* Validity only means the path is non-empty; a path naming nothing still counts as valid. */
    bool IsValid() const { return !AssetPathName.IsEmpty(); }
    bool IsNull() const { return AssetPathName.IsEmpty(); }
    void Reset() { AssetPathName.Empty(); }
    bool operator==(const FSoftObjectPath& Other) const { return AssetPathName == Other.AssetPathName; }

protected:
    FString AssetPathName;
};

struct FSoftClassPath : public FSoftObjectPath
{
    FSoftClassPath() = default;
    FSoftClassPath(const FString& Path) : FSoftObjectPath(Path) {}
    /* A null class gives an empty path, which is null. */
    FSoftClassPath(const UClass* Class) : FSoftObjectPath(Class ? Class->GetPathName() : FString()) {}

    /* ResolveClass looks up an already registered class by path or name. TryLoadClass goes through
       StaticLoadClass, which also requires the class to derive from T and warns when it does not. */
    UClass* ResolveClass() const { return IsValid() ? UClass::FindByPath(AssetPathName) : nullptr; }
    template <typename T>
    UClass* TryLoadClass() const
    {
        return IsValid() ? StaticLoadClass(T::StaticClass(), nullptr, *AssetPathName) : nullptr;
    }
};
