/*
 * A lazily grown pool of worker threads that runs ParallelFor jobs together with the calling
 * thread, plus the process-wide worker count and phase-time totals. Run publishes one job at a
 * time under Lock: the job pointer, task count, how many workers take part, and a new Generation
 * that wakes them. Every participant, the caller included, pulls task indices from the shared
 * atomic Next until they run out. The caller then waits on Done until Busy, which counts only the
 * helper workers, reaches zero, so Work stays alive for as long as any worker holds it.
 */
#include "RenderWorkers.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
    // Raising bStop under Lock makes every waiting worker return, so each join finishes.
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
        std::lock_guard<std::mutex> OneJob(JobLock);
        // The caller is one of the threads, so it needs at most one helper fewer than tasks; zero
        // or one task gives no helpers.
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
            // Next is reset before Generation changes, so no worker can take a task index left
            // over from the last job.
            Next = 0;
            ++Generation;
        }
        Wake.notify_all();
        Drain(Work, Tasks);
        std::unique_lock<std::mutex> Guard(Lock);
        // Busy falls to zero only once every participant has left Drain, so Job may be cleared
        // afterwards.
        Done.wait(Guard, [this] { return Busy == 0; });
        Job = nullptr;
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

    void Drain(const std::function<void(int32_t)>& Work, int32_t Tasks)
    {
        for (int32_t Task = Next.fetch_add(1); Task < Tasks; Task = Next.fetch_add(1))
        {
            Work(Task);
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
            // Seen makes each worker handle each Generation once, even when it wakes for no
            // reason.
            Wake.wait(Guard, [&] { return bStop || Generation != Seen; });
            if (bStop)
            {
                return;
            }
            Seen = Generation;
            // Workers beyond this job's helper count skip it, because Busy counts only the first
            // Participants.
            if (Index >= Participants)
            {
                continue;
            }
            const std::function<void(int32_t)>& Work = *Job;
            const int32_t Tasks = JobTasks;
            Guard.unlock();
            Drain(Work, Tasks);
            Guard.lock();
            if (--Busy == 0)
            {
                Done.notify_one();
            }
        }
    }
};

FWorkerPool& Pool()
{
    // Made on the first ParallelFor; its destructor joins the workers at exit.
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
    const int32_t Count = RequestedWorkers;
    // A requested count of zero means the hardware thread count, and never less than one thread.
    return Count > 0 ? Count : std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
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
}

FPhaseTimes TakePhaseTimes()
{
    std::lock_guard<std::mutex> Guard(PhaseLock);
    const FPhaseTimes Taken = Phases;
    // The totals start again from zero after each take.
    Phases = FPhaseTimes();
    return Taken;
}

void ParallelFor(int32_t Tasks, const std::function<void(int32_t)>& Work)
{
    Pool().Run(Tasks, Work);
}
} // namespace Renderer
