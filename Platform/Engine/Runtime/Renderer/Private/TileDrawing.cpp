// A capture's tiles, each drawn by one thread from start to finish in four phases: which
// triangle each pixel shows (the visibility buffer), its shading, what blends over it, and the
// grading and the packing to half floats.
#include "CaptureFrame.h"

#include "Coverage.h"

#include <cstring>
#include <emmintrin.h>

namespace Renderer
{
namespace
{
// Pixels of one masked primitive waiting to go through its material together, from runs of any of
// its triangles. No two are at the same pixel: a run that reaches a waiting pixel has the batch
// decided first, so each pixel's depth test is against everything decided before it.
struct FMaskedBatch
{
    struct FSegment
    {
        const FScreenTriangle* Triangle;
        int32_t Y;
        int32_t X;
        int32_t Count;
        int32_t Offset;
    };
    const FPreparedPrimitive* Primitive = nullptr;
    int32_t Count = 0;
    int32_t Segments = 0;
    FSegment Runs[MaterialBatchSize];
    // Per pixel: where it is in the tile's InvW and VisibilityBuffer, its 1/depth and its triangle.
    int32_t Visible[MaterialBatchSize];
    float InvW[MaterialBatchSize];
    int32_t Triangle[MaterialBatchSize];
    // The waiting pixels of each row of the tile, a bit each.
    uint64_t Waiting[MaterialBatchSize] = {};

    // Whether a pixel of [X0, X1) × [Y0, Y1) (relative to the tile) is waiting.
    bool Reaches(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) const
    {
        if (Count == 0)
        {
            return false;
        }
        const uint64_t Columns = (X1 - X0 >= 64 ? ~uint64_t{0} : ((uint64_t{1} << (X1 - X0)) - 1)) << X0;
        uint64_t Any = 0;
        for (int32_t Y = Y0; Y < Y1; ++Y)
        {
            Any |= Waiting[Y] & Columns;
        }
        return Any != 0;
    }
};

// What a thread needs to draw one tile, kept by each thread for the next.
struct FTileScratch : FVisibilityTile
{
    float R[TilePixels];
    float G[TilePixels];
    float B[TilePixels];
    float A[TilePixels];
    FMaterialBatchInputs In;
    FMaterialBatchOutputs Out;
    FMaskedBatch Masked;
    // The inputs written since they were last cleared to 0; at first, unknown.
    uint32_t WrittenInputs = EMaterialInputs::All;
};

FTileScratch& TileScratch()
{
    thread_local std::unique_ptr<FTileScratch> Scratch = std::make_unique<FTileScratch>();
    return *Scratch;
}

// A thread's own tile of what the store holds for every tile.
struct FThreadTile
{
    float InvW[TilePixels];
    int32_t VisibilityBuffer[TilePixels];
    float LitR[TilePixels];
    float LitG[TilePixels];
    float LitB[TilePixels];
    float FogAmount[TilePixels];
};

FThreadTile& ThreadTile()
{
    thread_local std::unique_ptr<FThreadTile> Tile = std::make_unique<FThreadTile>();
    return *Tile;
}

// The batch's inputs that the material does not read are 0 (the same whatever ran before); each
// is cleared only when something since its last clearing wrote it.
void ClearUnusedInputs(FTileScratch& S, uint32_t Inputs)
{
    FMaterialBatchInputs& In = S.In;
    const uint32_t Stale = S.WrittenInputs & ~Inputs;
    if (Stale & EMaterialInputs::WorldPosition)
    {
        std::fill(In.WorldX, In.WorldX + MaterialBatchSize, 0.0f);
        std::fill(In.WorldY, In.WorldY + MaterialBatchSize, 0.0f);
        std::fill(In.WorldZ, In.WorldZ + MaterialBatchSize, 0.0f);
    }
    if (Stale & EMaterialInputs::WorldNormal)
    {
        std::fill(In.NormalX, In.NormalX + MaterialBatchSize, 0.0f);
        std::fill(In.NormalY, In.NormalY + MaterialBatchSize, 0.0f);
        std::fill(In.NormalZ, In.NormalZ + MaterialBatchSize, 0.0f);
    }
    if (Stale & EMaterialInputs::UV)
    {
        std::fill(In.U, In.U + MaterialBatchSize, 0.0f);
        std::fill(In.V, In.V + MaterialBatchSize, 0.0f);
    }
    S.WrittenInputs = Inputs;
}

// The material inputs of Count pixels of row Y from X0, all covered by the triangle.
void InterpolateRun(const FScreenTriangle& T, int32_t Y, int32_t X0, int32_t Count, int32_t Width, int32_t Height, uint32_t Inputs,
                    FTileScratch& S)
{
    InterpolateOverW(T, Y, X0, Count, 0, Inputs, S.In);
    ClearUnusedInputs(S, Inputs);
    FinishInterpolation(Y, X0, Count, Width, Height, Inputs, S.In);
}

// Where the run of pixels from X that show the same triangle as X ends: four compared at a time.
int32_t RunEnd(const int32_t* Visible, int32_t X, int32_t Width)
{
    const int32_t Shown = Visible[X];
    const __m128i Same = _mm_set1_epi32(Shown);
    int32_t End = X + 1;
    for (; End + 4 <= Width; End += 4)
    {
        const __m128i Four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Visible + End));
        const int32_t Equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(Four, Same)));
        if (Equal != 0xF)
        {
            return End + __builtin_ctz(static_cast<uint32_t>(~Equal));
        }
    }
    while (End < Width && Visible[End] == Shown)
    {
        ++End;
    }
    return End;
}

