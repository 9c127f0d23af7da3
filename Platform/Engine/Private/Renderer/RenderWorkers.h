// The renderer's threads: the calling thread and a pool of workers kept for the life of the
// process, sharing out the tasks of one job by an atomic counter.
#pragma once

#include "EngineStandIn/RenderWorkers.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace Renderer
{
// Runs Work(Task) for every Task of [0, Tasks) on the calling thread and up to
// GetWorkerCount() - 1 workers, and returns once all are done. Which thread runs a task is left to
// chance: a task must write only what no other task writes. Jobs from several threads take turns.
void ParallelFor(int32_t Tasks, const std::function<void(int32_t Task)>& Work);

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
