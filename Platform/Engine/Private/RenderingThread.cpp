/*
 * Runs render commands on one dedicated thread fed by a mutex-guarded queue, or inline on the
 * caller while that thread is not running. Each enqueue numbers its command under the queue lock,
 * then either pushes it for Loop or runs it at once. Loop pops commands in order, marks itself
 * busy while one runs and notifies waiters after each, which is the progress
 * FlushRenderingCommands waits on. Commands are deferred only between StartRenderingThread and
 * StopRenderingThread, and stopping drains every queued command before the join.
 */
#include "RenderResource.h"
#include "RenderingThread.h"
#include "EngineStandIn/RenderCommands.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace
{
struct FRenderQueue
{
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TUniqueFunction<void(FRHICommandListImmediate&)>> Commands;
    // True from StartRenderingThread until after the join in StopRenderingThread, so enqueues
    // during shutdown are still queued and drained.
    bool bRunning = false;
    bool bStopping = false;
    // Set while a popped command runs outside the lock, so a flush cannot return between the pop
    // and the command's end.
    bool bBusy = false;
    std::thread Thread;
    std::thread::id ThreadId;
};

// Counts commands begun on either path; atomic because it is incremented outside the queue lock.
std::atomic<uint64_t> CommandsStarted{0};
// Commands enqueued so far; they start in the order they were enqueued, so the Nth enqueued is
// the Nth started. Under the queue's lock.
uint64_t CommandsEnqueued = 0;

FRenderQueue& Queue()
{
    // Allocated and never deleted, so the queue stays valid during static destruction.
    static FRenderQueue* Instance = new FRenderQueue;
    return *Instance;
}

void Loop()
{
    FRenderQueue& Q = Queue();
    pthread_setname_np(pthread_self(), "RenderThread");
    std::unique_lock<std::mutex> Guard(Q.Lock);
    for (;;)
    {
        // Once stopping is set, commands still queued keep being run; Loop returns only when the
        // queue is empty.
        Q.Changed.wait(Guard, [&] { return Q.bStopping || !Q.Commands.empty(); });
        if (Q.Commands.empty())
        {
            return;
        }
        auto Command = std::move(Q.Commands.front());
        Q.Commands.pop_front();
        Q.bBusy = true;
        // The lock is released while the command runs, so commands it enqueues, and callers
        // enqueuing or flushing meanwhile, are not blocked.
        Guard.unlock();
        ++CommandsStarted;
        Command(FRHICommandListImmediate::Get());
        Guard.lock();
        Q.bBusy = false;
        // One condition variable serves both Loop and flushers, so every waiter is woken and
        // rechecks its own predicate.
        Q.Changed.notify_all();
    }
}
} // namespace

void StartRenderingThread()
{
    FRenderQueue& Q = Queue();
    std::lock_guard<std::mutex> Guard(Q.Lock);
    if (Q.bRunning)
    {
        return;
    }
    Q.bRunning = true;
    Q.bStopping = false;
    // The lock is held until this function returns, so ThreadId is set before Loop can take the
    // lock.
    Q.Thread = std::thread(Loop);
    Q.ThreadId = Q.Thread.get_id();
}

void StopRenderingThread()
{
    FRenderQueue& Q = Queue();
    {
        std::lock_guard<std::mutex> Guard(Q.Lock);
        if (!Q.bRunning)
        {
            return;
        }
        Q.bStopping = true;
    }
    Q.Changed.notify_all();
    // Joined outside the lock because Loop needs it to drain the rest of the queue.
    Q.Thread.join();
    std::lock_guard<std::mutex> Guard(Q.Lock);
    Q.bRunning = false;
    Q.ThreadId = std::thread::id();
}

bool IsInRenderingThread()
{
    FRenderQueue& Q = Queue();
    // With no thread running, commands run inline on the caller, so the game thread counts as the
    // rendering thread.
    return Q.bRunning ? std::this_thread::get_id() == Q.ThreadId : IsInGameThread();
}

void FlushRenderingCommands()
{
    FRenderQueue& Q = Queue();
    std::unique_lock<std::mutex> Guard(Q.Lock);
    // On the render thread itself waiting could never end, since only Loop empties the queue.
    if (!Q.bRunning || std::this_thread::get_id() == Q.ThreadId)
    {
        return;
    }
    // Commands enqueued during the wait lengthen it; it ends only when the queue is empty and
    // nothing is running.
    Q.Changed.wait(Guard, [&] { return Q.Commands.empty() && !Q.bBusy; });
}

void RenderCommandStandIn::Enqueue(const TCHAR*, TUniqueFunction<void(FRHICommandListImmediate&)> Command)
{
    EnqueueNumbered(std::move(Command), nullptr);
}

void RenderCommandStandIn::EnqueueNumbered(TUniqueFunction<void(FRHICommandListImmediate&)> Command, const std::function<void(uint64_t Number)>& Announce)
{
    FRenderQueue& Q = Queue();
    {
        std::unique_lock<std::mutex> Guard(Q.Lock);
        // Numbering under the lock makes the Nth number the Nth command pushed; Announce runs
        // under this lock and must not enqueue.
        const uint64_t Number = ++CommandsEnqueued;
        if (Announce)
        {
            Announce(Number);
        }
        if (Q.bRunning)
        {
            Q.Commands.push_back(std::move(Command));
            Guard.unlock();
            Q.Changed.notify_all();
            return;
        }
    }
    // Inline path: counted as started, then run on the caller's thread.
    ++CommandsStarted;
    Command(FRHICommandListImmediate::Get());
}

uint64_t RenderCommandStandIn::CurrentCommand()
{
    // A command announced as number N has started once this value is at least N.
    return CommandsStarted;
}

void FRenderResource::InitResource()
{
    if (!bInitialized)
    {
        InitRHI();
        bInitialized = true;
    }
}

void FRenderResource::ReleaseResource()
{
    if (bInitialized)
    {
        ReleaseRHI();
        bInitialized = false;
    }
}

void BeginInitResource(FRenderResource* Resource)
{
    // Captures the raw pointer, so the resource must outlive the command's run.
    ENQUEUE_RENDER_COMMAND(InitCommand)([Resource](FRHICommandListImmediate&) { Resource->InitResource(); });
}

void BeginReleaseResource(FRenderResource* Resource)
{
    ENQUEUE_RENDER_COMMAND(ReleaseCommand)([Resource](FRHICommandListImmediate&) { Resource->ReleaseResource(); });
}

struct FRenderCommandFence::FState
{
    std::mutex Lock;
    std::condition_variable Done;
    bool bDone = false;
};

void FRenderCommandFence::BeginFence()
{
    // Each fence gets new state, so an older fence command only completes its own; the shared
    // pointer keeps that state alive even if the fence is gone.
    auto Fresh = std::make_shared<FState>();
    State = Fresh;
    ENQUEUE_RENDER_COMMAND(FenceCommand)([Fresh](FRHICommandListImmediate&) {
        std::lock_guard<std::mutex> Guard(Fresh->Lock);
        Fresh->bDone = true;
        Fresh->Done.notify_all();
    });
}

bool FRenderCommandFence::IsFenceComplete() const
{
    if (!State)
    {
        // A fence never begun counts as complete.
        return true;
    }
    std::lock_guard<std::mutex> Guard(State->Lock);
    return State->bDone;
}

void FRenderCommandFence::Wait() const
{
    if (!State)
    {
        return;
    }
    std::unique_lock<std::mutex> Guard(State->Lock);
    State->Done.wait(Guard, [this] { return State->bDone; });
}
