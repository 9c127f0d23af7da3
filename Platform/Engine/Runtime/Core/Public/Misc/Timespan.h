// Time spans in the engine's ticks of 100 nanoseconds.
#pragma once

#include "HAL/Platform.h"

namespace ETimespan
{
const int64 TicksPerMillisecond = 10000;
const int64 TicksPerSecond = 10000000;
const int64 TicksPerMinute = 600000000;
const int64 TicksPerHour = 36000000000;
const int64 TicksPerDay = 864000000000;
} // namespace ETimespan
