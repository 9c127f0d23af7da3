#include "EngineStandIn/Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Renderer
{
void FDepthBuffer::Reset(int32_t InWidth, int32_t InHeight)
{
    Width = InWidth;
    Height = InHeight;
    Depth.assign(static_cast<size_t>(InWidth) * static_cast<size_t>(InHeight), std::numeric_limits<float>::infinity());
}

} // namespace Renderer
