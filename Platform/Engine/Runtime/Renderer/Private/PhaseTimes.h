// The renderer's own bookkeeping of its phases.
#pragma once

#include "EngineStandIn/RenderWorkers.h"

#include <chrono>
#include <cstdint>

namespace Renderer
{
// Adds to the times TakePhaseTimes gives.
void AddPhaseTimes(const FPhaseTimes& Times);

// Seconds since it was made.
class FPhaseClock
{
public:
    double Lap()
    {
        const auto Now = std::chrono::steady_clock::now();
        const double Seconds = std::chrono::duration<double>(Now - Last).count();
        Last = Now;
        return Seconds;
    }

private:
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
};
} // namespace Renderer
