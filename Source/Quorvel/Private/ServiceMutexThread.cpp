#include "ServiceMutexThread.h"

#include "Async/Async.h"
#include "Quorvel.h"

FServiceMutexThread::FServiceMutexThread()
{
    RunningMutex = CreateMutexW(nullptr, FALSE, TEXT("Global\\Quorvel#Running"));
    try
    {
        StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Thread = FRunnableThread::Create(this, TEXT("Quorvel Service Check"), 0, TPri_BelowNormal);
        if (!Thread)
        {
            UE_LOG(LogQuorvelSDK, Error, TEXT("Cannot start the thread that watches for the service: its end will go unnoticed"));
        }
    }
    catch (...)
    {
        // The destructor does not run for a constructor that throws.
        if (StopEvent)
        {
            CloseHandle(StopEvent);
        }
        if (RunningMutex)
        {
            CloseHandle(RunningMutex);
        }
        throw;
    }
}

FServiceMutexThread::~FServiceMutexThread()
{
    if (Thread)
    {
        Thread->Kill(true);
        delete Thread;
    }
    if (RunningMutex)
    {
        CloseHandle(RunningMutex);
    }
    if (StopEvent)
    {
        CloseHandle(StopEvent);
    }
}

uint32 FServiceMutexThread::Run()
{
    // The stop event comes first, so a stop wins when both are ready at once.
    const HANDLE Handles[2] = {StopEvent, RunningMutex};
    const DWORD Result = WaitForMultipleObjects(2, Handles, FALSE, INFINITE);
    if (Result == WAIT_OBJECT_0)
    {
        return 0;
    }
    // The plugin never keeps the mutex: it only tells that the service is gone.
    ReleaseMutex(RunningMutex);
    AsyncTask(ENamedThreads::GameThread, [] {
        FQuorvel* Module = FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel"));
        if (Module && Module->IsActive())
        {
            Module->SetActive(false);
        }
    });
    return 0;
}

void FServiceMutexThread::Stop()
{
    SetEvent(StopEvent);
}
