#pragma once

#include "CoreGlobals.h"
#include "RHICommandList.h"
#include "Templates/Function.h"

#include <memory>

// The rendering thread runs render commands in the order they were enqueued. Without it (before
// the engine starts it) commands run at once on the calling thread.
void StartRenderingThread();
void StopRenderingThread();
// Waits until every command enqueued so far has run.
void FlushRenderingCommands();

// A point in the render command queue the game thread can test or wait for.
class RENDERCORE_API FRenderCommandFence
{
public:
    // Marks the queue as it stands now; the fence completes once everything before it has run.
    void BeginFence();
    // True when no fence was begun or everything before it has run.
    bool IsFenceComplete() const;
    void Wait() const;

private:
    struct FState;
    std::shared_ptr<FState> State;
};

namespace RenderCommandStandIn
{
void Enqueue(const TCHAR* Name, TUniqueFunction<void(FRHICommandListImmediate&)> Command);

struct FEnqueuer
{
    const TCHAR* Name;
    template <typename TLambda>
    void operator()(TLambda&& Lambda) const
    {
        Enqueue(Name, TUniqueFunction<void(FRHICommandListImmediate&)>(std::forward<TLambda>(Lambda)));
    }
};
} // namespace RenderCommandStandIn

#define ENQUEUE_RENDER_COMMAND(Type) RenderCommandStandIn::FEnqueuer{TEXT(#Type)}