// The inputs a primitive's material sees, apart from the per-pixel values.
void BindInputs(const FPreparedPrimitive& Prepared, FMaterialBatchInputs& In)
{
    In.Textures = Prepared.Bound->Textures.data();
    In.Vectors = Prepared.Primitive->Material.Vectors.GetData();
    In.Scalars = Prepared.Primitive->Material.Scalars.GetData();
}

// The tile's blended triangles, in drawing order, by index into the frame's Triangles (where
// they follow the opaque ones): its bin of the blending set alone, not the whole bin.
template <typename TVisit>
void ForEachBlendedInTile(const FCaptureFrame& Frame, int32_t TileIndex, const TVisit& Visit)
{
    const int32_t FirstBlending = static_cast<int32_t>(Frame.Triangles.size() - Frame.Blending.Triangles.size());
    for (const int32_t Local : Frame.Blending.Bins[static_cast<size_t>(TileIndex)])
    {
        Visit(FirstBlending + Local);
    }
}

// What the phases of one tile share.
struct FTileContext
{
    FCaptureFrame& Frame;
    const FSceneShading& Shading;
    const FTargetAccess& Out;
    FTileScratch& S;
    int32_t TileIndex;
    FTileRect Tile;
    bool bAnyBlends;
    // The tile's lit colours (and fog amounts, with fog) in the capture's arrays.
    float* LitR;
    float* LitG;
    float* LitB;
    float* FogAmount;
    // Rows where something shows or blends; the others are written as the background row.
    bool RowCovered[TileSize];
    // A blended triangle drawn as a step of the output pass (see FindScreenPass), or -1; and
    // whether anything else blends in the tile, drawn over a copy of the lit colours.
    int32_t ScreenPass = -1;
    bool bOtherBlends = false;
    // What the output phase grades: the lit colours, or the copy that blending drew over.
    const float* ColourR = nullptr;
    const float* ColourG = nullptr;
    const float* ColourB = nullptr;
    size_t ColourStride = 0;
    // Pixels of masked triangles run through their material to decide their masks.
    int64_t MaskedPixels = 0;
    // Rectangles drawn from the capture's rows as they are written.
    const std::vector<FRowCopy>* Copies = nullptr;
};

