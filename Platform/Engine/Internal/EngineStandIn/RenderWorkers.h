// How many threads the stand-in renderer draws with: the rendering thread and its workers.
#pragma once

#include <cstdint>

namespace Renderer
{
// Count threads from the next draw on (the rendering thread counts as one); 0 restores the
// default, one per processor. The pixels are the same whatever the count.
void SetWorkerCount(int32_t Count);
int32_t GetWorkerCount();
} // namespace Renderer
