#pragma once

#include "CoreMinimal.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"

#include "Windows/WindowsHWrapper.h"

// Watches the service's running mutex. The service holds it while it runs; once the watch can
// take it, the service is gone and the plugin is made inactive on the game thread.
class FServiceMutexThread : public FRunnable
{
public:
    FServiceMutexThread();
    // Stops the watch and waits for its thread.
    ~FServiceMutexThread() override;

    uint32 Run() override;
    void Stop() override;

private:
    FRunnableThread* Thread = nullptr;
    HANDLE RunningMutex = nullptr;
    HANDLE StopEvent = nullptr;
};
