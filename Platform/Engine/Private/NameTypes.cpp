/*
 * Interns names in one process-wide table guarded by a mutex. Lookup is case-insensitive through a
 * lowercase key, but the spelling interned first is what every later lookup displays. A trailing
 * "_N" suffix is split off into Number, stored as N + 1 so that 0 means no suffix, and ToString
 * adds it back; index 0 is reserved for None.
 */
#include "UObject/NameTypes.h"
#include "EngineStandIn/StringAccess.h"

#include "EngineStandIn/NameTable.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace
{
struct FNameTable
{
    std::mutex Lock;
    std::unordered_map<std::u16string, int32> ByLowerCase;
    std::vector<FString> Display{FString(TEXT("None"))};
};

FNameTable& Table()
{
    // Allocated once and never destroyed, so the table stays usable while other statics are torn
    // down.
    static FNameTable* Instance = new FNameTable;
    return *Instance;
}

// The engine's split of "Base_N": digits after the last "_", not starting with 0 unless "0"
// alone, small enough for a number; the base must not be empty. -1 when there is no number.
int32 SplitNumber(const FString& Text, int32& BaseLength)
{
    // Examples: "Box_12" gives 12 with BaseLength 3; "Box_012", "Box_", "_12" and "Box12" give -1
    // and leave BaseLength unchanged.
    int32 Digits = 0;
    while (Digits < Text.Len() && Text[Text.Len() - 1 - Digits] >= u'0' && Text[Text.Len() - 1 - Digits] <= u'9')
    {
        ++Digits;
    }
    const int32 Underscore = Text.Len() - 1 - Digits;
    if (Underscore <= 0 || Text[Underscore] != u'_' || Digits == 0 || Digits > 9 || (Digits > 1 && Text[Underscore + 1] == u'0'))
    {
        return -1;
    }
    int64 Value = 0;
    for (int32 I = Underscore + 1; I < Text.Len(); ++I)
    {
        Value = Value * 10 + (Text[I] - u'0');
    }
    if (Value >= 0x7FFFFFFF)
    {
        return -1;
    }
    BaseLength = Underscore;
    return static_cast<int32>(Value);
}
} // namespace

FName::FName(const TCHAR* Text)
{
    if (!Text || !*Text)
    {
        return;
    }
    const FString Whole(Text);
    int32 BaseLength = 0;
    const int32 Suffix = SplitNumber(Whole, BaseLength);
    if (Suffix >= 0)
    {
        // The suffix is stored plus one, so "Box_0" gets Number 1 and ToString prints "Box_0"
        // again.
        Number = Suffix + 1;
        Intern(Whole.Left(BaseLength));
    }
    else
    {
        Intern(Whole);
    }
}

// InNumber is stored as given, already in the plus-one form: FName("Box", 1) prints "Box_0".
FName::FName(const TCHAR* Base, int32 InNumber) : Number(InNumber)
{
    if (Base && *Base)
    {
        Intern(FString(Base));
    }
}

void FName::Intern(const FString& Base)
{
    const FString Lower = Base.ToLower();
    // Every casing of "none" maps to the reserved entry 0 without touching the table.
    if (Lower.Equals(FString(TEXT("none"))))
    {
        Index = 0;
        return;
    }
    FNameTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    auto It = T.ByLowerCase.find(FStringStandIn::Std(Lower));
    if (It != T.ByLowerCase.end())
    {
        Index = It->second;
        return;
    }
    // A new spelling is appended to Display and its lowercase key recorded with that position, so
    // Index always equals its Display slot.
    Index = static_cast<int32>(T.Display.size());
    T.Display.push_back(Base);
    T.ByLowerCase.emplace(FStringStandIn::Std(Lower), Index);
}

FString FName::GetPlainNameString() const
{
    FNameTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    return T.Display[static_cast<size_t>(Index)];
}

FString FName::ToString() const
{
    FString Plain = GetPlainNameString();
    if (Number != 0)
    {
        Plain += FString::Printf(TEXT("_%d"), Number - 1);
    }
    return Plain;
}

int32 EngineStandIn::NameTableEntries()
{
    FNameTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    return static_cast<int32>(T.Display.size());
}
