#pragma once

#include "Containers/UnrealString.h"

enum EName
{
    NAME_None = 0,
};

// Interned, case-insensitive name. The first spelling seen is the one shown. As in the engine, a
// trailing "_N" (digits, no leading zero) is kept apart as a number, so "Texture2D_0" ..
// "Texture2D_99999" share one entry: objects named by counting do not grow the table.
class FName
{
public:
    FName() = default;
    FName(EName) {}
    FName(const TCHAR* Text);
    explicit FName(const FString& Text) : FName(*Text) {}
    // The base text as it is, and the engine's number: 0 for none, N + 1 for a suffix "_N".
    FName(const TCHAR* Base, int32 InNumber);

    bool IsNone() const { return Index == 0 && Number == 0; }
    FString ToString() const;
    FString GetPlainNameString() const;
    void ToString(FString& Out) const { Out = ToString(); }
    int32 GetComparisonIndex() const { return Index; }
    int32 GetNumber() const { return Number; }

    friend bool operator==(FName A, FName B) { return A.Index == B.Index && A.Number == B.Number; }
    friend bool operator!=(FName A, FName B) { return !(A == B); }
    friend bool operator<(FName A, FName B) { return A.Index != B.Index ? A.Index < B.Index : A.Number < B.Number; }
    bool operator==(const TCHAR* Other) const { return *this == FName(Other); }
    bool operator!=(const TCHAR* Other) const { return *this != FName(Other); }

private:
    void Intern(const FString& Base);

    int32 Index = 0;
    int32 Number = 0;
};

namespace std
{
template <>
struct hash<FName>
{
    size_t operator()(FName N) const { return static_cast<size_t>(N.GetComparisonIndex()) * 1000003u + static_cast<size_t>(N.GetNumber()); }
};
} // namespace std
