#pragma once

#include "HAL/Platform.h"

struct FPlatformTime
{
    // Seconds on the monotonic clock, or on the clock a test put in its place.
    static double Seconds();
    static uint32 Cycles() { return static_cast<uint32>(Seconds() * 1e6); }
    // Test support: replace the clock (null restores the system clock).
    static void SetClockOverride(double (*Clock)());
};