// Decides the waiting masked pixels: each its primitive's material keeps, the nearest so far.
// The material has run for them, so each pixel it keeps is lit here too, into the tile's lit
// colours: shading then leaves the pixels a masked triangle shows as they are.
void ResolveMaskedBatch(FTileContext& C)
{
    FTileScratch& S = C.S;
    FMaskedBatch& Batch = S.Masked;
    if (Batch.Count == 0)
    {
        return;
    }
    const FTileRect& Tile = C.Tile;
    const FMaterialDescription& Material = *Batch.Primitive->Primitive->Material.Description;
    const uint32_t Inputs = InputsOf(Material, C.Shading);
    FMaterialBatchInputs& In = S.In;
    BindInputs(*Batch.Primitive, In);
    ClearUnusedInputs(S, Inputs);
    for (int32_t Run = 0; Run < Batch.Segments; ++Run)
    {
        const FMaskedBatch::FSegment& R = Batch.Runs[Run];
        InterpolateOverW(*R.Triangle, R.Y, R.X, R.Count, R.Offset, Inputs, In);
        ScreenPositions(R.Y, R.X, R.Count, R.Offset, C.Frame.Width, C.Frame.Height, In);
        Batch.Waiting[R.Y - Tile.Y0] = 0;
    }
    FinishValues(Batch.Count, Inputs, In);
    C.MaskedPixels += Batch.Count;
    FMaterialBatchOutputs& Out = S.Out;
    RunMaterial(Material, In, Out);
    // Tested against what is there again: a run found nearer before pixels it reaches were
    // decided (the batch's own, or its row's) may lie behind them now. The pixels kept move to
    // the front of the batch, with what lighting reads, and only they are lit.
    float* const Lighting[] = {In.WorldX,     In.WorldY,     In.WorldZ,     In.NormalX, In.NormalY, In.NormalZ,
                               Out.EmissiveR, Out.EmissiveG, Out.EmissiveB, Out.BaseR,  Out.BaseG,  Out.BaseB};
    int32_t Kept = 0;
    for (int32_t I = 0; I < Batch.Count; ++I)
    {
        const int32_t Pixel = Batch.Visible[I];
        if (Out.OpacityMask[I] < 0.333f || !(Batch.InvW[I] > S.InvW[Pixel]))
        {
            continue;
        }
        S.InvW[Pixel] = Batch.InvW[I];
        S.VisibilityBuffer[Pixel] = Batch.Triangle[I];
        Batch.Visible[Kept] = Pixel;
        for (float* Values : Lighting)
        {
            Values[Kept] = Values[I];
        }
        ++Kept;
    }
    // The inputs now hold the kept pixels only; they are written afresh for the next batch.
    In.Count = Kept;
    float LitR[MaterialBatchSize];
    float LitG[MaterialBatchSize];
    float LitB[MaterialBatchSize];
    float FogAmount[MaterialBatchSize];
    LightRun(C.Shading, Material, In, Out, LitR, LitG, LitB, C.FogAmount ? FogAmount : nullptr);
    for (int32_t I = 0; I < Kept; ++I)
    {
        const int32_t Pixel = Batch.Visible[I];
        C.LitR[Pixel] = LitR[I];
        C.LitG[Pixel] = LitG[I];
        C.LitB[Pixel] = LitB[I];
        if (C.FogAmount)
        {
            C.FogAmount[Pixel] = FogAmount[I];
        }
    }
    Batch.Count = 0;
    Batch.Segments = 0;
}

// The visibility buffer: which triangle each pixel shows, opaque ones where they are nearest,
// masked ones only where their mask lets them too.
void ResolveVisibility(FTileContext& C)
{
    FCaptureFrame& Frame = C.Frame;
    FTileScratch& S = C.S;
    const FTileRect& Tile = C.Tile;
    const std::vector<int32_t>& Bin = Frame.Bins[static_cast<size_t>(C.TileIndex)];
    // Taken from the capture before when it is the same.
    if (!Frame.bSharedVisibility)
    {
        // The tile's pixels lie together: nothing nearer than 0 (all bits clear), no triangle
        // (-1, all bits set).
        std::memset(S.InvW, 0, TilePixels * sizeof(float));
        std::memset(S.VisibilityBuffer, 0xFF, TilePixels * sizeof(int32_t));
    }
    static const std::vector<int32_t> None;
    for (const int32_t Id : Frame.bSharedVisibility ? None : Bin)
    {
        const FScreenTriangle& T = *Frame.Triangles[static_cast<size_t>(Id)];
        const FPreparedPrimitive& P = Frame.Prepared[static_cast<size_t>(Frame.TrianglePrimitive[static_cast<size_t>(Id)])];
        FTileRect Part;
        if (P.bBlends || !Overlap(T, Tile, Part))
        {
            continue;
        }
        const FMaterialDescription& Material = *P.Primitive->Material.Description;
        // Waiting masked pixels are decided first where an opaque triangle may reach them, or
        // when another primitive's pixels would join them. The primitive's own triangles decide
        // them only where a pixel of theirs is one of them (below): a grid's neighbouring
        // triangles share edges, not pixels.
        const bool bMasked = Material.BlendMode == BLEND_Masked;
        if (bMasked ? S.Masked.Primitive != &P
                    : S.Masked.Reaches(Part.X0 - Tile.X0, Part.Y0 - Tile.Y0, Part.X1 - Tile.X0, Part.Y1 - Tile.Y0))
        {
            ResolveMaskedBatch(C);
        }
        if (!bMasked)
        {
            RasterizeVisibility(T, Id, Tile, Part, Frame.Clip, S);
            continue;
        }
        // The mask decides coverage: pixels nearer than what is there wait, with those of the
        // primitive's other triangles, to go through the material together; then each keeps or
        // drops its pixel.
        FMaskedBatch& Batch = S.Masked;
        Batch.Primitive = &P;
        ForEachVisibleSpan(T, Tile, Part, Frame.Clip, S, [&](int32_t Y, int32_t X, int32_t Count, size_t, size_t Visible, const float* InvW) {
            const uint64_t Run = (Count >= 64 ? ~uint64_t{0} : ((uint64_t{1} << Count) - 1)) << (X - Tile.X0);
            if ((Batch.Waiting[Y - Tile.Y0] & Run) != 0 || Batch.Count + Count > MaterialBatchSize)
            {
                ResolveMaskedBatch(C);
            }
            Batch.Runs[Batch.Segments++] = {&T, Y, X, Count, Batch.Count};
            for (int32_t I = 0; I < Count; ++I)
            {
                Batch.Visible[Batch.Count + I] = static_cast<int32_t>(Visible) + I;
                Batch.InvW[Batch.Count + I] = InvW[I];
                Batch.Triangle[Batch.Count + I] = Id;
            }
            Batch.Count += Count;
            Batch.Waiting[Y - Tile.Y0] |= Run;
        });
    }
    ResolveMaskedBatch(C);
    S.Masked.Primitive = nullptr;
}

