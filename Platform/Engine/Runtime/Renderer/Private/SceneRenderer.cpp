// A scene capture: its primitives ordered (opaque and masked first, then what blends, farthest
// first), projected, set up and binned on every thread, then drawn tile by tile on every thread.
#include "CaptureFrame.h"
#include "PixelKernels.h"

#include "CoreGlobals.h"
#include "EngineStandIn/HalfFloats.h"
#include "EngineStandIn/RenderCommands.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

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

struct FCaptureJob
{
    std::shared_ptr<const FSceneSnapshot> Scene;
    FTextureResource* Target = nullptr;
    uint64_t Command = 0;
    // Drawn already, with the capture before.
    bool bDone = false;
};

struct FRectangleJob
{
    // Null for a clear.
    std::shared_ptr<const FMaterialRenderProxy> Material;
    FTextureResource* Target = nullptr;
    float X = 0.0f;
    float Y = 0.0f;
    float W = 0.0f;
    float H = 0.0f;
    float U = 0.0f;
    float V = 0.0f;
    float UW = 0.0f;
    float VH = 0.0f;
    std::function<void()> Clear;
    uint64_t Command = 0;
    // Done already, by a capture before it.
    bool bDone = false;
};

namespace
{
// Captures, and clears and rectangles, announced and not yet run, by the number of the command
// that runs each.
std::mutex JobsLock;
std::map<uint64_t, std::shared_ptr<FCaptureJob>> Jobs;
std::map<uint64_t, std::shared_ptr<FRectangleJob>> RectangleJobs;

// A capture set up for its tiles.
struct FPreparedCapture
{
    const FSceneSnapshot* Scene = nullptr;
    uint64_t Command = 0;
    FCaptureFrame* Frame = nullptr;
    FTargetAccess Out;
    std::vector<const FScenePrimitive*> Order;
    size_t OpaqueCount = 0;
    bool bMadeTriangles = false;
    // Whether its visibility buffer and lit colours are drawn into (or taken from) the store,
    // rather than each thread's own tile.
    bool bPixelsInStore = true;
    const FTextureResource* Target = nullptr;
    std::optional<FSceneShading> Shading;
    std::optional<FGrading> Grading;
    // Rectangles queued after it that its tiles draw from its rows (see FRowCopy).
    std::vector<FRowCopy> Copies;
    FPhaseTimes Times;
    FPhaseClock Clock;
};

std::atomic<bool> NarrowingToMasks{true};
std::atomic<bool> DrawingRectanglesWithCaptures{true};

// What every thread draws into: kept by the rendering thread for the next capture. A second frame
// for a capture drawn tile by tile with the one before.
thread_local FCaptureStore TheStore;
thread_local FCaptureFrame TheFrames[2];

// Its primitives ordered (opaque and masked first, in scene order; then what blends, farthest
// first), projected, set up and binned; what it takes from the capture before decided. False if
// the target cannot be drawn, or, with bOnlySharingVisibility, if it would not take the capture
// before's visibility buffer (then nothing of the store or the frame is touched).
bool Prepare(const FSceneSnapshot& Scene, FTextureResource* Target, uint64_t Command, FCaptureStore& Store, FCaptureFrame& Frame,
             FPreparedCapture& Capture, bool bOnlySharingVisibility = false)
{
    // Its size first: its memory is taken for writing only once it is sure to be drawn now.
    FTargetAccess& Out = Capture.Out;
    if (!Describe(Target, Out))
    {
        return false;
    }
    Capture.Scene = &Scene;
    Capture.Target = Target;
    Capture.Command = Command;
    Capture.Frame = &Frame;
    Capture.Clock = FPhaseClock();
    std::vector<const FScenePrimitive*>& Order = Capture.Order;
    const FSceneView& View = Scene.View;
    const FSceneLighting& Light = Scene.Lighting;
    const int32_t Width = Out.Width;
    const int32_t Height = Out.Height;
    const FVector ViewOrigin = View.ViewToWorld.GetLocation();

    Order.clear();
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
    Capture.OpaqueCount = static_cast<size_t>(std::count_if(Order.begin(), Order.end(), [&](const FScenePrimitive* P) { return !Blends(P); }));
    const size_t OpaqueCount = Capture.OpaqueCount;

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

    Capture.Shading.emplace(FSceneShading{Light, ViewOrigin, View.ShowFlags.Lighting, Light.bHasHeightFog && View.ShowFlags.Fog});
    const FSceneShading& Shading = *Capture.Shading;
    const FReuse Reuse = DecideReuse(Store, Command, Scene, Order, OpaqueCount, Width, Height, Shading);
    if (bOnlySharingVisibility && !Reuse.bVisibility)
    {
        return false;
    }
    // Every pixel of the target is written, whatever it held.
    if (!AccessRows(Target, Out, 0, std::numeric_limits<int32_t>::max(), true))
    {
        return false;
    }
    Capture.bPixelsInStore = LearnWhetherToKeepPixels(Store, Reuse, Target);
    const bool bSameOpaque = Reuse.bTriangles;
    Capture.bMadeTriangles = !bSameOpaque;
    Frame.bSharedVisibility = Reuse.bVisibility;
    Frame.bSharedShading = Reuse.bShading;

    Frame.Store = &Store;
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
    Store.MaskTexels.BeginCapture();
    for (size_t Index = 0; Index < Order.size(); ++Index)
    {
        FPreparedPrimitive& P = Frame.Prepared[Index];
        P.Primitive = Order[Index];
        P.Bound = std::make_unique<FBoundMaterial>(Order[Index]->Material);
        P.bBlends = Blends(Order[Index]);
        const FMaterialDescription& Material = *Order[Index]->Material.Description;
        if (NarrowingToMasks.load(std::memory_order_relaxed) && Material.BlendMode == BLEND_Masked && Material.MaskAlphaTexture >= 0 &&
            static_cast<size_t>(Material.MaskAlphaTexture) < P.Bound->Sources.size())
        {
            P.Mask = Store.MaskTexels.Find(P.Bound->Sources[static_cast<size_t>(Material.MaskAlphaTexture)], Material.MaskAlphaThreshold);
        }
    }
    if (!bSameOpaque)
    {
        SetUpTriangles(Store.Opaque, Order, Frame.Prepared, 0, OpaqueCount, Projection);
        BinTriangles(Store.Opaque, Width, Height, Frame.TilesX, Frame.TilesY);
    }
    SetUpTriangles(Frame.Blending, Order, Frame.Prepared, OpaqueCount, Order.size(), Projection);
    BinTriangles(Frame.Blending, Width, Height, Frame.TilesX, Frame.TilesY);
    // Both sets as one list, opaque first, and each tile's bin the same way.
    Frame.Triangles = Store.Opaque.Triangles;
    Frame.Triangles.insert(Frame.Triangles.end(), Frame.Blending.Triangles.begin(), Frame.Blending.Triangles.end());
    Frame.TrianglePrimitive = Store.Opaque.TrianglePrimitive;
    Frame.TrianglePrimitive.insert(Frame.TrianglePrimitive.end(), Frame.Blending.TrianglePrimitive.begin(), Frame.Blending.TrianglePrimitive.end());
    const int32_t FirstBlending = static_cast<int32_t>(Store.Opaque.Triangles.size());
    const size_t Tiles = static_cast<size_t>(Frame.TilesX) * static_cast<size_t>(Frame.TilesY);
    AtLeast(Frame.Bins, Tiles);
    for (size_t Tile = 0; Tile < Tiles; ++Tile)
    {
        Frame.Bins[Tile] = Store.Opaque.Bins[Tile];
        for (const int32_t Id : Frame.Blending.Bins[Tile])
        {
            Frame.Bins[Tile].push_back(FirstBlending + Id);
        }
    }
    if (!Frame.bSharedVisibility)
    {
        AtLeast(Store.VisibilityBuffer, Tiles * TilePixels);
        AtLeast(Store.InvW, Tiles * TilePixels);
        AtLeast(Store.LitR, Tiles * TilePixels);
        AtLeast(Store.LitG, Tiles * TilePixels);
        AtLeast(Store.LitB, Tiles * TilePixels);
    }
    if (Shading.bFog && !Frame.bSharedShading)
    {
        AtLeast(Store.FogAmount, Tiles * TilePixels);
    }
    FPhaseTimes& Times = Capture.Times;
    Times.Captures = 1;
    Times.SharedTriangles = bSameOpaque ? 1 : 0;
    Times.SharedVisibility = Frame.bSharedVisibility ? 1 : 0;
    Times.SharedShading = Frame.bSharedShading ? 1 : 0;
    Times.SetupSeconds = Capture.Clock.Lap();

    Capture.Grading.emplace(View);
    const FGrading& Grading = *Capture.Grading;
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
    return true;
}

// The capture's tile, its phases' thread time added to Times.
void DrawCaptureTile(FPreparedCapture& Capture, int32_t Tile, FPhaseTimes& Times, bool bInThreadTile = false)
{
    DrawTile(*Capture.Frame, *Capture.Shading, *Capture.Grading, Capture.Out, Capture.Copies, Tile, Times, bInThreadTile);
}

void AddTileTimes(FPhaseTimes& Times, const FPhaseTimes& TileTimes)
{
    Times.VisibilityThreadSeconds += TileTimes.VisibilityThreadSeconds;
    Times.ShadingThreadSeconds += TileTimes.ShadingThreadSeconds;
    Times.BlendingThreadSeconds += TileTimes.BlendingThreadSeconds;
    Times.OutputThreadSeconds += TileTimes.OutputThreadSeconds;
    Times.ScreenPassTiles += TileTimes.ScreenPassTiles;
    Times.MaskedPixels += TileTimes.MaskedPixels;
}

// Every tile of the capture, on every thread; each thread's own times added up once it is done.
void DrawTiles(FPreparedCapture& Capture)
{
    Capture.Times.PixelsKept = Capture.bPixelsInStore && !Capture.Frame->bSharedVisibility ? 1 : 0;
    std::mutex TimesLock;
    ParallelFor(Capture.Frame->TilesX * Capture.Frame->TilesY, [&](int32_t Tile) {
        FPhaseTimes TileTimes;
        DrawCaptureTile(Capture, Tile, TileTimes, /*bInThreadTile=*/!Capture.bPixelsInStore);
        std::lock_guard<std::mutex> Guard(TimesLock);
        AddTileTimes(Capture.Times, TileTimes);
    });
    Capture.Times.TileSeconds += Capture.Clock.Lap();
}

// What the capture was made from, kept for the next to decide what it takes.
void Keep(const FPreparedCapture& Capture, FCaptureStore& Store)
{
    KeepForNextCapture(Store, *Capture.Frame, Capture.Command, *Capture.Scene, Capture.Order, Capture.OpaqueCount, Capture.bMadeTriangles,
                       *Capture.Shading, Capture.Target, Capture.bPixelsInStore);
}

// Its bound textures are not kept past it; its times are added up.
void Finish(FPreparedCapture& Capture)
{
    Capture.Frame->Prepared.clear();
    AddPhaseTimes(Capture.Times);
}

// A capture queued right after the one being drawn, drawn after it on its own.
struct FCaptureAfter
{
    const FSceneSnapshot* Scene = nullptr;
    const FTextureResource* Target = nullptr;
};

std::vector<std::shared_ptr<FRectangleJob>> TakeRowCopies(uint64_t After, std::initializer_list<FPreparedCapture*> Captures,
                                                          const FCaptureAfter* Next = nullptr);

void DrawWithNext(FPreparedCapture& First, const FSceneSnapshot& SecondScene, FTextureResource* SecondTarget, uint64_t FirstCommand);

// The capture queued in the command right after Command, if it is queued already: taken, since it
// would run next anyway; its own command then finds it done.
std::shared_ptr<FCaptureJob> TakeCaptureAfter(uint64_t Command)
{
    std::lock_guard<std::mutex> Guard(JobsLock);
    const auto Found = Jobs.find(Command + 1);
    if (Found == Jobs.end())
    {
        return nullptr;
    }
    Found->second->bDone = true;
    return Found->second;
}

// With bWithNext, the capture queued right after it is drawn with it (DrawWithNext), if it is
// queued by the time this one is set up: looked for only then, so that a game thread still
// queueing it a moment behind the rendering thread is waited for by the setup's work alone.
void RenderCapture(const FSceneSnapshot& Scene, FTextureResource* Target, uint64_t Command, bool bWithNext = false)
{
    FPreparedCapture Capture;
    if (!Prepare(Scene, Target, Command, TheStore, TheFrames[0], Capture))
    {
        if (const std::shared_ptr<FCaptureJob> Next = bWithNext ? TakeCaptureAfter(Command) : nullptr)
        {
            RenderCapture(*Next->Scene, Next->Target, Command + 1);
        }
        return;
    }
    if (const std::shared_ptr<FCaptureJob> Next = bWithNext ? TakeCaptureAfter(Command) : nullptr)
    {
        DrawWithNext(Capture, *Next->Scene, Next->Target, Command);
        return;
    }
    const auto Copied = TakeRowCopies(Command, {&Capture});
    DrawTiles(Capture);
    Keep(Capture, TheStore);
    Finish(Capture);
}

// Whether one of the capture's materials reads the texture.
bool Reads(const FPreparedCapture& Capture, const FTextureResource* Texture)
{
    return std::any_of(Capture.Frame->Prepared.begin(), Capture.Frame->Prepared.end(),
                       [&](const FPreparedPrimitive& P) { return P.Primitive->Material.TextureResources.Contains(Texture); });
}

// Whether one of the scene's materials reads the texture.
bool SceneReads(const FSceneSnapshot& Scene, const FTextureResource* Texture)
{
    return std::any_of(Scene.Primitives.begin(), Scene.Primitives.end(),
                       [&](const FScenePrimitive& Primitive) { return Primitive.Material.TextureResources.Contains(Texture); });
}

// The clears and rectangles queued after command After that only the captures' tiles need to
// draw: each rectangle copies one capture's target into whole rows of a canvas (FindRowCopy), and
// a clear of a canvas comes before any rectangle drawn into it; those done already by a capture
// before are passed over, and so is Next, a capture queued right after After that is drawn later
// on its own. Running them now, before the captures are drawn, is running them in their order:
// no capture (Next included) reads or writes a canvas, Next writes no target they copy, and each
// copy is drawn from the very rows the capture leaves in its target. Taken up to the last such
// rectangle; the clears are done and each canvas's rows taken for writing now, and each capture
// given its copies. The jobs taken are kept alive by the caller until the tiles are drawn.
std::vector<std::shared_ptr<FRectangleJob>> TakeRowCopies(uint64_t After, std::initializer_list<FPreparedCapture*> Captures,
                                                          const FCaptureAfter* Next)
{
    struct FTaken
    {
        std::shared_ptr<FRectangleJob> Job;
        // For a rectangle: the capture it copies, and how.
        FPreparedCapture* Source = nullptr;
        FRowCopy Copy;
    };
    std::vector<FTaken> Taken;
    if (!DrawingRectanglesWithCaptures.load(std::memory_order_relaxed))
    {
        return {};
    }
    // The jobs queued one after the other, gathered under the lock, then looked at without it:
    // looking waits for copies of the textures to finish, and the game thread must not wait for
    // that to queue its commands. Only this thread runs or takes a job, so none of them changes
    // meanwhile.
    std::vector<std::shared_ptr<FRectangleJob>> Queued;
    {
        std::lock_guard<std::mutex> Guard(JobsLock);
        // Next's own command is After + 1.
        for (uint64_t Command = After + 1 + (Next ? 1 : 0);; ++Command)
        {
            const auto Found = RectangleJobs.find(Command);
            if (Found == RectangleJobs.end())
            {
                break;
            }
            if (!Found->second->bDone)
            {
                Queued.push_back(Found->second);
            }
        }
    }
    size_t UpToRectangle = 0;
    for (const std::shared_ptr<FRectangleJob>& Candidate : Queued)
    {
        FTaken Taking;
        Taking.Job = Candidate;
        const FRectangleJob& Job = *Taking.Job;
        const bool bTouchesCapture = std::any_of(Captures.begin(), Captures.end(), [&](const FPreparedCapture* Capture) {
            return Capture->Target == Job.Target || Reads(*Capture, Job.Target);
        }) || (Next && (Next->Target == Job.Target || SceneReads(*Next->Scene, Job.Target)));
        if (bTouchesCapture)
        {
            break;
        }
        if (!Job.Material)
        {
            // A clear after a rectangle drawn into the same canvas would clear the rows that
            // rectangle's copy writes later.
            const bool bDrawnInto =
                std::any_of(Taken.begin(), Taken.end(), [&](const FTaken& Before) { return Before.Source && Before.Job->Target == Job.Target; });
            if (bDrawnInto)
            {
                break;
            }
            Taken.push_back(std::move(Taking));
            continue;
        }
        const TArray<FTextureResource*>& Textures = Job.Material->TextureResources;
        for (FPreparedCapture* Capture : Captures)
        {
            Taking.Source = Textures.Num() > 0 && Textures[0] == Capture->Target ? Capture : Taking.Source;
        }
        // Copied after Next rewrote it, it would not be the capture's rows.
        if (!Taking.Source || (Next && Next->Target == Taking.Source->Target) ||
            !FindRowCopy(*Job.Material, Job.Target, Job.X, Job.Y, Job.W, Job.H, Job.U, Job.V, Job.UW, Job.VH, Taking.Source->Out, Taking.Copy))
        {
            break;
        }
        // Rows another rectangle taken writes too: which is drawn last would matter.
        const bool bOverlaps = std::any_of(Taken.begin(), Taken.end(), [&](const FTaken& Before) {
            return Before.Source && Before.Job->Target == Job.Target && Before.Copy.FirstRow < Taking.Copy.EndRow &&
                   Taking.Copy.FirstRow < Before.Copy.EndRow;
        });
        if (bOverlaps)
        {
            break;
        }
        Taken.push_back(std::move(Taking));
        UpToRectangle = Taken.size();
    }
    Taken.resize(UpToRectangle);
    {
        std::lock_guard<std::mutex> Guard(JobsLock);
        for (FTaken& Each : Taken)
        {
            Each.Job->bDone = true;
        }
    }
    std::vector<std::shared_ptr<FRectangleJob>> Kept;
    for (FTaken& Each : Taken)
    {
        FRectangleJob& Job = *Each.Job;
        Kept.push_back(Each.Job);
        if (!Job.Material)
        {
            Job.Clear();
            continue;
        }
        FTargetAccess Canvas;
        // Where the canvas's memory cannot be had, its own command would draw nothing either.
        if (!AccessRows(Job.Target, Canvas, Each.Copy.FirstRow, Each.Copy.EndRow, true))
        {
            continue;
        }
        Each.Copy.Pixels = Canvas.Pixels + static_cast<size_t>(Each.Copy.FirstRow) * Canvas.RowPitch;
        Each.Copy.RowPitch = Canvas.RowPitch;
        Each.Source->Copies.push_back(Each.Copy);
        Each.Source->Times.RectanglesWithCaptures += 1;
    }
    return Kept;
}

// Two captures whose commands follow one another, the first set up already. Where the second takes
// the first's visibility buffer (a camera's second layer), both are drawn tile by tile: each tile
// of the second right after the same tile of the first, while what it takes is still in the
// cache. Else one after the other, as their commands would.
void DrawWithNext(FPreparedCapture& First, const FSceneSnapshot& SecondScene, FTextureResource* SecondTarget, uint64_t FirstCommand)
{
    const FTextureResource* const FirstTarget = First.Target;
    // The second decides what it takes as it would right after the first, kept in the store;
    // where the pair is not drawn tile by tile, the first is drawn there. Where the first reads
    // what the second writes, the second is not even set up before the first is drawn.
    First.bPixelsInStore = true;
    Keep(First, TheStore);
    FPreparedCapture Second;
    if (FirstTarget == SecondTarget || Reads(First, SecondTarget) ||
        !Prepare(SecondScene, SecondTarget, FirstCommand + 1, TheStore, TheFrames[1], Second, /*bOnlySharingVisibility=*/true))
    {
        // The first draws its copies past the second (a layer with a clip plane); the second, its
        // own after it.
        const FCaptureAfter Next{&SecondScene, SecondTarget};
        const auto Copied = TakeRowCopies(FirstCommand, {&First}, &Next);
        DrawTiles(First);
        Finish(First);
        RenderCapture(SecondScene, SecondTarget, FirstCommand + 1);
        return;
    }
    if (Reads(Second, FirstTarget))
    {
        // The second reads what the first writes: it cannot be drawn between the first's tiles,
        // so one after the other. It set up nothing the first draws with.
        DrawTiles(First);
        Finish(First);
        Second.Clock = FPhaseClock();
        DrawTiles(Second);
        Keep(Second, TheStore);
        Finish(Second);
        return;
    }
    const auto Copied = TakeRowCopies(FirstCommand + 1, {&First, &Second});
    std::mutex TimesLock;
    First.Clock = FPhaseClock();
    ParallelFor(First.Frame->TilesX * First.Frame->TilesY, [&](int32_t Tile) {
        FPhaseTimes FirstTimes;
        FPhaseTimes SecondTimes;
        DrawCaptureTile(First, Tile, FirstTimes, /*bInThreadTile=*/true);
        DrawCaptureTile(Second, Tile, SecondTimes, /*bInThreadTile=*/true);
        std::lock_guard<std::mutex> Guard(TimesLock);
        AddTileTimes(First.Times, FirstTimes);
        AddTileTimes(Second.Times, SecondTimes);
    });
    First.Times.TileSeconds += First.Clock.Lap();
    Second.Times.DrawnWithTheCaptureBefore = 1;
    Keep(Second, TheStore);
    // Their visibility and lit colours stayed in the threads' tiles: the next capture takes the
    // triangles only.
    TheStore.bKeptVisibility = false;
    TheStore.bKeptDrewPixels = false;
    Finish(First);
    Finish(Second);
}

} // namespace

