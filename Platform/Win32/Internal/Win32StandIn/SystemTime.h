// For tests: the system clock behind GetSystemTimePreciseAsFileTime, replaceable so that code
// that reads the time of day can be tested to the tick.
#pragma once

#include <cstdint>

namespace Win32StandIn
{
// The clock returns 100-nanosecond ticks since 1601-01-01 UTC, as a FILETIME holds them; null
// restores the system clock.
void SetSystemTimeOverride(uint64_t (*Clock)());
} // namespace Win32StandIn
