#pragma once

#include "UObject/UObjectGlobals.h"

// Loads an asset by path, written either plainly ("/Engine/BasicShapes/Cube.Cube") or with its
// class ("StaticMesh'/Engine/BasicShapes/Cube.Cube'"); null, with a warning, when there is none.
ENGINE_API UObject* StaticLoadObject(UClass* Class, UObject* InOuter, const TCHAR* Name, const TCHAR* Filename = nullptr,
                                     uint32 LoadFlags = 0, void* Sandbox = nullptr);

template <typename T>
T* LoadObject(UObject* Outer, const TCHAR* Name)
{
    return static_cast<T*>(StaticLoadObject(T::StaticClass(), Outer, Name));
}

namespace ConstructorHelpers
{
// Finds an asset while an object is being constructed; keep it in a function-local static so
// the lookup runs once.
template <typename T>
struct FObjectFinder
{
    T* Object = nullptr;
    explicit FObjectFinder(const TCHAR* ObjectToFind) : Object(LoadObject<T>(nullptr, ObjectToFind)) {}
    bool Succeeded() const { return Object != nullptr; }
};
} // namespace ConstructorHelpers

namespace UObjectStandIn
{
// Makes an asset findable by path; the factory runs at the first lookup and its object is kept.
ENGINE_API void RegisterAsset(const FString& Path, std::function<UObject*()> Factory);
} // namespace UObjectStandIn
