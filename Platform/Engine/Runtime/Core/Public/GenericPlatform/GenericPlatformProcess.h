#pragma once

#include "Containers/UnrealString.h"

struct FGenericPlatformProcess
{
    static uint32 GetCurrentProcessId();
    // Full path of the executable of the process with that id.
    static FString GetApplicationName(uint32 ProcessId);
    // Folder of the running executable, with a trailing slash.
    static const TCHAR* BaseDir();
    static const TCHAR* ExecutableName(bool bRemoveExtension = true);
    static void Sleep(float Seconds);
    static void SleepNoStats(float Seconds) { Sleep(Seconds); }
    static void LaunchURL(const TCHAR* URL, const TCHAR* Parms, FString* Error);
};
typedef FGenericPlatformProcess FPlatformProcess;
