/*
 * Static access to process-wide state: the project name reads the GInternalProjectName buffer and
 * IsGame repeats StaticGameCheck.
 */
#pragma once

#include "CoreGlobals.h"

struct FApp
{
    static const TCHAR* GetProjectName() { return GInternalProjectName; }
    static void SetProjectName(const TCHAR* Name);
    static bool IsGame() { return StaticGameCheck() == 1; }
    static double GetDeltaTime();
    static void SetDeltaTime(double Seconds);
    static double GetCurrentTime();
};
