#pragma once

#include "Containers/UnrealString.h"
#include "HAL/Runnable.h"

enum EThreadPriority
{
    TPri_Normal,
    TPri_AboveNormal,
    TPri_BelowNormal,
    TPri_Highest,
    TPri_Lowest,
    TPri_SlightlyBelowNormal,
    TPri_TimeCritical,
};

// A system thread running one FRunnable: Init, then Run, then Exit.
class FRunnableThread
{
public:
    static FRunnableThread* Create(FRunnable* Runnable, const TCHAR* ThreadName, uint32 StackSize = 0,
                                   EThreadPriority Priority = TPri_Normal, uint64 AffinityMask = 0);
    virtual ~FRunnableThread();

    // Asks the runnable to stop and, if asked to, waits for the thread to end.
    virtual bool Kill(bool bShouldWait = true);
    virtual void WaitForCompletion();
    uint32 GetThreadID() const { return ThreadID; }
    const FString& GetThreadName() const { return ThreadName; }
    EThreadPriority GetThreadPriority() const { return Priority; }

private:
    FRunnableThread() = default;
    static void* ThreadMain(void* Arg);

    FRunnable* Runnable = nullptr;
    FString ThreadName;
    EThreadPriority Priority = TPri_Normal;
    uint32 ThreadID = 0;
    unsigned long Handle = 0;
    bool bJoined = false;
    void* Started = nullptr;
};

// Registry of the live runnable threads.
class FThreadManager
{
public:
    static FThreadManager& Get();
    // Calls Visitor(ThreadId, Thread) for every thread that has started and not yet ended.
    void ForEachThread(const std::function<void(uint32, FRunnableThread*)>& Visitor);
    void AddThread(uint32 ThreadId, FRunnableThread* Thread);
    void RemoveThread(FRunnableThread* Thread);
};
