#include "UObject/NameTypes.h"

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
    static FNameTable* Instance = new FNameTable;
    return *Instance;
}
} // namespace

FName::FName(const TCHAR* Text)
{
    if (!Text || !*Text)
    {
        return;
    }
    const FString Lower = FString(Text).ToLower();
    if (Lower.Equals(FString(TEXT("none"))))
    {
        return;
    }
    FNameTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    auto It = T.ByLowerCase.find(Lower.GetStdString());
    if (It != T.ByLowerCase.end())
    {
        Index = It->second;
        return;
    }
    Index = static_cast<int32>(T.Display.size());
    T.Display.emplace_back(Text);
    T.ByLowerCase.emplace(Lower.GetStdString(), Index);
}

FString FName::ToString() const
{
    FNameTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    return T.Display[static_cast<size_t>(Index)];
}
