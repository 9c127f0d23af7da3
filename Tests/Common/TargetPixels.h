// A render target's pixels as a test reads them back.
#pragma once

#include "CoreMinimal.h"

#include <vector>

class UTextureRenderTarget2D;
class USceneCaptureComponent2D;
class UWorld;

namespace QuorvelTest
{
// What a half-float render target holds once the rendering thread and the stand-in GPU have done
// all that was queued: four halves a pixel, row by row from the top.
std::vector<uint16> ReadTargetHalfs(UTextureRenderTarget2D* Target);

// The same, as colours.
std::vector<FLinearColor> ReadTargetColours(UTextureRenderTarget2D* Target);

// A half-float render target, kept from the collector until the test takes it off the root.
UTextureRenderTarget2D* MakeHalfTarget(int32 Width, int32 Height);

// A scene capture on an actor of its own, at the world's origin looking along +X with a 90° field
// of view, drawing the scene's colour into Target when asked.
USceneCaptureComponent2D* SpawnSceneCapture(UWorld* World, UTextureRenderTarget2D* Target);
} // namespace QuorvelTest
