// The reference the renderer is measured against: Mesa's llvmpipe, through EGL without a display,
// drawing the triangles a scene capture would draw with the same shading (lit and fogged, the
// demo's materials, graded and tone mapped) into a half-float target with a float depth buffer.
// Each material has a program of its own, as an engine compiles one per material, so no pixel
// pays for another material's shading.
#pragma once

#include "EngineStandIn/CaptureGeometry.h"

#include <memory>
#include <string>
#include <vector>

namespace QuorvelBenchmarks
{
class FLlvmpipeReference
{
public:
    // Threads as llvmpipe counts them (LP_NUM_THREADS): rasteriser threads beside the caller.
    explicit FLlvmpipeReference(int Threads);
    ~FLlvmpipeReference();
    FLlvmpipeReference(const FLlvmpipeReference&) = delete;
    FLlvmpipeReference& operator=(const FLlvmpipeReference&) = delete;

    // Empty when the display and context could be made; else why not.
    const std::string& Error() const { return Failure; }
    // The renderer's name as GL reports it.
    const std::string& RendererName() const { return Name; }

    // Uploads the scene's triangles and textures once.
    void Load(const Renderer::FCaptureGeometry& Scene);
    // Draws the scene into a Width × Height target and waits for it; seconds taken. As the scene
    // is submitted, each fragment that passes the early depth test shaded; or, with
    // bDepthPrePass, depth first (only the video's mask shaded there) and then each visible
    // pixel shaded once, as this renderer shades.
    double Draw(int Width, int Height, bool bDepthPrePass = false);
    // The last draw's pixels, top row first, four floats each.
    std::vector<float> ReadPixels();

private:
    struct FState;
    std::unique_ptr<FState> State;
    std::string Failure;
    std::string Name;
};
} // namespace QuorvelBenchmarks
