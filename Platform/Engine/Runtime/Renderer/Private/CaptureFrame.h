// A capture as its phases share it: the triangles set up and binned for its tiles, the visibility
// buffer and the lit colours the tiles make, and what the capture right before left for it to
// reuse.
#pragma once

#include "MaskTexels.h"
#include "PhaseTimes.h"
#include "RendererPrivate.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Renderer
{
struct FSetupJob
{
    int32 Primitive = 0;
    int32 First = 0;
    int32 End = 0;
    // The first Count are the chunk's triangles; the rest is room kept for the next capture.
    std::vector<FScreenTriangle> Triangles;
    size_t Count = 0;
};

// The triangles of some of a capture's primitives, set up in chunks on every thread (each
// chunk's vertices made by its thread, then its triangles), joined in order afterwards.
struct FTriangleSet
{
    std::vector<FSetupJob> TriangleJobs;
    size_t JobCount = 0;
    // In drawing order, pointing into the jobs; with the index of each one's primitive.
    std::vector<const FScreenTriangle*> Triangles;
    std::vector<int32_t> TrianglePrimitive;
    // The tiles each triangle may cover, by index into Triangles.
    std::vector<std::vector<int32_t>> Bins;
    // Each chunk's own bins while they are made on every thread.
    std::vector<std::vector<std::vector<int32_t>>> ChunkBins;
};

// How a capture projects.
struct FProjection
{
    FVector Origin;
    FVector Axes[3];
    float Focal = 1.0f;
    float Aspect = 1.0f;
    FRasterState State;
};

// Everything a capture's tiles share: set up on the rendering thread (and its workers), then
// read by every thread. The opaque set, the visibility it gives, and what they were made from
// are kept for the next capture: one that sees the same opaque scene from the same place right
// after (a camera's layers) shares them.

// What captures drawn one right after another share, kept by the rendering thread: the opaque
// triangles, what each pixel shows of them and its lit colour, and what these were made from.
// The per-pixel arrays hold a tile's pixels together (TilePixels a tile, TileSize a row), so
// that a tile's rows share pages.
struct FCaptureStore
{
    FTriangleSet Opaque;
    // What each pixel shows of the opaque scene (by index into a frame's Triangles) and its 1/w:
    // the visibility buffer.
    std::vector<int32_t> VisibilityBuffer;
    std::vector<float> InvW;
    // The lit colour of what each pixel shows, before anything blends over it.
    std::vector<float> LitR;
    std::vector<float> LitG;
    std::vector<float> LitB;
    // With fog, the lit colours are unfogged and how much fog each pixel takes is here.
    std::vector<float> FogAmount;

    // What the kept opaque set and visibility were made from.
    bool bKept = false;
    uint64_t KeptCommand = 0;
    int32_t KeptWidth = 0;
    int32_t KeptHeight = 0;
    FTransform KeptView;
    float KeptFOV = 0.0f;
    float KeptNear = 0.0f;
    // Whether the store holds the kept capture's visibility buffer and lit colours; whether that
    // capture had no clip plane, so that they could have been taken; whether it drew them there
    // itself rather than taking them from the one before.
    bool bKeptVisibility = false;
    bool bKeptUnclipped = false;
    bool bKeptDrewPixels = false;
    // Whether a capture that takes nothing from the one before draws its pixels here for the
    // next to take, or in each thread's own tile, which stays in its cache: the store's arrays,
    // 24 bytes a pixel, go out to memory and back (about a sixth of a 1920 x 1080 capture's time
    // on this machine). Learnt for each target from its captures before, as a cache learns what
    // to keep: kept while what was kept is taken, or what was not kept would have been; a target
    // not seen yet keeps them. By target, as a camera's layers each have their own and come in
    // the same order every frame, while what follows one capture may be another camera's.
    std::unordered_map<const FTextureResource*, bool> KeepPixels;
    const FTextureResource* KeptTarget = nullptr;
    FSceneLighting KeptLighting;
    bool bKeptLightingShown = false;
    // Whether FogAmount holds the kept capture's fog.
    bool bKeptFog = false;
    std::vector<FScenePrimitive> KeptPrimitives;
    // Which texels of the textures that decide masks reach their thresholds.
    FMaskTexelsCache MaskTexels;
};

// One capture as its tiles draw it: its primitives, its blended triangles and the bins of both
// sets, how it finishes its pixels, and the store it draws into (or takes from, where it shares
// the capture before's visibility buffer or lit colours).
struct FCaptureFrame
{
    FCaptureStore* Store = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t TilesX = 0;
    int32_t TilesY = 0;
    std::vector<FPreparedPrimitive> Prepared;
    FTriangleSet Blending;
    // Both sets, opaque first.
    std::vector<const FScreenTriangle*> Triangles;
    std::vector<int32_t> TrianglePrimitive;
    std::vector<std::vector<int32_t>> Bins;
    FPixelClip Clip;
    bool bSharedVisibility = false;
    bool bSharedShading = false;
    FLinearColor Background;
    // A tile's row of background, graded and packed as half floats; aligned, to be written past the
    // caches.
    alignas(64) uint16 BackgroundHalfs[TileSize * 4];
    bool bFinalColor = false;
};


// ---- Setup and binning ----

// Vertices [First, End) of the primitive in the world, after its material's vertex stage, and
// their normals; the arrays already sized for every vertex.
void TransformVertices(const FScenePrimitive& Primitive, const FBoundMaterial& Bound, int32 First, int32 End, FVector* WorldPositions,
                       FVector* Normals);
// Sets up the triangles of primitives [First, End) of Order, in chunks on every thread.
void SetUpTriangles(FTriangleSet& Set, const std::vector<const FScenePrimitive*>& Order, const std::vector<FPreparedPrimitive>& Prepared, size_t First,
                    size_t End, const FProjection& View);
// Puts each triangle of the set in the bins of the tiles it may cover.
void BinTriangles(FTriangleSet& Set, int32_t Width, int32_t Height, int32_t TilesX, int32_t TilesY);

// ---- Reuse between a camera's layers ----

// What a capture may take from the one right before, from the view and the scene it draws.
struct FReuse
{
    bool bTriangles = false;
    bool bVisibility = false;
    bool bShading = false;
    // Whether it would take the visibility buffer, had the capture before kept it.
    bool bVisibilityIfKept = false;
};
FReuse DecideReuse(const FCaptureStore& Store, uint64_t Command, const FSceneSnapshot& Scene, const std::vector<const FScenePrimitive*>& Order,
                   size_t OpaqueCount, int32_t Width, int32_t Height, const FSceneShading& Shading);
// Whether a capture into Target deciding Reuse should draw its pixels into the store (see
// KeepPixels), after learning from what it takes whether the capture before should have.
bool LearnWhetherToKeepPixels(FCaptureStore& Store, const FReuse& Reuse, const FTextureResource* Target);
// Records what this capture into Target was made from, for the next to decide; bPixelsInStore,
// whether its visibility buffer and lit colours are in the store.
void KeepForNextCapture(FCaptureStore& Store, const FCaptureFrame& Frame, uint64_t Command, const FSceneSnapshot& Scene,
                        const std::vector<const FScenePrimitive*>& Order, size_t OpaqueCount, bool bMadeTriangles, const FSceneShading& Shading,
                        const FTextureResource* Target, bool bPixelsInStore);

// ---- Tiles ----

// Draws tile TileIndex of the capture into Out, its phases' thread time added to Times. Its
// visibility buffer, 1/w, lit colours and fog amounts are the store's, or with bInThreadTile the
// calling thread's own tile of them, which stays in its cache: for a capture whose tile is drawn
// right after, on the same thread, by the capture that takes them, or whose pixels the next
// capture is not expected to take; the store keeps none of it. Each of Copies draws the tile's
// rows into its canvas as they are written.
void DrawTile(FCaptureFrame& Frame, const FSceneShading& Shading, const FGrading& Grading, const FTargetAccess& Out,
              const std::vector<FRowCopy>& Copies, int32_t TileIndex, FPhaseTimes& Times, bool bInThreadTile = false);
} // namespace Renderer
