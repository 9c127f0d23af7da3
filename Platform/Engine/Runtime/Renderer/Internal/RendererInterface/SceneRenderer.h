// The stand-in renderer's passes: a scene captured into a render target, and a material drawn
// into a rectangle of one. Both run on the rendering thread from what the game thread gathered.
#pragma once

#include "Engine/Scene.h"
#include "Engine/StaticMesh.h"
#include "Materials/MaterialInterface.h"
#include "ShowFlags.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class FTextureResource;

namespace Renderer
{
struct FScenePrimitive
{
    std::shared_ptr<const FStaticMeshRenderData> Mesh;
    FTransform LocalToWorld;
    FMaterialRenderProxy Material;
};

struct FSceneView
{
    FTransform ViewToWorld;
    float HorizontalFOV = 90.0f;
    bool bFinalColor = false;
    FEngineShowFlags ShowFlags;
    bool bClipPlane = false;
    FVector ClipPlaneBase;
    FVector ClipPlaneNormal;
    FPostProcessSettings PostProcess;
    float PostProcessWeight = 0.0f;
};

struct FSceneLighting
{
    bool bHasSun = false;
    FVector SunDirection; // the direction light travels
    FLinearColor SunColor;
    FLinearColor Ambient;
    bool bHasHeightFog = false;
    float FogDensity = 0.0f;
    float FogHeightFalloff = 0.0f;
    float FogHeight = 0.0f;
    FLinearColor FogColor;
    bool bHasSky = false;
    FLinearColor SkyColor;
};

struct FSceneSnapshot
{
    FSceneView View;
    FSceneLighting Lighting;
    std::vector<FScenePrimitive> Primitives;
};

// Renders the snapshot into the target's texture. Rendering thread.
void RenderScene(const FSceneSnapshot& Scene, FTextureResource* Target);

// A capture queued as a render command of its own: made and announced with that command's number
// before the command can run (the rendering queue's EnqueueNumbered), drawn when the command runs
// RunCaptureJob. A capture whose command comes right after another capture's, and which takes
// that one's visibility buffer (a camera's second layer), is drawn with it tile by tile; its own
// command then finds it done.
struct FCaptureJob;
std::shared_ptr<FCaptureJob> MakeCaptureJob(std::shared_ptr<const FSceneSnapshot> Scene, FTextureResource* Target);
void AnnounceCaptureJob(const std::shared_ptr<FCaptureJob>& Job, uint64_t Command);
// Rendering thread, in the command announced.
void RunCaptureJob(FCaptureJob& Job);

// A material drawn over a rectangle (DrawMaterialRect), or a clear, queued as a render command of
// its own and announced as a capture is. Where a capture's command is followed by clears of a
// canvas and rectangles that copy the capture's target into whole rows of that canvas texel for
// pixel (a camera's layers), the capture's tiles draw those rectangles from the rows they write;
// their commands then find them done. Made on any thread; run on the rendering thread, in the
// command announced.
struct FRectangleJob;
std::shared_ptr<FRectangleJob> MakeRectangleJob(std::shared_ptr<const FMaterialRenderProxy> Material, FTextureResource* Target, float X,
                                                float Y, float W, float H, float U, float V, float UW, float VH);
std::shared_ptr<FRectangleJob> MakeClearJob(FTextureResource* Target, std::function<void()> Clear);
void AnnounceRectangleJob(const std::shared_ptr<FRectangleJob>& Job, uint64_t Command);
void RunRectangleJob(FRectangleJob& Job);

// What RenderScene would draw, for another renderer to draw the same. Rendering thread, or any
// thread while the rendering thread waits.
void DescribeScene(const FSceneSnapshot& Scene, struct FCaptureGeometry& Out);

// Draws the material over the rectangle [X, X + W) × [Y, Y + H) of the target, texture
// coordinates from (U, V) to (U + UW, V + VH). Rendering thread.
void DrawMaterialRect(const FMaterialRenderProxy& Material, FTextureResource* Target, float X, float Y, float W, float H, float U,
                      float V, float UW, float VH);
} // namespace Renderer
