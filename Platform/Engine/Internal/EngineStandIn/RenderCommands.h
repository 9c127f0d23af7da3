// The rendering thread's count of commands: which one runs now.
#pragma once

#include "RenderingThread.h"

#include <cstdint>
#include <functional>

namespace RenderCommandStandIn
{
// The number of render commands started so far, the one running included: two commands that
// ran one right after the other have numbers one apart.
uint64_t CurrentCommand();

// Enqueues the command as ENQUEUE_RENDER_COMMAND does, first calling Announce with the number
// CurrentCommand() will give while it runs, before it can run.
void EnqueueNumbered(TUniqueFunction<void(FRHICommandListImmediate&)> Command, const std::function<void(uint64_t Number)>& Announce);
} // namespace RenderCommandStandIn
