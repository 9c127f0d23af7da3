// The renderer's pool of threads, asked from several threads at once.
#include "EngineStandIn/RenderWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
TEST(RenderWorkers, EveryTaskRunsOnceWhateverTheCountAndWhoeverAsks)
{
    // Jobs of every size, from two threads at once and with the count changing between them: each
    // task of each job runs exactly once, and a job returns only when all of its tasks are done.
    std::atomic<bool> bWrong{false};
    const auto Ask = [&](int32_t Seed) {
        for (int32_t Round = 0; Round < 200; ++Round)
        {
            const int32_t Tasks = (Round * 7 + Seed) % 37;
            std::vector<std::atomic<int32_t>> Runs(static_cast<size_t>(Tasks));
            Renderer::ParallelFor(Tasks, [&](int32_t Task) { Runs[static_cast<size_t>(Task)].fetch_add(1); });
            for (const std::atomic<int32_t>& Count : Runs)
            {
                bWrong = bWrong || Count.load() != 1;
            }
        }
    };
    for (const int32_t Workers : {1, 2, 3, 0})
    {
        Renderer::SetWorkerCount(Workers);
        std::thread Other(Ask, 3);
        Ask(5);
        Other.join();
    }
    EXPECT_FALSE(bWrong);
}
} // namespace