void RenderScene(const FSceneSnapshot& Scene, FTextureResource* Target)
{
    RenderCapture(Scene, Target, RenderCommandStandIn::CurrentCommand());
}

std::shared_ptr<FCaptureJob> MakeCaptureJob(std::shared_ptr<const FSceneSnapshot> Scene, FTextureResource* Target)
{
    auto Job = std::make_shared<FCaptureJob>();
    Job->Scene = std::move(Scene);
    Job->Target = Target;
    return Job;
}

namespace
{
template <typename TJob>
void Announce(std::map<uint64_t, std::shared_ptr<TJob>>& Queued, const std::shared_ptr<TJob>& Job, uint64_t Command)
{
    std::lock_guard<std::mutex> Guard(JobsLock);
    Job->Command = Command;
    Queued[Command] = Job;
}

// Whether the job is still to be done by its own command, which runs now: it is no longer queued
// either way.
template <typename TJob>
bool StillToDo(std::map<uint64_t, std::shared_ptr<TJob>>& Queued, TJob& Job)
{
    std::lock_guard<std::mutex> Guard(JobsLock);
    Queued.erase(Job.Command);
    return !Job.bDone;
}
} // namespace

void AnnounceCaptureJob(const std::shared_ptr<FCaptureJob>& Job, uint64_t Command)
{
    Announce(Jobs, Job, Command);
}

