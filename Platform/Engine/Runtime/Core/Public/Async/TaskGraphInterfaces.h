#pragma once

#include "Templates/Function.h"
#include "HAL/Platform.h"

namespace ENamedThreads
{
enum Type : int32
{
    UnusedAnchor = -1,
    RHIThread = 0,
    AudioThread,
    GameThread,
    ActualRenderingThread,
    AnyThread = 0xff,
    AnyBackgroundThreadNormalTask = AnyThread,
    AnyHiPriThreadNormalTask = AnyThread,
};
}

class FTaskGraphInterface
{
public:
    static FTaskGraphInterface& Get();
    // Runs the game-thread tasks queued so far, and any they queue, until none is left.
    void ProcessThreadUntilIdle(ENamedThreads::Type Thread);
    void QueueGameThreadTask(TUniqueFunction<void()> Task);
    int32 NumQueuedGameThreadTasks() const;
};
