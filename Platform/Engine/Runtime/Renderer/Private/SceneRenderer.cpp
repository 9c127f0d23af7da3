// A scene capture: its primitives ordered (opaque and masked first, then what blends, farthest
// first), projected, set up and binned on every thread, then drawn tile by tile on every thread.
#include "CaptureFrame.h"
#include "PixelKernels.h"

#include "CoreGlobals.h"
#include "EngineStandIn/HalfFloats.h"
#include "EngineStandIn/RenderCommands.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace Renderer
{
FGrading::FGrading(const FSceneView& View)
{
    const float W = std::clamp(View.PostProcessWeight, 0.0f, 1.0f);
    const FPostProcessSettings& P = View.PostProcess;
    Exposure = P.bOverride_AutoExposureBias ? std::pow(2.0f, P.AutoExposureBias * W) : 1.0f;
    bSaturation = P.bOverride_ColorSaturation;
    const FVector4& S = P.ColorSaturation;
    Saturation[0] = 1.0f + (S.X * S.W - 1.0f) * W;
    Saturation[1] = 1.0f + (S.Y * S.W - 1.0f) * W;
    Saturation[2] = 1.0f + (S.Z * S.W - 1.0f) * W;
    bGain = P.bOverride_ColorGain;
    const FVector4& G = P.ColorGain;
    Gain[0] = 1.0f + (G.X * G.W - 1.0f) * W;
    Gain[1] = 1.0f + (G.Y * G.W - 1.0f) * W;
    Gain[2] = 1.0f + (G.Z * G.W - 1.0f) * W;
}

void RenderScene(const FSceneSnapshot& Scene, FTextureResource* Target)
{
    // Every pixel of the target is written, whatever it held.
    FTargetAccess Out;
    if (!AccessRows(Target, Out, 0, std::numeric_limits<int32_t>::max(), true))
    {
        return;
    }
    const uint64_t Command = RenderCommandStandIn::CurrentCommand();
    FPhaseClock Clock;
    const FSceneView& View = Scene.View;
    const FSceneLighting& Light = Scene.Lighting;
    const int32_t Width = Out.Width;
    const int32_t Height = Out.Height;
    const FVector ViewOrigin = View.ViewToWorld.GetLocation();

    // Opaque and masked first, in scene order; then what blends, farthest first.
    std::vector<const FScenePrimitive*> Order;
    for (const FScenePrimitive& Primitive : Scene.Primitives)
    {
        const FMaterialDescription* Material = Primitive.Material.Description.get();
        // A blended material that would leave every pixel as it is is not drawn at all.
        const bool bBlended = Material && (Material->BlendMode == BLEND_Translucent || Material->BlendMode == BLEND_Additive ||
                                           Material->BlendMode == BLEND_AlphaHoldout);
        if (Primitive.Mesh && Material &&
            !(bBlended && Material->LeavesPixelsAsTheyAre && Material->LeavesPixelsAsTheyAre(Primitive.Material)))
        {
            Order.push_back(&Primitive);
        }
    }
    auto Blends = [](const FScenePrimitive* P) {
        const EBlendMode Mode = P->Material.Description->BlendMode;
        return Mode == BLEND_Translucent || Mode == BLEND_Additive || Mode == BLEND_AlphaHoldout;
    };
    std::stable_sort(Order.begin(), Order.end(), [&](const FScenePrimitive* A, const FScenePrimitive* B) {
        if (Blends(A) != Blends(B))
        {
            return !Blends(A);
        }
        if (!Blends(A))
        {
            return false;
        }
        return FVector::Dist(A->LocalToWorld.GetLocation(), ViewOrigin) > FVector::Dist(B->LocalToWorld.GetLocation(), ViewOrigin);
    });
    const size_t OpaqueCount = static_cast<size_t>(std::count_if(Order.begin(), Order.end(), [&](const FScenePrimitive* P) { return !Blends(P); }));

    FProjection Projection;
    const FTransform WorldToView = View.ViewToWorld.Inverse();
    Projection.Origin = WorldToView.TransformPosition(FVector(0.0f));
    Projection.Axes[0] = WorldToView.TransformPosition(FVector(1.0f, 0.0f, 0.0f)) - Projection.Origin;
    Projection.Axes[1] = WorldToView.TransformPosition(FVector(0.0f, 1.0f, 0.0f)) - Projection.Origin;
    Projection.Axes[2] = WorldToView.TransformPosition(FVector(0.0f, 0.0f, 1.0f)) - Projection.Origin;
    Projection.Focal = 1.0f / std::tan(View.HorizontalFOV * 0.5f * PI / 180.0f);
    Projection.Aspect = static_cast<float>(Width) / static_cast<float>(Height);
    Projection.State.Width = Width;
    Projection.State.Height = Height;
    Projection.State.NearPlane = GNearClippingPlane;
    // The clip plane is tested pixel by pixel, so that the triangles serve every capture.
    Projection.State.bUserClipPlane = false;
    Projection.State.NumVaryings = NumVaryings;

    // The frame's memory is kept for the next capture on this thread.
    thread_local FCaptureFrame FrameStore;
    FCaptureFrame& Frame = FrameStore;
    const FSceneShading Shading{Light, ViewOrigin, View.ShowFlags.Lighting, Light.bHasHeightFog && View.ShowFlags.Fog};
    const FReuse Reuse = DecideReuse(Frame, Command, Scene, Order, OpaqueCount, Width, Height, Shading);
    const bool bSameOpaque = Reuse.bTriangles;
    Frame.bSharedVisibility = Reuse.bVisibility;
    Frame.bSharedShading = Reuse.bShading;

    Frame.Width = Width;
    Frame.Height = Height;
    Frame.TilesX = (Width + TileSize - 1) / TileSize;
    Frame.TilesY = (Height + TileSize - 1) / TileSize;
    Frame.Background = Light.bHasSky && View.ShowFlags.AtmosphericFog ? FLinearColor(Light.SkyColor.R, Light.SkyColor.G, Light.SkyColor.B, 0.0f)
                                                                      : FLinearColor(0.0f, 0.0f, 0.0f, 0.0f);
    Frame.bFinalColor = View.bFinalColor;
    Frame.Clip.bEnabled = View.bClipPlane;
    Frame.Clip.Normal = View.ClipPlaneNormal;
    Frame.Clip.Distance = View.ClipPlaneBase | View.ClipPlaneNormal;
    Frame.Prepared.clear();
    Frame.Prepared.resize(Order.size());
    for (size_t Index = 0; Index < Order.size(); ++Index)
    {
        FPreparedPrimitive& P = Frame.Prepared[Index];
        P.Primitive = Order[Index];
        P.Bound = std::make_unique<FBoundMaterial>(Order[Index]->Material);
        P.bBlends = Blends(Order[Index]);
    }
    if (!bSameOpaque)
    {
        SetUpTriangles(Frame.Opaque, Order, Frame.Prepared, 0, OpaqueCount, Projection);
        BinTriangles(Frame.Opaque, Width, Height, Frame.TilesX, Frame.TilesY);
    }
    SetUpTriangles(Frame.Blending, Order, Frame.Prepared, OpaqueCount, Order.size(), Projection);
    BinTriangles(Frame.Blending, Width, Height, Frame.TilesX, Frame.TilesY);
    // Both sets as one list, opaque first, and each tile's bin the same way.
    Frame.Triangles = Frame.Opaque.Triangles;
    Frame.Triangles.insert(Frame.Triangles.end(), Frame.Blending.Triangles.begin(), Frame.Blending.Triangles.end());
    Frame.TrianglePrimitive = Frame.Opaque.TrianglePrimitive;
    Frame.TrianglePrimitive.insert(Frame.TrianglePrimitive.end(), Frame.Blending.TrianglePrimitive.begin(), Frame.Blending.TrianglePrimitive.end());
    const int32_t FirstBlending = static_cast<int32_t>(Frame.Opaque.Triangles.size());
    const size_t Tiles = static_cast<size_t>(Frame.TilesX) * static_cast<size_t>(Frame.TilesY);
    AtLeast(Frame.Bins, Tiles);
    for (size_t Tile = 0; Tile < Tiles; ++Tile)
    {
        Frame.Bins[Tile] = Frame.Opaque.Bins[Tile];
        for (const int32_t Id : Frame.Blending.Bins[Tile])
        {
            Frame.Bins[Tile].push_back(FirstBlending + Id);
        }
    }
    if (!Frame.bSharedVisibility)
    {
        AtLeast(Frame.VisibilityBuffer, Tiles * TilePixels);
        AtLeast(Frame.InvW, Tiles * TilePixels);
        AtLeast(Frame.LitR, Tiles * TilePixels);
        AtLeast(Frame.LitG, Tiles * TilePixels);
        AtLeast(Frame.LitB, Tiles * TilePixels);
    }
    if (Shading.bFog && !Frame.bSharedShading)
    {
        AtLeast(Frame.FogAmount, Tiles * TilePixels);
    }
    FPhaseTimes Times;
    Times.Captures = 1;
    Times.SharedTriangles = bSameOpaque ? 1 : 0;
    Times.SharedVisibility = Frame.bSharedVisibility ? 1 : 0;
    Times.SharedShading = Frame.bSharedShading ? 1 : 0;
    Times.SetupSeconds = Clock.Lap();

    const FGrading Grading(View);
    {
        float Channels[4][TileSize];
        std::fill(Channels[0], Channels[0] + TileSize, Frame.Background.R);
        std::fill(Channels[1], Channels[1] + TileSize, Frame.Background.G);
        std::fill(Channels[2], Channels[2] + TileSize, Frame.Background.B);
        std::fill(Channels[3], Channels[3] + TileSize, Frame.Background.A);
        if (Frame.bFinalColor)
        {
            float Graded[3][TileSize];
            Grade(Grading, Channels[0], Channels[1], Channels[2], Graded[0], Graded[1], Graded[2], TileSize);
            std::copy(Graded[0], Graded[0] + TileSize, Channels[0]);
            std::copy(Graded[1], Graded[1] + TileSize, Channels[1]);
            std::copy(Graded[2], Graded[2] + TileSize, Channels[2]);
        }
        uint16 Halfs[4][TileSize];
        for (int32_t C = 0; C < 4; ++C)
        {
            EncodeHalfs(Channels[C], Halfs[C], TileSize);
        }
        for (int32_t I = 0; I < TileSize; ++I)
        {
            for (int32_t C = 0; C < 4; ++C)
            {
                Frame.BackgroundHalfs[I * 4 + C] = Halfs[C][I];
            }
        }
    }
    // Each thread's own times, added up once it is done.
    std::mutex TimesLock;
    ParallelFor(Frame.TilesX * Frame.TilesY, [&](int32_t Tile) {
        FPhaseTimes TileTimes;
        DrawTile(Frame, Shading, Grading, Out, Tile, TileTimes);
        std::lock_guard<std::mutex> Guard(TimesLock);
        Times.VisibilityThreadSeconds += TileTimes.VisibilityThreadSeconds;
        Times.ShadingThreadSeconds += TileTimes.ShadingThreadSeconds;
        Times.BlendingThreadSeconds += TileTimes.BlendingThreadSeconds;
        Times.OutputThreadSeconds += TileTimes.OutputThreadSeconds;
        Times.ScreenPassTiles += TileTimes.ScreenPassTiles;
    });
    // The bound textures are not kept past the capture.
    Frame.Prepared.clear();
    KeepForNextCapture(Frame, Command, Scene, Order, OpaqueCount, !bSameOpaque, Shading);
    Times.TileSeconds = Clock.Lap();
    AddPhaseTimes(Times);
}

} // namespace Renderer
