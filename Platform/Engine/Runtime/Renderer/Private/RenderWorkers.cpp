#include "PhaseTimes.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Renderer
{
namespace
{
std::atomic<int32_t> RequestedWorkers{0};

class FWorkerPool
{
public:
    ~FWorkerPool()
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            bStop = true;
        }
        Wake.notify_all();
        for (std::thread& Thread : Threads)
        {
            Thread.join();
        }
    }

    void Run(int32_t Tasks, const std::function<void(int32_t)>& Work)
    {
        // A task's own job: the pool is taken by the job the task belongs to, so its tasks run
        // here, one after another.
        if (bInJob)
        {
            for (int32_t Task = 0; Task < Tasks; ++Task)
            {
                Work(Task);
            }
            return;
        }
        std::lock_guard<std::mutex> OneJob(JobLock);
        FInJob Mark;
        int32_t Helpers = std::min(GetWorkerCount(), Tasks) - 1;
        while (static_cast<int32_t>(Threads.size()) < Helpers)
        {
            const int32_t Index = static_cast<int32_t>(Threads.size());
            try
            {
                Threads.emplace_back([this, Index] { WorkerLoop(Index); });
            }
            catch (const std::system_error&)
            {
                // No thread to be had: the job runs on those there are.
                Helpers = static_cast<int32_t>(Threads.size());
            }
        }
        if (Helpers <= 0)
        {
            for (int32_t Task = 0; Task < Tasks; ++Task)
            {
                Work(Task);
            }
            return;
        }
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Job = &Work;
            JobTasks = Tasks;
            Participants = Helpers;
            Busy = Helpers;
            Next = 0;
            Failure = nullptr;
            ++Generation;
        }
        Wake.notify_all();
        Drain(Work, Tasks);
        std::unique_lock<std::mutex> Guard(Lock);
        // The job's function lives in the caller's frame: every worker is out of it before this
        // returns, a failed job included.
        Done.wait(Guard, [this] { return Busy == 0; });
        Job = nullptr;
        if (Failure)
        {
            std::exception_ptr Thrown = Failure;
            Failure = nullptr;
            std::rethrow_exception(Thrown);
        }
    }

private:
    std::mutex JobLock;
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Done;
    std::vector<std::thread> Threads;
    uint64_t Generation = 0;
    const std::function<void(int32_t)>* Job = nullptr;
    int32_t JobTasks = 0;
    int32_t Participants = 0;
    int32_t Busy = 0;
    bool bStop = false;
    std::atomic<int32_t> Next{0};
    // The first exception a task of the current job threw.
    std::exception_ptr Failure;

    // Whether this thread is running a job's tasks.
    static thread_local bool bInJob;
    struct FInJob
    {
        FInJob() { bInJob = true; }
        ~FInJob() { bInJob = false; }
    };

    // Takes tasks until none are left; a task that throws ends the handing out of tasks, and its
    // exception waits for the caller.
    void Drain(const std::function<void(int32_t)>& Work, int32_t Tasks)
    {
        try
        {
            for (int32_t Task = Next.fetch_add(1); Task < Tasks; Task = Next.fetch_add(1))
            {
                Work(Task);
            }
        }
        catch (...)
        {
            Next = Tasks;
            std::lock_guard<std::mutex> Guard(Lock);
            if (!Failure)
            {
                Failure = std::current_exception();
            }
        }
    }

    void WorkerLoop(int32_t Index)
    {
        const std::string Name = "RenderWorker " + std::to_string(Index + 1);
        pthread_setname_np(pthread_self(), Name.c_str());
        uint64_t Seen = 0;
        std::unique_lock<std::mutex> Guard(Lock);
        for (;;)
        {
            Wake.wait(Guard, [&] { return bStop || Generation != Seen; });
            if (bStop)
            {
                return;
            }
            Seen = Generation;
            if (Index >= Participants)
            {
                continue;
            }
            const std::function<void(int32_t)>& Work = *Job;
            const int32_t Tasks = JobTasks;
            Guard.unlock();
            {
                FInJob Mark;
                Drain(Work, Tasks);
            }
            Guard.lock();
            if (--Busy == 0)
            {
                Done.notify_one();
            }
        }
    }
};

thread_local bool FWorkerPool::bInJob = false;

FWorkerPool& Pool()
{
    static FWorkerPool Instance;
    return Instance;
}
} // namespace

void SetWorkerCount(int32_t Count)
{
    RequestedWorkers = std::max(0, Count);
}

int32_t GetWorkerCount()
{
    // The processors are counted once: the library reads them from the system each time it is
    // asked, and every parallel step asks.
    static const int32_t Processors = std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
    const int32_t Count = RequestedWorkers;
    return Count > 0 ? Count : Processors;
}

namespace
{
std::mutex PhaseLock;
FPhaseTimes Phases;
} // namespace

void AddPhaseTimes(const FPhaseTimes& Times)
{
    std::lock_guard<std::mutex> Guard(PhaseLock);
    Phases.SetupSeconds += Times.SetupSeconds;
    Phases.TileSeconds += Times.TileSeconds;
    Phases.RectangleSeconds += Times.RectangleSeconds;
    Phases.VisibilityThreadSeconds += Times.VisibilityThreadSeconds;
    Phases.ShadingThreadSeconds += Times.ShadingThreadSeconds;
    Phases.BlendingThreadSeconds += Times.BlendingThreadSeconds;
    Phases.OutputThreadSeconds += Times.OutputThreadSeconds;
    Phases.Captures += Times.Captures;
    Phases.Rectangles += Times.Rectangles;
    Phases.SharedTriangles += Times.SharedTriangles;
    Phases.SharedVisibility += Times.SharedVisibility;
    Phases.SharedShading += Times.SharedShading;
    Phases.ScreenPassTiles += Times.ScreenPassTiles;
    Phases.DrawnWithTheCaptureBefore += Times.DrawnWithTheCaptureBefore;
    Phases.PixelsKept += Times.PixelsKept;
    Phases.MaskedPixels += Times.MaskedPixels;
    Phases.RectanglesWithCaptures += Times.RectanglesWithCaptures;
}

FPhaseTimes TakePhaseTimes()
{
    std::lock_guard<std::mutex> Guard(PhaseLock);
    const FPhaseTimes Taken = Phases;
    Phases = FPhaseTimes();
    return Taken;
}

void ParallelFor(int32_t Tasks, const std::function<void(int32_t)>& Work)
{
    Pool().Run(Tasks, Work);
}
} // namespace Renderer
