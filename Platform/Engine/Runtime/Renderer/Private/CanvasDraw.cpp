// A material drawn over a rectangle of a render target, as a canvas draws: in bands of rows
// shared out among the threads.
#include "PixelKernels.h"

#include "EngineStandIn/RenderWorkers.h"
#include "PhaseTimes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Renderer
{
namespace
{
// A rectangle's batch of Count pixels of row PY from First: texture coordinates stepped across it,
// and the screen position.
QUORVEL_PIXEL_LOOPS void RectangleCoordinates(FMaterialBatchInputs& In, int32_t First, int32_t Count, int32_t PY, float U, float RowV, float X,
                                              float StepU, float InvWidth, float InvHeight)
{
    In.Count = Count;
    const float ScreenV = (static_cast<float>(PY) + 0.5f) * InvHeight;
    for (int32_t I = 0; I < Count; ++I)
    {
        In.U[I] = U + (static_cast<float>(First + I) + 0.5f - X) * StepU;
        In.V[I] = RowV;
        In.ScreenU[I] = (static_cast<float>(First + I) + 0.5f) * InvWidth;
        In.ScreenV[I] = ScreenV;
    }
}

// The U coordinates of Count pixels of a row from First, computed as RectangleCoordinates
// computes them: the same for every row.
QUORVEL_PIXEL_LOOPS void RowCoordinates(int32_t First, int32_t Count, float U, float X, float StepU, float* __restrict Us)
{
    for (int32_t I = 0; I < Count; ++I)
    {
        Us[I] = U + (static_cast<float>(First + I) + 0.5f - X) * StepU;
    }
}

// A rectangle's colours: emissive, plus base colour unless unlit; coverage the opacity.
QUORVEL_PIXEL_LOOPS void RectangleColours(const FMaterialBatchOutputs& Out, int32_t Count, bool bUnlit, float* __restrict R, float* __restrict G,
                                          float* __restrict B, float* __restrict A)
{
    for (int32_t I = 0; I < Count; ++I)
    {
        R[I] = bUnlit ? Out.EmissiveR[I] : Out.EmissiveR[I] + Out.BaseR[I];
        G[I] = bUnlit ? Out.EmissiveG[I] : Out.EmissiveG[I] + Out.BaseG[I];
        B[I] = bUnlit ? Out.EmissiveB[I] : Out.EmissiveB[I] + Out.BaseB[I];
        A[I] = std::min(std::max(Out.Opacity[I], 0.0f), 1.0f);
    }
}
} // namespace

namespace
{
// The pixels a rectangle covers (centres inside it) and how its texture coordinates step.
struct FRectanglePixels
{
    int32_t X0 = 0;
    int32_t Y0 = 0;
    int32_t X1 = 0;
    int32_t Y1 = 0;
    float StepU = 0.0f;
    float StepV = 0.0f;
};

bool RectanglePixels(const FTargetAccess& Out, float X, float Y, float W, float H, float UW, float VH, FRectanglePixels& Pixels)
{
    if (W <= 0.0f || H <= 0.0f)
    {
        return false;
    }
    Pixels.X0 = std::max(0, static_cast<int32_t>(std::ceil(X - 0.5f)));
    Pixels.Y0 = std::max(0, static_cast<int32_t>(std::ceil(Y - 0.5f)));
    Pixels.X1 = std::min(Out.Width, static_cast<int32_t>(std::ceil(X + W - 0.5f)));
    Pixels.Y1 = std::min(Out.Height, static_cast<int32_t>(std::ceil(Y + H - 0.5f)));
    // Steps across the rectangle instead of a division per pixel.
    Pixels.StepU = UW / W;
    Pixels.StepV = VH / H;
    return Pixels.X1 > Pixels.X0 && Pixels.Y1 > Pixels.Y0;
}

bool IsDrawable(const FMaterialRenderProxy& Material)
{
    return Material.Description && (Material.Description->Pixel || Material.Description->Batch);
}

// Whether the material's packed rows may replace the rows of a target of this format.
bool WritesPackedRows(const FMaterialDescription& Description, const FBoundMaterial& Bound, DXGI_FORMAT Format)
{
    return Description.PackedRow && Description.BlendMode == BLEND_Opaque && Format == DXGI_FORMAT_R16G16B16A16_FLOAT && !Bound.Textures.empty();
}
} // namespace

bool FindRowCopy(const FMaterialRenderProxy& Material, FTextureResource* Target, float X, float Y, float W, float H, float U, float V, float UW,
                 float VH, const FTargetAccess& Source, FRowCopy& Copy)
{
    FTargetAccess Out;
    FRectanglePixels Rect;
    if (!IsDrawable(Material) || !Describe(Target, Out) || !RectanglePixels(Out, X, Y, W, H, UW, VH, Rect) || Rect.X0 != 0 ||
        Rect.X1 != Out.Width || Source.Format != DXGI_FORMAT_R16G16B16A16_FLOAT || Rect.X1 - Rect.X0 != Source.Width ||
        Rect.Y1 - Rect.Y0 != Source.Height)
    {
        return false;
    }
    const FBoundMaterial Bound(Material);
    if (!WritesPackedRows(*Material.Description, Bound, Out.Format) || Bound.Sources[0].Pixels != Source.Pixels)
    {
        return false;
    }
    // Every row must be the source's row texel for pixel, as the draw itself would find it.
    std::vector<float> RowU(static_cast<size_t>(Rect.X1 - Rect.X0));
    RowCoordinates(Rect.X0, Rect.X1 - Rect.X0, U, X, Rect.StepU, RowU.data());
    if (Bound.Textures[0].AlignedHalfColumn(RowU.data(), Rect.X1 - Rect.X0) != 0)
    {
        return false;
    }
    for (int32_t PY = Rect.Y0; PY < Rect.Y1; ++PY)
    {
        const float RowV = V + (static_cast<float>(PY) + 0.5f - Y) * Rect.StepV;
        const uint8_t* Texels = reinterpret_cast<const uint8_t*>(Bound.Textures[0].AlignedHalfTexelsFrom(0, RowV));
        if (Texels != Source.Pixels + static_cast<size_t>(PY - Rect.Y0) * Source.RowPitch)
        {
            return false;
        }
    }
    Copy.Material = Material.Description.get();
    Copy.Vectors = Material.Vectors.GetData();
    Copy.Scalars = Material.Scalars.GetData();
    Copy.FirstRow = Rect.Y0;
    Copy.EndRow = Rect.Y1;
    return true;
}

void DrawMaterialRect(const FMaterialRenderProxy& Material, FTextureResource* Target, float X, float Y, float W, float H, float U,
                      float V, float UW, float VH)
{
    FTargetAccess Out;
    FRectanglePixels Rect;
    if (!IsDrawable(Material) || !Describe(Target, Out) || !RectanglePixels(Out, X, Y, W, H, UW, VH, Rect))
    {
        return;
    }
    FPhaseClock Clock;
    const FMaterialDescription& Description = *Material.Description;
    const int32_t X0 = Rect.X0;
    const int32_t Y0 = Rect.Y0;
    const int32_t X1 = Rect.X1;
    const int32_t Y1 = Rect.Y1;
    const FBoundMaterial Bound(Material);
    // An opaque draw across whole rows replaces them: what they held is never read.
    const bool bBlends = Description.BlendMode == BLEND_Translucent || Description.BlendMode == BLEND_Additive ||
                         Description.BlendMode == BLEND_AlphaHoldout || Description.BlendMode == BLEND_Masked;
    if (!AccessRows(Target, Out, Y0, Y1, !bBlends && X0 == 0 && X1 == Out.Width))
    {
        return;
    }
    const bool bPackedRows = WritesPackedRows(Description, Bound, Out.Format);
    // Bands of rows shared out among the threads; each pixel is drawn by one of them only.
    constexpr int32_t BandRows = 8;
    const int32_t Bands = (Y1 - Y0 + BandRows - 1) / BandRows;
    const float StepU = Rect.StepU;
    const float StepV = Rect.StepV;
    const float InvWidth = 1.0f / static_cast<float>(Out.Width);
    const float InvHeight = 1.0f / static_cast<float>(Out.Height);
    ParallelFor(Bands, [&](int32_t Band) {
        const int32_t FirstRow = Band * BandRows;
        const int32_t LastRow = std::min(FirstRow + BandRows, Y1 - Y0);
        // Its own batch, apart from the tiles', whose unread inputs are kept at 0.
        thread_local std::unique_ptr<FMaterialBatchInputs> RectInputs = std::make_unique<FMaterialBatchInputs>();
        thread_local std::unique_ptr<FMaterialBatchOutputs> RectOutputs = std::make_unique<FMaterialBatchOutputs>();
        FMaterialBatchInputs* In = RectInputs.get();
        FMaterialBatchOutputs* Outputs = RectOutputs.get();
        In->Textures = Bound.Textures.data();
        In->Vectors = Material.Vectors.GetData();
        In->Scalars = Material.Scalars.GetData();
        std::fill(In->WorldX, In->WorldX + MaterialBatchSize, 0.0f);
        std::fill(In->WorldY, In->WorldY + MaterialBatchSize, 0.0f);
        std::fill(In->WorldZ, In->WorldZ + MaterialBatchSize, 0.0f);
        std::fill(In->NormalX, In->NormalX + MaterialBatchSize, 0.0f);
        std::fill(In->NormalY, In->NormalY + MaterialBatchSize, 0.0f);
        std::fill(In->NormalZ, In->NormalZ + MaterialBatchSize, 1.0f);
        std::fill(In->PixelDepth, In->PixelDepth + MaterialBatchSize, 0.0f);
        std::fill(In->SceneDepth, In->SceneDepth + MaterialBatchSize, 0.0f);
        float R[MaterialBatchSize];
        float G[MaterialBatchSize];
        float B[MaterialBatchSize];
        float A[MaterialBatchSize];
        const bool bUnlit = Description.ShadingModel == MSM_Unlit;
        // The material over packed rows, from the texels found aligned (if any) to Count pixels of
        // row PY from First.
        auto WritePacked = [&](const uint16* Texels, int32_t PY, int32_t First, int32_t Count) {
            if (!Texels)
            {
                return false;
            }
            FMaterialPackedRow Row;
            Row.Texels = Texels;
            Row.Pixels = reinterpret_cast<uint16*>(Out.Pixels + static_cast<size_t>(PY) * Out.RowPitch) + static_cast<size_t>(First) * 4;
            Row.Count = Count;
            Row.Vectors = In->Vectors;
            Row.Scalars = In->Scalars;
            Description.PackedRow(Row);
            return true;
        };
        // Where the texture falls texel for pixel across a whole row, the material works on the
        // packed rows themselves, the whole row at once; each pixel's coordinate is the one its
        // batch below would be given. The columns are the same for every row: found once a band.
        int32_t PackedColumn = -1;
        if (bPackedRows)
        {
            thread_local std::vector<float> RowU;
            AtLeast(RowU, static_cast<size_t>(X1 - X0));
            RowCoordinates(X0, X1 - X0, U, X, StepU, RowU.data());
            PackedColumn = Bound.Textures[0].AlignedHalfColumn(RowU.data(), X1 - X0);
        }
        for (int32_t PY = Y0 + FirstRow; PY < Y0 + LastRow; ++PY)
        {
            const float RowV = V + (static_cast<float>(PY) + 0.5f - Y) * StepV;
            if (PackedColumn >= 0 && WritePacked(Bound.Textures[0].AlignedHalfTexelsFrom(PackedColumn, RowV), PY, X0, X1 - X0))
            {
                continue;
            }
            for (int32_t First = X0; First < X1; First += MaterialBatchSize)
            {
                const int32_t Count = std::min(MaterialBatchSize, X1 - First);
                RectangleCoordinates(*In, First, Count, PY, U, RowV, X, StepU, InvWidth, InvHeight);
                if (bPackedRows)
                {
                    // Part of a row may still fall texel for pixel.
                    if (WritePacked(Bound.Textures[0].AlignedHalfTexels(In->U, In->V, Count), PY, First, Count))
                    {
                        continue;
                    }
                }
                RunMaterial(Description, *In, *Outputs);
                RectangleColours(*Outputs, Count, bUnlit, R, G, B, A);
                switch (Description.BlendMode)
                {
                case BLEND_Translucent:
                case BLEND_Additive:
                case BLEND_AlphaHoldout:
                    for (int32_t I = 0; I < Count; ++I)
                    {
                        const FLinearColor Below = ReadPixel(Out, First + I, PY);
                        if (Description.BlendMode == BLEND_AlphaHoldout)
                        {
                            R[I] = Below.R + (R[I] - Below.R) * A[I];
                            G[I] = Below.G + (G[I] - Below.G) * A[I];
                            B[I] = Below.B + (B[I] - Below.B) * A[I];
                            A[I] = Below.A * (1.0f - A[I]);
                        }
                        else if (Description.BlendMode == BLEND_Translucent)
                        {
                            R[I] = Below.R + (R[I] - Below.R) * A[I];
                            G[I] = Below.G + (G[I] - Below.G) * A[I];
                            B[I] = Below.B + (B[I] - Below.B) * A[I];
                            A[I] = Below.A + (1.0f - Below.A) * A[I];
                        }
                        else
                        {
                            R[I] = Below.R + R[I];
                            G[I] = Below.G + G[I];
                            B[I] = Below.B + B[I];
                            A[I] = Below.A;
                        }
                    }
                    break;
                case BLEND_Masked:
                    for (int32_t I = 0; I < Count; ++I)
                    {
                        if (!(Outputs->OpacityMask[I] < 0.333f))
                        {
                            WritePixel(Out, First + I, PY, FLinearColor(R[I], G[I], B[I], A[I]));
                        }
                    }
                    continue;
                default:
                    // An opaque draw replaces the pixel, its alpha with the material's opacity.
                    break;
                }
                WriteRow(Out, PY, First, Count, R, G, B, A);
            }
        }
    });
    FPhaseTimes Times;
    Times.Rectangles = 1;
    Times.RectangleSeconds = Clock.Lap();
    AddPhaseTimes(Times);
}
} // namespace Renderer
