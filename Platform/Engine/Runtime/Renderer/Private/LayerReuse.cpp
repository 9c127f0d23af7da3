// A camera's second layer is drawn right after its first, from the same place, of the same opaque
// scene at the same size: it takes the first's triangles; where neither has a clip plane, what
// each pixel shows (the visibility buffer); and where it lights the scene the same way, each
// pixel's lit colour (fog is kept apart, so that a layer drawn without fog shares them too).
#include "CaptureFrame.h"

#include "CoreGlobals.h"

namespace Renderer
{
namespace
{
bool SameLighting(const FSceneLighting& A, const FSceneLighting& B)
{
    return A.bHasSun == B.bHasSun && A.SunDirection == B.SunDirection && A.SunColor == B.SunColor && A.Ambient == B.Ambient &&
           A.bHasHeightFog == B.bHasHeightFog && A.FogDensity == B.FogDensity && A.FogHeightFalloff == B.FogHeightFalloff &&
           A.FogHeight == B.FogHeight && A.FogColor == B.FogColor && A.bHasSky == B.bHasSky && A.SkyColor == B.SkyColor;
}

bool SamePrimitive(const FScenePrimitive& A, const FScenePrimitive& B)
{
    const FMaterialRenderProxy& M = A.Material;
    const FMaterialRenderProxy& N = B.Material;
    return A.Mesh == B.Mesh && A.LocalToWorld.Equals(B.LocalToWorld, 0.0f) && M.Description == N.Description &&
           M.TextureResources == N.TextureResources && M.TextureDefaults == N.TextureDefaults && M.Vectors == N.Vectors && M.Scalars == N.Scalars;
}
} // namespace

FReuse DecideReuse(const FCaptureStore& Store, uint64_t Command, const FSceneSnapshot& Scene, const std::vector<const FScenePrimitive*>& Order,
                   size_t OpaqueCount, int32_t Width, int32_t Height, const FSceneShading& Shading)
{
    const FSceneView& View = Scene.View;
    FReuse Reuse;
    // The capture right before, of the same opaque scene from the same place and at the same
    // size, set up these triangles already.
    bool bSameOpaque = Store.bKept && Command == Store.KeptCommand + 1 && Store.KeptWidth == Width && Store.KeptHeight == Height &&
                       Store.KeptView.Equals(View.ViewToWorld, 0.0f) && Store.KeptFOV == View.HorizontalFOV &&
                       Store.KeptNear == GNearClippingPlane && Store.KeptPrimitives.size() == OpaqueCount;
    for (size_t Index = 0; bSameOpaque && Index < OpaqueCount; ++Index)
    {
        bSameOpaque = SamePrimitive(*Order[Index], Store.KeptPrimitives[Index]);
    }
    Reuse.bTriangles = bSameOpaque;
    // With no clip plane in either, it found what every pixel shows too.
    Reuse.bVisibilityIfKept = bSameOpaque && Store.bKeptUnclipped && !View.bClipPlane;
    Reuse.bVisibility = Reuse.bVisibilityIfKept && Store.bKeptVisibility;
    // Lit the same way, the same pixels of the same primitives are the same colours; the fog
    // this capture needs must have been made by the one before.
    Reuse.bShading = Reuse.bVisibility && SameLighting(Store.KeptLighting, Scene.Lighting) && Store.bKeptLightingShown == Shading.bLightingShown &&
                     (Store.bKeptFog || !Shading.bFog);
    return Reuse;
}

bool LearnWhetherToKeepPixels(FCaptureStore& Store, const FReuse& Reuse, const FTextureResource* Target)
{
    if (Store.KeptTarget && Reuse.bVisibilityIfKept)
    {
        // Taken, or it would have been.
        Store.KeepPixels[Store.KeptTarget] = true;
    }
    else if (Store.KeptTarget && Store.bKeptDrewPixels)
    {
        // Drawn into the store for nothing. (Pixels a capture took and left there cost nothing
        // to keep, and say nothing.)
        Store.KeepPixels[Store.KeptTarget] = false;
    }
    // Targets come and go; the few a session draws into are learnt again soon enough.
    if (Store.KeepPixels.size() > 64)
    {
        Store.KeepPixels.clear();
    }
    const auto Learnt = Store.KeepPixels.find(Target);
    return Reuse.bVisibility || Learnt == Store.KeepPixels.end() || Learnt->second;
}

void KeepForNextCapture(FCaptureStore& Store, const FCaptureFrame& Frame, uint64_t Command, const FSceneSnapshot& Scene,
                        const std::vector<const FScenePrimitive*>& Order, size_t OpaqueCount, bool bMadeTriangles, const FSceneShading& Shading,
                        const FTextureResource* Target, bool bPixelsInStore)
{
    if (bMadeTriangles)
    {
        Store.KeptPrimitives.clear();
        for (size_t Index = 0; Index < OpaqueCount; ++Index)
        {
            Store.KeptPrimitives.push_back(*Order[Index]);
        }
    }
    Store.bKept = true;
    Store.KeptCommand = Command;
    Store.KeptWidth = Frame.Width;
    Store.KeptHeight = Frame.Height;
    Store.KeptView = Scene.View.ViewToWorld;
    Store.KeptFOV = Scene.View.HorizontalFOV;
    Store.KeptNear = GNearClippingPlane;
    Store.bKeptUnclipped = !Scene.View.bClipPlane;
    Store.bKeptVisibility = bPixelsInStore && Store.bKeptUnclipped;
    Store.bKeptDrewPixels = bPixelsInStore && !Frame.bSharedVisibility;
    Store.KeptTarget = Target;
    Store.KeptLighting = Scene.Lighting;
    Store.bKeptLightingShown = Shading.bLightingShown;
    // Fog amounts made by this capture, or still those of the one it shared with.
    Store.bKeptFog = Shading.bFog || (Frame.bSharedShading && Store.bKeptFog);
}
} // namespace Renderer
