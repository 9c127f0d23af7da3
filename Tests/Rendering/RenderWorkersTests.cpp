// The renderer's pool of threads, asked from several threads at once.
#include "EngineStandIn/RenderWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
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

TEST(RenderWorkers, ATaskThatThrowsReachesTheCallerAfterTheJobHasStopped)
{
    // A task throws on the calling thread or on a worker. Either way the caller gets the exception,
    // no task of the job runs after the call returned (the job's function is gone by then), and
    // the pool serves the next job.
    Renderer::SetWorkerCount(4);
    for (const bool bOnCaller : {true, false})
    {
        const std::thread::id Caller = std::this_thread::get_id();
        std::atomic<int32_t> Started{0};
        std::atomic<bool> bThrown{false};
        bool bCaught = false;
        try
        {
            Renderer::ParallelFor(200, [&](int32_t) {
                Started.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if ((std::this_thread::get_id() == Caller) == bOnCaller && !bThrown.exchange(true))
                {
                    throw std::runtime_error("task failed");
                }
            });
        }
        catch (const std::runtime_error& Error)
        {
            bCaught = std::string(Error.what()) == "task failed";
        }
        const int32_t StartedWhenReturned = Started.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(bThrown.load()) << (bOnCaller ? "on the caller" : "on a worker");
        EXPECT_TRUE(bCaught) << (bOnCaller ? "on the caller" : "on a worker");
        EXPECT_LT(StartedWhenReturned, 200) << "no task starts after one threw";
        EXPECT_EQ(Started.load(), StartedWhenReturned) << "nothing runs after the call returned";
    }
    std::atomic<int32_t> Runs{0};
    Renderer::ParallelFor(64, [&](int32_t) { Runs.fetch_add(1); });
    EXPECT_EQ(Runs.load(), 64);
    Renderer::SetWorkerCount(0);
}

TEST(RenderWorkers, ATaskMayAskForAJobOfItsOwn)
{
    // A job within a job (a task that draws with the pool itself) runs its tasks on the task's
    // thread instead of waiting for the pool it is part of.
    Renderer::SetWorkerCount(3);
    std::vector<std::atomic<int32_t>> Runs(8 * 16);
    Renderer::ParallelFor(8, [&](int32_t Outer) {
        Renderer::ParallelFor(16, [&](int32_t Inner) { Runs[static_cast<size_t>(Outer * 16 + Inner)].fetch_add(1); });
    });
    for (const std::atomic<int32_t>& Count : Runs)
    {
        EXPECT_EQ(Count.load(), 1);
    }
    Renderer::SetWorkerCount(0);
}
} // namespace
