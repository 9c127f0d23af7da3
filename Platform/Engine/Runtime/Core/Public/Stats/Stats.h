// The engine's scoped cycle counters. The stand-in keeps no times; it only lets a recorder
// (Internal/EngineStandIn/StatRecorder.h) see which counted scopes ran, in order.
#pragma once

#include "HAL/Platform.h"

namespace StatsStandIn
{
void EnterCycleCounter(const char* StatName);
}

struct FQuickScopeCycleCounter
{
    explicit FQuickScopeCycleCounter(const char* StatName) { StatsStandIn::EnterCycleCounter(StatName); }
};

#define QUICK_SCOPE_CYCLE_COUNTER(Stat) FQuickScopeCycleCounter Stat##_Scope(#Stat)
