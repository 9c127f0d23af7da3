// The rendering thread's count of commands: which one runs now.
#pragma once

#include <cstdint>

namespace RenderCommandStandIn
{
// The number of render commands started so far, the one running included: two commands that
// ran one right after the other have numbers one apart.
uint64_t CurrentCommand();
} // namespace RenderCommandStandIn