void RunCaptureJob(FCaptureJob& Job)
{
    if (StillToDo(Jobs, Job))
    {
        RenderCapture(*Job.Scene, Job.Target, Job.Command, /*bWithNext=*/true);
    }
}

void SetNarrowingToMasks(bool bNarrow)
{
    NarrowingToMasks.store(bNarrow, std::memory_order_relaxed);
}

std::shared_ptr<FRectangleJob> MakeRectangleJob(std::shared_ptr<const FMaterialRenderProxy> Material, FTextureResource* Target, float X,
                                                float Y, float W, float H, float U, float V, float UW, float VH)
{
    auto Job = std::make_shared<FRectangleJob>();
    Job->Material = std::move(Material);
    Job->Target = Target;
    Job->X = X;
    Job->Y = Y;
    Job->W = W;
    Job->H = H;
    Job->U = U;
    Job->V = V;
    Job->UW = UW;
    Job->VH = VH;
    return Job;
}

std::shared_ptr<FRectangleJob> MakeClearJob(FTextureResource* Target, std::function<void()> Clear)
{
    auto Job = std::make_shared<FRectangleJob>();
    Job->Target = Target;
    Job->Clear = std::move(Clear);
    return Job;
}

void AnnounceRectangleJob(const std::shared_ptr<FRectangleJob>& Job, uint64_t Command)
{
    Announce(RectangleJobs, Job, Command);
}

void RunRectangleJob(FRectangleJob& Job)
{
    if (!StillToDo(RectangleJobs, Job))
    {
        return;
    }
    if (!Job.Material)
    {
        if (Job.Clear)
        {
            Job.Clear();
        }
        return;
    }
    DrawMaterialRect(*Job.Material, Job.Target, Job.X, Job.Y, Job.W, Job.H, Job.U, Job.V, Job.UW, Job.VH);
}

void SetDrawingRectanglesWithCaptures(bool bWithCaptures)
{
    DrawingRectanglesWithCaptures.store(bWithCaptures, std::memory_order_relaxed);
}
} // namespace Renderer
