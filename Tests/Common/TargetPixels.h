// A render target's pixels as a test reads them back.
#pragma once

#include "CoreMinimal.h"

#include <vector>

class UTextureRenderTarget2D;

namespace QuorvelTest
{
// What a half-float render target holds once the rendering thread and the stand-in GPU have done
// all that was queued: four halves a pixel, row by row from the top.
std::vector<uint16> ReadTargetHalfs(UTextureRenderTarget2D* Target);

// The same, as colours.
std::vector<FLinearColor> ReadTargetColours(UTextureRenderTarget2D* Target);
} // namespace QuorvelTest
