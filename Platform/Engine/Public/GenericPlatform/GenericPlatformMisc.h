#pragma once

#include "Containers/UnrealString.h"

struct FGenericPlatformMisc
{
    // The first network adapter's address as hex digits, empty when there is none.
    static FString GetMacAddressString();
    static FString GetEnvironmentVariable(const TCHAR* Name);
    static void RequestExit(bool bForce);
};
typedef FGenericPlatformMisc FPlatformMisc;