// Each row shaded in runs of pixels that show one primitive, into the capture's lit colours (or
// taken as they are there). A row that shows nothing and nothing blends over is the background,
// graded and packed once for the capture.
void ShadeVisible(FTileContext& C)
{
    FCaptureFrame& Frame = C.Frame;
    const FSceneShading& Shading = C.Shading;
    FTileScratch& S = C.S;
    const FTileRect& Tile = C.Tile;
    const int32_t TileWidth = Tile.X1 - Tile.X0;
    FMaterialBatchInputs& In = S.In;
    FMaterialBatchOutputs& Outputs = S.Out;
    const int32_t Width = Frame.Width;
    const int32_t Height = Frame.Height;
    const bool bAnyBlends = C.bAnyBlends;
    float* const LitR = C.LitR;
    float* const LitG = C.LitG;
    float* const LitB = C.LitB;
    float* const FogAmount = C.FogAmount;
    const FTargetAccess& Out = C.Out;
    // The masked pixels were lit as their masks were decided, unless the visibility buffer was
    // taken from the capture before.
    const bool bMaskedLit = !Frame.bSharedVisibility;

    // Each row shaded in runs of pixels that show one primitive, into the capture's lit colours
    // (or taken as they are there). A row that shows nothing and nothing blends over is the
    // background, graded and packed once for the capture.
    const FLinearColor& Background = Frame.Background;
    bool* const RowCovered = C.RowCovered;
    for (int32_t Y = Tile.Y0; Y < Tile.Y1; ++Y)
    {
        const size_t Lit = static_cast<size_t>(Y - Tile.Y0) * S.Stride;
        float* R = LitR + Lit;
        float* G = LitG + Lit;
        float* B = LitB + Lit;
        float* Fogs = FogAmount ? FogAmount + Lit : nullptr;
        float* A = S.A + static_cast<size_t>((Y - Tile.Y0) * TileSize);
        const int32_t* Visible = S.VisibilityBuffer + static_cast<size_t>(Y - Tile.Y0) * S.Stride;
        int32_t Shown = -1;
        for (int32_t I = 0; I < TileWidth; ++I)
        {
            Shown &= Visible[I];
        }
        // All -1 (nothing) leaves -1; any triangle index clears the sign bit.
        RowCovered[Y - Tile.Y0] = Shown >= 0;
        if (Shown >= 0 && Frame.bSharedShading)
        {
            FillBackground(Visible, TileWidth, Background, R, G, B, A, Fogs);
            continue;
        }
        if (Shown < 0 && !bAnyBlends && Out.Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
        {
            // Written out as the capture's packed background row: nothing to shade.
            continue;
        }
        if (Shown < 0)
        {
            std::fill(R, R + TileWidth, Background.R);
            std::fill(G, G + TileWidth, Background.G);
            std::fill(B, B + TileWidth, Background.B);
            std::fill(A, A + TileWidth, Background.A);
            if (Fogs)
            {
                std::fill(Fogs, Fogs + TileWidth, 0.0f);
            }
            continue;
        }
        // Neighbouring pixels of one primitive go through its material together, whichever of
        // its triangles each shows.
        int32_t X = 0;
        while (X < TileWidth)
        {
            const int32_t TriangleIndex = Visible[X];
            if (TriangleIndex < 0)
            {
                int32_t End = X + 1;
                while (End < TileWidth && Visible[End] < 0)
                {
                    ++End;
                }
                std::fill(R + X, R + End, Background.R);
                std::fill(G + X, G + End, Background.G);
                std::fill(B + X, B + End, Background.B);
                std::fill(A + X, A + End, Background.A);
                if (Fogs)
                {
                    std::fill(Fogs + X, Fogs + End, 0.0f);
                }
                X = End;
                continue;
            }
            const int32_t Primitive = Frame.TrianglePrimitive[static_cast<size_t>(TriangleIndex)];
            const FPreparedPrimitive& P = Frame.Prepared[static_cast<size_t>(Primitive)];
            const FMaterialDescription& Material = *P.Primitive->Material.Description;
            const uint32_t Inputs = InputsOf(Material, Shading);
            const int32_t First = X;
            if (bMaskedLit && Material.BlendMode == BLEND_Masked)
            {
                // Lit when its mask kept it.
                while (X < TileWidth && Visible[X] >= 0 && Frame.TrianglePrimitive[static_cast<size_t>(Visible[X])] == Primitive)
                {
                    ++X;
                }
                std::fill(A + First, A + X, 1.0f);
                continue;
            }
            while (X < TileWidth && Visible[X] >= 0 && Frame.TrianglePrimitive[static_cast<size_t>(Visible[X])] == Primitive)
            {
                const int32_t Shown = Visible[X];
                const int32_t End = RunEnd(Visible, X, TileWidth);
                InterpolateOverW(*Frame.Triangles[static_cast<size_t>(Shown)], Y, Tile.X0 + X, End - X, X - First, Inputs, In);
                X = End;
            }
            BindInputs(P, In);
            ClearUnusedInputs(S, Inputs);
            FinishInterpolation(Y, Tile.X0 + First, X - First, Width, Height, Inputs, In);
            RunMaterial(Material, In, Outputs);
            LightRun(Shading, Material, In, Outputs, R + First, G + First, B + First, Fogs ? Fogs + First : nullptr);
            std::fill(A + First, A + X, 1.0f);
        }
    }
}

// What blends, over what is behind it, tested against the depth of the opaque scene and writing
// none, in drawing order (farthest first): over a copy, so that the lit colours stay as they were
// shaded for the capture after.
void BlendTranslucency(FTileContext& C)
{
    FCaptureFrame& Frame = C.Frame;
    const FSceneShading& Shading = C.Shading;
    FTileScratch& S = C.S;
    const FTileRect& Tile = C.Tile;
    const int32_t TileWidth = Tile.X1 - Tile.X0;
    FMaterialBatchInputs& In = S.In;
    FMaterialBatchOutputs& Outputs = S.Out;
    const int32_t Width = Frame.Width;
    const int32_t Height = Frame.Height;
    float* const LitR = C.LitR;
    float* const LitG = C.LitG;
    float* const LitB = C.LitB;
    float* const FogAmount = C.FogAmount;

    // What blends, over what is behind it, tested against the depth of the opaque scene and
    // writing none, in drawing order (farthest first): over a copy, so that the lit colours stay
    // as they were shaded for the capture after.
    bool* const RowCovered = C.RowCovered;
    C.ColourR = LitR;
    C.ColourG = LitG;
    C.ColourB = LitB;
    C.ColourStride = S.Stride;
    if (C.bOtherBlends)
    {
        for (int32_t Y = 0; Y < Tile.Y1 - Tile.Y0; ++Y)
        {
            const size_t Row = static_cast<size_t>(Y * TileSize);
            const size_t Lit = static_cast<size_t>(Y) * S.Stride;
            if (FogAmount)
            {
                FogRow(Shading.Light.FogColor, LitR + Lit, LitG + Lit, LitB + Lit, FogAmount + Lit, TileWidth, S.R + Row, S.G + Row, S.B + Row);
                continue;
            }
            std::copy(LitR + Lit, LitR + Lit + TileWidth, S.R + Row);
            std::copy(LitG + Lit, LitG + Lit + TileWidth, S.G + Row);
            std::copy(LitB + Lit, LitB + Lit + TileWidth, S.B + Row);
        }
        C.ColourR = S.R;
        C.ColourG = S.G;
        C.ColourB = S.B;
        C.ColourStride = TileSize;
        float SR[MaterialBatchSize];
        float SG[MaterialBatchSize];
        float SB[MaterialBatchSize];
        ForEachBlendedInTile(Frame, C.TileIndex, [&](int32_t Id) {
            const FScreenTriangle& T = *Frame.Triangles[static_cast<size_t>(Id)];
            const FPreparedPrimitive& P = Frame.Prepared[static_cast<size_t>(Frame.TrianglePrimitive[static_cast<size_t>(Id)])];
            FTileRect Part;
            if (Id == C.ScreenPass || !Overlap(T, Tile, Part))
            {
                return;
            }
            const FMaterialDescription& Material = *P.Primitive->Material.Description;
            BindInputs(P, In);
            ForEachVisibleSpan(T, Tile, Part, Frame.Clip, S, [&](int32_t Y, int32_t X, int32_t Count, size_t Offset, size_t Visible, const float*) {
                RowCovered[Y - Tile.Y0] = true;
                InterpolateRun(T, Y, X, Count, Width, Height, InputsOf(Material, Shading), S);
                SceneDepthBehind(S.InvW + Visible, Count, In.SceneDepth);
                RunMaterial(Material, In, Outputs);
                if (Material.ShadingModel == MSM_Unlit && !Shading.bFog)
                {
                    // Its colour is its emissive output as it is.
                    BlendRun(Material.BlendMode, Outputs.Opacity, Outputs.EmissiveR, Outputs.EmissiveG, Outputs.EmissiveB, Count, S.R + Offset,
                             S.G + Offset, S.B + Offset, S.A + Offset);
                    return;
                }
                LightRun(Shading, Material, In, Outputs, SR, SG, SB);
                BlendRun(Material.BlendMode, Outputs.Opacity, SR, SG, SB, Count, S.R + Offset, S.G + Offset, S.B + Offset, S.A + Offset);
            });
        });
    }
}

// The row's packed pixels, as the capture's target takes them, drawn by each rectangle that copies
// them into a canvas.
void CopyRow(const FTileContext& C, int32_t Y, const uint16* Packed)
{
    const int32_t Count = C.Tile.X1 - C.Tile.X0;
    for (const FRowCopy& Copy : *C.Copies)
    {
        alignas(64) uint16 Drawn[TileSize * 4];
        FMaterialPackedRow Row;
        Row.Texels = Packed;
        Row.Pixels = Drawn;
        Row.Count = Count;
        Row.Vectors = Copy.Vectors;
        Row.Scalars = Copy.Scalars;
        Copy.Material->PackedRow(Row);
        WritePastCaches(Copy.Pixels + static_cast<size_t>(Y) * Copy.RowPitch + static_cast<size_t>(C.Tile.X0) * 8, Drawn,
                        static_cast<size_t>(Count) * 8);
    }
}

// The fog where blending did not add it already, the view's grading, and the packing.
void WriteOutput(FTileContext& C, const FGrading& Grading)
{
    FCaptureFrame& Frame = C.Frame;
    const FSceneShading& Shading = C.Shading;
    FTileScratch& S = C.S;
    const FTileRect& Tile = C.Tile;
    const int32_t TileWidth = Tile.X1 - Tile.X0;
    float* const FogAmount = C.FogAmount;
    const FTargetAccess& Out = C.Out;

    float Fogged[3][TileSize];
    float Graded[3][TileSize];
    const FScreenTriangle* Pass = C.ScreenPass >= 0 ? Frame.Triangles[static_cast<size_t>(C.ScreenPass)] : nullptr;
    const FMaterialDescription* PassMaterial = nullptr;
    if (Pass)
    {
        const FPreparedPrimitive& P = Frame.Prepared[static_cast<size_t>(Frame.TrianglePrimitive[static_cast<size_t>(C.ScreenPass)])];
        PassMaterial = P.Primitive->Material.Description.get();
        BindInputs(P, S.In);
    }
    for (int32_t Y = Tile.Y0; Y < Tile.Y1; ++Y)
    {
        const size_t Row = static_cast<size_t>((Y - Tile.Y0) * TileSize);
        if (!C.RowCovered[Y - Tile.Y0] && Out.Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
        {
            WritePastCaches(Out.Pixels + static_cast<size_t>(Y) * Out.RowPitch + static_cast<size_t>(Tile.X0) * 8, Frame.BackgroundHalfs,
                            static_cast<size_t>(TileWidth) * 8);
            CopyRow(C, Y, Frame.BackgroundHalfs);
            continue;
        }
        const size_t Colour = static_cast<size_t>(Y - Tile.Y0) * C.ColourStride;
        const float* R = C.ColourR + Colour;
        const float* G = C.ColourG + Colour;
        const float* B = C.ColourB + Colour;
        if (FogAmount && !C.bOtherBlends)
        {
            FogRow(Shading.Light.FogColor, R, G, B, FogAmount + Colour, TileWidth, Fogged[0], Fogged[1], Fogged[2]);
            R = Fogged[0];
            G = Fogged[1];
            B = Fogged[2];
        }
        if (Pass)
        {
            // The screen pass over the row, as blending would draw it: into scratch, never into
            // the lit colours kept for the capture after.
            if (R != Fogged[0] && R != S.R + Row)
            {
                std::copy(R, R + TileWidth, Fogged[0]);
                std::copy(G, G + TileWidth, Fogged[1]);
                std::copy(B, B + TileWidth, Fogged[2]);
            }
            float* WR = R == S.R + Row ? S.R + Row : Fogged[0];
            float* WG = R == S.R + Row ? S.G + Row : Fogged[1];
            float* WB = R == S.R + Row ? S.B + Row : Fogged[2];
            InterpolateRun(*Pass, Y, Tile.X0, TileWidth, Frame.Width, Frame.Height, InputsOf(*PassMaterial, Shading), S);
            SceneDepthBehind(S.InvW + static_cast<size_t>(Y - Tile.Y0) * S.Stride, TileWidth, S.In.SceneDepth);
            RunMaterial(*PassMaterial, S.In, S.Out);
            if (PassMaterial->ShadingModel == MSM_Unlit && !Shading.bFog)
            {
                BlendRun(PassMaterial->BlendMode, S.Out.Opacity, S.Out.EmissiveR, S.Out.EmissiveG, S.Out.EmissiveB, TileWidth, WR, WG, WB, S.A + Row);
            }
            else
            {
                float SR[MaterialBatchSize];
                float SG[MaterialBatchSize];
                float SB[MaterialBatchSize];
                LightRun(Shading, *PassMaterial, S.In, S.Out, SR, SG, SB);
                BlendRun(PassMaterial->BlendMode, S.Out.Opacity, SR, SG, SB, TileWidth, WR, WG, WB, S.A + Row);
            }
            R = WR;
            G = WG;
            B = WB;
        }
        if (Frame.bFinalColor)
        {
            Grade(Grading, R, G, B, Graded[0], Graded[1], Graded[2], TileWidth);
            R = Graded[0];
            G = Graded[1];
            B = Graded[2];
        }
        if (C.Copies->empty())
        {
            WriteRow(Out, Y, Tile.X0, TileWidth, R, G, B, S.A + Row, true);
            continue;
        }
        // Packed once, in the cache, for the target and for each copy.
        alignas(64) uint16 Packed[TileSize * 4];
        FTargetAccess PackedRow = Out;
        PackedRow.Pixels = reinterpret_cast<uint8_t*>(Packed);
        PackedRow.RowPitch = sizeof Packed;
        PackedRow.Width = TileWidth;
        PackedRow.Height = 1;
        WriteRow(PackedRow, 0, 0, TileWidth, R, G, B, S.A + Row);
        WritePastCaches(Out.Pixels + static_cast<size_t>(Y) * Out.RowPitch + static_cast<size_t>(Tile.X0) * 8, Packed,
                        static_cast<size_t>(TileWidth) * 8);
        CopyRow(C, Y, Packed);
    }
}

// A screen pass: the last triangle that blends in the tile, when it covers the whole tile nearer
// than everything opaque there, without a clip plane, and its material reads only the screen
// position and the depths (a full-screen effect, such as a depth cutoff just beyond the
// near plane). Blending would draw it over every pixel of the tile in whole rows; the output
// pass draws it row by row the same way, without the copy of the lit colours or any coverage.
void FindScreenPass(FTileContext& C)
{
    const FCaptureFrame& Frame = C.Frame;
    const FTileRect& Tile = C.Tile;
    int32_t Last = -1;
    int32_t Blends = 0;
    ForEachBlendedInTile(Frame, C.TileIndex, [&](int32_t Id) {
        const FScreenTriangle& T = *Frame.Triangles[static_cast<size_t>(Id)];
        FTileRect Part;
        if (Overlap(T, Tile, Part) && !EdgesOver(T, Part).bNone)
        {
            Last = Id;
            ++Blends;
        }
    });
    C.bOtherBlends = Blends > 0;
    if (Last < 0 || Frame.Clip.bEnabled)
    {
        return;
    }
    const FScreenTriangle& T = *Frame.Triangles[static_cast<size_t>(Last)];
    const FMaterialDescription& Material = *Frame.Prepared[static_cast<size_t>(Frame.TrianglePrimitive[static_cast<size_t>(Last)])].Primitive->Material.Description;
    if (Material.Inputs != 0 || !EdgesOver(T, Tile).bAll)
    {
        return;
    }
    // Nearer than everything behind it with room to spare: 1/w is linear, least at a corner, and
    // a row steps it in single precision.
    const float Least = std::min({InvWAt(T, Tile.X0, Tile.Y0), InvWAt(T, Tile.X1 - 1, Tile.Y0), InvWAt(T, Tile.X0, Tile.Y1 - 1),
                                  InvWAt(T, Tile.X1 - 1, Tile.Y1 - 1)});
    // The greatest 1/w behind it, taken over the bits: 1/w is never negative, and such floats
    // order as their bits do, so the loop runs in vector registers (a float maximum does not, for
    // want of knowing there is no NaN; a NaN here is the greatest and takes no screen pass).
    int32_t MostBits = 0;
    for (int32_t Y = 0; Y < Tile.Y1 - Tile.Y0; ++Y)
    {
        const float* Row = C.S.InvW + static_cast<size_t>(Y) * C.S.Stride;
        for (int32_t X = 0; X < Tile.X1 - Tile.X0; ++X)
        {
            int32_t Bits;
            std::memcpy(&Bits, Row + X, sizeof Bits);
            MostBits = std::max(MostBits, Bits);
        }
    }
    float Most;
    std::memcpy(&Most, &MostBits, sizeof Most);
    if (!(Least > Most * 1.001f + 1e-12f))
    {
        return;
    }
    C.ScreenPass = Last;
    C.bOtherBlends = Blends > 1;
    std::fill(C.RowCovered, C.RowCovered + TileSize, true);
}
} // namespace

void DrawTile(FCaptureFrame& Frame, const FSceneShading& Shading, const FGrading& Grading, const FTargetAccess& Out,
              const std::vector<FRowCopy>& Copies, int32_t TileIndex, FPhaseTimes& Times, bool bInThreadTile)
{
    FPhaseClock Clock;
    const int32_t TX = TileIndex % Frame.TilesX;
    const int32_t TY = TileIndex / Frame.TilesX;
    // The store's tile holds the pixels for the capture after; it is not in the cache any more (it
    // holds every tile). Drawn in the thread's own tile instead, the values are never fetched from
    // memory nor written back to it.
    FThreadTile* Own = bInThreadTile ? &ThreadTile() : nullptr;
    FCaptureStore& Store = *Frame.Store;
    const size_t Corner = static_cast<size_t>(TileIndex) * TilePixels;
    FTileContext C{Frame,
                   Shading,
                   Out,
                   TileScratch(),
                   TileIndex,
                   FTileRect{TX * TileSize, TY * TileSize, std::min((TX + 1) * TileSize, Frame.Width), std::min((TY + 1) * TileSize, Frame.Height)},
                   !Frame.Blending.Bins[static_cast<size_t>(TileIndex)].empty(),
                   Own ? Own->LitR : Store.LitR.data() + Corner,
                   Own ? Own->LitG : Store.LitG.data() + Corner,
                   Own ? Own->LitB : Store.LitB.data() + Corner,
                   !Shading.bFog ? nullptr : Own ? Own->FogAmount : Store.FogAmount.data() + Corner,
                   {}};
    C.S.InvW = Own ? Own->InvW : Store.InvW.data() + Corner;
    C.S.VisibilityBuffer = Own ? Own->VisibilityBuffer : Store.VisibilityBuffer.data() + Corner;
    C.S.Stride = TileSize;
    C.Copies = &Copies;
    ResolveVisibility(C);
    Times.VisibilityThreadSeconds += Clock.Lap();
    Times.MaskedPixels += C.MaskedPixels;
    ShadeVisible(C);
    Times.ShadingThreadSeconds += Clock.Lap();
    FindScreenPass(C);
    Times.ScreenPassTiles += C.ScreenPass >= 0;
    BlendTranslucency(C);
    Times.BlendingThreadSeconds += Clock.Lap();
    WriteOutput(C, Grading);
    // The tile's streamed rows reach memory before anyone learns the tile is done.
    _mm_sfence();
    Times.OutputThreadSeconds += Clock.Lap();
}
} // namespace Renderer
