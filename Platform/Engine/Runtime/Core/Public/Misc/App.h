/*
 * Static access to the project name, frame delta and current time; IsGame simply forwards to
 * IsRunningGame.
 */
#pragma once

#include "CoreGlobals.h"
#include "Misc/CoreMisc.h"

struct FApp
{
    static const TCHAR* GetProjectName() { return GInternalProjectName; }
    static void SetProjectName(const TCHAR* Name);
    static bool IsGame() { return IsRunningGame(); }
    static double GetDeltaTime();
    static void SetDeltaTime(double Seconds);
    static double GetCurrentTime();
};
