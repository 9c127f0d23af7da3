#pragma once

#include "RHICommandList.h"
#include "Templates/Function.h"

// The rendering thread runs render commands in the order they were enqueued. Without it (before
// the engine starts it) commands run at once on the calling thread.
void StartRenderingThread();
void StopRenderingThread();
bool IsInRenderingThread();
// Waits until every command enqueued so far has run.
void FlushRenderingCommands();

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
