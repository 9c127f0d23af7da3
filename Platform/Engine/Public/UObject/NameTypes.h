/*
 * Names compare, order and hash by their integer Index alone, and Index 0 means none. Text becomes
 * an index through the FName(const TCHAR*) constructor.
 */
#pragma once

#include "Containers/UnrealString.h"

enum EName
{
    NAME_None = 0,
};

// Interned, case-insensitive name. The first spelling seen is the one shown.
class FName
{
public:
    FName() = default;
    // Every EName value gives the none name, because the value is ignored.
    FName(EName) {}
    FName(const TCHAR* Text);
    explicit FName(const FString& Text) : FName(*Text) {}

    bool IsNone() const { return Index == 0; }
    FString ToString() const;
    FString GetPlainNameString() const { return ToString(); }
    void ToString(FString& Out) const { Out = ToString(); }
    int32 GetComparisonIndex() const { return Index; }

    friend bool operator==(FName A, FName B) { return A.Index == B.Index; }
    friend bool operator!=(FName A, FName B) { return A.Index != B.Index; }
    // Orders by index, not alphabetically.
    friend bool operator<(FName A, FName B) { return A.Index < B.Index; }
    // Builds an FName from the text on each call, then compares indices.
    bool operator==(const TCHAR* Other) const { return *this == FName(Other); }
    bool operator!=(const TCHAR* Other) const { return *this != FName(Other); }

private:
    int32 Index = 0;
};

namespace std
{
template <>
struct hash<FName>
{
    size_t operator()(FName N) const { return static_cast<size_t>(N.GetComparisonIndex()); }
};
} // namespace std
