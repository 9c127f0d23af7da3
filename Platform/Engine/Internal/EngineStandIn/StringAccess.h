// The stand-in's own way into an FString's storage (a std::u16string), for its maps and
// conversions; the engine's FString has no such access, so nothing outside the stand-in uses it.
#pragma once

#include "Containers/UnrealString.h"

#include <string>

struct FStringStandIn
{
    static FString Make(std::basic_string<TCHAR> Text) { return FString(std::move(Text)); }
    static const std::basic_string<TCHAR>& Std(const FString& Text) { return Text.Data; }
};
