#pragma once

#include "Containers/UnrealString.h"

struct FGenericPlatformMisc
{
    // The first network adapter's address as hex digits, empty when there is none.
    DEPRECATED(4.14, "GetMacAddressString is not reliable on every platform; use GetLoginId.")
    static FString GetMacAddressString();
    static FString GetEnvironmentVariable(const TCHAR* Name);
    static void RequestExit(bool bForce);
};
typedef FGenericPlatformMisc FPlatformMisc;
