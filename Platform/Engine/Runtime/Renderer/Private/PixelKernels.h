// The renderer's pixel loops: runs of up to MaterialBatchSize pixels, one array per value, in
// loops the compiler turns into vector instructions. A material's program over a batch, the
// values interpolated over a run of a triangle, lighting and fog, blending, and the view's
// grading. Each file that includes this has its own copies, chosen for the processor.
#pragma once

#include "RendererPrivate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The pixel loops are built twice, for SSE2 and for AVX2, and the processor picks; without FMA in
// either, so both give the same results. Only for functions local to a file (here, in an unnamed
// namespace): the chooser of an exported one may be called before the library is relocated, and
// fails. Clang (the fuzzing build) gives the chooser of such a function one name in every file
// that has it, so the library would define it twice: there the loops are built once.
#if defined(__clang__)
#define QUORVEL_PIXEL_LOOPS
#else
#define QUORVEL_PIXEL_LOOPS __attribute__((target_clones("avx2", "default")))
#endif

// A file takes only the kernels it needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

namespace Renderer
{
namespace
{
// The passes below work on runs of up to MaterialBatchSize pixels, one array per value, in loops
// the compiler turns into vector instructions.

// All ones where Condition holds: a selection without a branch, which the compiler vectorises.
inline int32_t MaskOf(bool Condition)
{
    return -static_cast<int32_t>(Condition);
}

// e^X to within a few parts in a million, in plain arithmetic that vectorises (2^(X·log2 e): an
// integer power of two times a polynomial for the fraction).
inline float ExpApprox(float X)
{
    X = std::min(std::max(X, -87.0f), 88.0f);
    // The nearest whole power, so that the fraction lies in [-0.5, 0.5].
    const float T = X * 1.44269504f + 0.5f;
    const int32_t Truncated = static_cast<int32_t>(T);
    const int32_t Whole = Truncated + MaskOf(T < static_cast<float>(Truncated));
    const float F = T - 0.5f - static_cast<float>(Whole);
    const float P =
        1.0f + F * (0.693147182f + F * (0.240226507f + F * (0.0555041087f + F * (0.00961812911f + F * (0.00133335581f + F * 0.000154035304f)))));
    const int32_t ScaleBits = (Whole + 127) << 23;
    float Scale;
    std::memcpy(&Scale, &ScaleBits, sizeof Scale);
    return P * Scale;
}



// Runs the material's program over the batch, the outputs first set to their defaults.
QUORVEL_PIXEL_LOOPS void RunMaterial(const FMaterialDescription& Material, const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out)
{
    const int32_t Count = In.Count;
    std::fill(Out.BaseR, Out.BaseR + Count, 0.0f);
    std::fill(Out.BaseG, Out.BaseG + Count, 0.0f);
    std::fill(Out.BaseB, Out.BaseB + Count, 0.0f);
    std::fill(Out.EmissiveR, Out.EmissiveR + Count, 0.0f);
    std::fill(Out.EmissiveG, Out.EmissiveG + Count, 0.0f);
    std::fill(Out.EmissiveB, Out.EmissiveB + Count, 0.0f);
    std::fill(Out.Opacity, Out.Opacity + Count, 1.0f);
    std::fill(Out.OpacityMask, Out.OpacityMask + Count, 1.0f);
    if (Material.Batch)
    {
        Material.Batch(In, Out);
        return;
    }
    if (!Material.Pixel)
    {
        return;
    }
    FMaterialPixelInputs Pixel;
    Pixel.Textures = In.Textures;
    Pixel.Vectors = In.Vectors;
    Pixel.Scalars = In.Scalars;
    for (int32_t I = 0; I < Count; ++I)
    {
        Pixel.UV = FVector2D(In.U[I], In.V[I]);
        Pixel.WorldPosition = FVector(In.WorldX[I], In.WorldY[I], In.WorldZ[I]);
        Pixel.WorldNormal = FVector(In.NormalX[I], In.NormalY[I], In.NormalZ[I]);
        Pixel.PixelDepth = In.PixelDepth[I];
        Pixel.SceneDepth = In.SceneDepth[I];
        Pixel.ScreenPosition = FVector2D(In.ScreenU[I], In.ScreenV[I]);
        FMaterialPixelOutputs Result;
        Material.Pixel(Pixel, Result);
        Out.BaseR[I] = Result.BaseColor.R;
        Out.BaseG[I] = Result.BaseColor.G;
        Out.BaseB[I] = Result.BaseColor.B;
        Out.EmissiveR[I] = Result.EmissiveColor.R;
        Out.EmissiveG[I] = Result.EmissiveColor.G;
        Out.EmissiveB[I] = Result.EmissiveColor.B;
        Out.Opacity[I] = Result.Opacity;
        Out.OpacityMask[I] = Result.OpacityMask;
    }
}



// Two passes over the pixels: the steps the view asks for, then the film curve. Apart, the curve
// is computed once per channel; in one loop the compiler computes it for the clamped values and
// for both ends of the clamp and chooses between them, a third slower for the same values.
template <bool bSaturate, bool bGain>
inline void GradeRun(const FGrading& Grading, const float* __restrict InR, const float* __restrict InG, const float* __restrict InB,
                     float* __restrict R, float* __restrict G, float* __restrict B, int32_t Count)
{
    const float Exposure = Grading.Exposure;
    const float SaturationR = Grading.Saturation[0];
    const float SaturationG = Grading.Saturation[1];
    const float SaturationB = Grading.Saturation[2];
    const float GainR = Grading.Gain[0];
    const float GainG = Grading.Gain[1];
    const float GainB = Grading.Gain[2];
    for (int32_t I = 0; I < Count; ++I)
    {
        float CR = InR[I] * Exposure;
        float CG = InG[I] * Exposure;
        float CB = InB[I] * Exposure;
        if constexpr (bSaturate)
        {
            const float Luma = 0.2126f * CR + 0.7152f * CG + 0.0722f * CB;
            CR = Luma + (CR - Luma) * SaturationR;
            CG = Luma + (CG - Luma) * SaturationG;
            CB = Luma + (CB - Luma) * SaturationB;
        }
        if constexpr (bGain)
        {
            CR *= GainR;
            CG *= GainG;
            CB *= GainB;
        }
        // The film curve below passes 1 from 7.25 on and is clamped there, so each channel is
        // clamped into [0, 8] first, which keeps the product of the three denominators (at most
        // about 160³) in range.
        R[I] = std::min(std::max(CR, 0.0f), 8.0f);
        G[I] = std::min(std::max(CG, 0.0f), 8.0f);
        B[I] = std::min(std::max(CB, 0.0f), 8.0f);
    }
    // The film curve (Narkowicz's fit of ACES) of the three channels with one division between
    // them. On [0, 8] the curve is never below 0 (a NaN stays a NaN, -0 stays -0, as a lower clamp
    // written with std::max would leave them): only its top is clamped.
    for (int32_t I = 0; I < Count; ++I)
    {
        const float CR = R[I];
        const float CG = G[I];
        const float CB = B[I];
        const float NR = CR * (2.51f * CR + 0.03f);
        const float NG = CG * (2.51f * CG + 0.03f);
        const float NB = CB * (2.51f * CB + 0.03f);
        const float DR = CR * (2.43f * CR + 0.59f) + 0.14f;
        const float DG = CG * (2.43f * CG + 0.59f) + 0.14f;
        const float DB = CB * (2.43f * CB + 0.59f) + 0.14f;
        const float Inverse = 1.0f / (DR * DG * DB);
        R[I] = std::min(NR * (DG * DB) * Inverse, 1.0f);
        G[I] = std::min(NG * (DR * DB) * Inverse, 1.0f);
        B[I] = std::min(NB * (DR * DG) * Inverse, 1.0f);
    }
}

// Grades Count pixels of (InR, InG, InB) into (R, G, B), which are other arrays.
QUORVEL_PIXEL_LOOPS void Grade(const FGrading& Grading, const float* InR, const float* InG, const float* InB, float* R, float* G, float* B,
                               int32_t Count)
{
    if (Grading.bSaturation)
    {
        Grading.bGain ? GradeRun<true, true>(Grading, InR, InG, InB, R, G, B, Count) : GradeRun<true, false>(Grading, InR, InG, InB, R, G, B, Count);
    }
    else
    {
        Grading.bGain ? GradeRun<false, true>(Grading, InR, InG, InB, R, G, B, Count)
                      : GradeRun<false, false>(Grading, InR, InG, InB, R, G, B, Count);
    }
}



// Which of the values (1/w first, then the varyings) the inputs need.
inline bool NeedsValue(uint32_t Inputs, int32_t Value)
{
    return Value == 0 || (Value <= 3 && (Inputs & EMaterialInputs::WorldPosition)) || (Value >= 4 && Value <= 6 && (Inputs & EMaterialInputs::WorldNormal)) ||
           (Value >= 7 && (Inputs & EMaterialInputs::UV));
}

// The values over w (and 1/w in PixelDepth) of Count pixels of row Y from X0, all covered by the
// triangle, into the batch from pixel Offset: the planes stepped along the row, which gives what
// weighting the corners pixel by pixel would, to within float rounding. Only what Inputs needs.
QUORVEL_PIXEL_LOOPS void InterpolateOverW(const FScreenTriangle& T, int32_t Y, int32_t X0, int32_t Count, int32_t Offset, uint32_t Inputs,
                                          FMaterialBatchInputs& In)
{
    // Every plane at the run's first pixel centre, all at once: a run is often a pixel or two
    // long, and each plane's sum waits on the one before it otherwise.
    const double PX = X0 + 0.5;
    const double PY = Y + 0.5;
    float First[1 + NumVaryings];
    float Delta[1 + NumVaryings];
    for (int32_t Value = 0; Value <= NumVaryings; ++Value)
    {
        First[Value] = static_cast<float>(T.PlaneX[Value] * PX + (T.PlaneY[Value] * PY + T.PlaneC[Value]));
        Delta[Value] = static_cast<float>(T.PlaneX[Value]);
    }
    // Then one step per pixel, the values each input needs in one loop.
    float* __restrict Depth = In.PixelDepth + Offset;
    for (int32_t I = 0; I < Count; ++I)
    {
        Depth[I] = First[0] + static_cast<float>(I) * Delta[0];
    }
    const auto Three = [&](int32_t Value, float* __restrict A, float* __restrict B, float* __restrict C) {
        const float FA = First[Value], FB = First[Value + 1], FC = First[Value + 2];
        const float DA = Delta[Value], DB = Delta[Value + 1], DC = Delta[Value + 2];
        for (int32_t I = 0; I < Count; ++I)
        {
            const float Step = static_cast<float>(I);
            A[I] = FA + Step * DA;
            B[I] = FB + Step * DB;
            C[I] = FC + Step * DC;
        }
    };
    if (Inputs & EMaterialInputs::WorldPosition)
    {
        Three(1, In.WorldX + Offset, In.WorldY + Offset, In.WorldZ + Offset);
    }
    if (Inputs & EMaterialInputs::WorldNormal)
    {
        Three(4, In.NormalX + Offset, In.NormalY + Offset, In.NormalZ + Offset);
    }
    if (Inputs & EMaterialInputs::UV)
    {
        float* __restrict U = In.U + Offset;
        float* __restrict V = In.V + Offset;
        for (int32_t I = 0; I < Count; ++I)
        {
            const float Step = static_cast<float>(I);
            U[I] = First[7] + Step * Delta[7];
            V[I] = First[8] + Step * Delta[8];
        }
    }
}

// The screen positions of Count pixels of row Y from X0, into the batch from pixel Offset.
QUORVEL_PIXEL_LOOPS void ScreenPositions(int32_t Y, int32_t X0, int32_t Count, int32_t Offset, int32_t Width, int32_t Height,
                                         FMaterialBatchInputs& In)
{
    const float ScreenV = (static_cast<float>(Y) + 0.5f) / static_cast<float>(Height);
    const float InvWidth = 1.0f / static_cast<float>(Width);
    float* __restrict ScreenUs = In.ScreenU + Offset;
    float* __restrict ScreenVs = In.ScreenV + Offset;
    for (int32_t I = 0; I < Count; ++I)
    {
        ScreenUs[I] = (static_cast<float>(X0 + I) + 0.5f) * InvWidth;
        ScreenVs[I] = ScreenV;
    }
}

// From what InterpolateOverW left for the batch's Count pixels: the depth, the values themselves
// and unit normals.
QUORVEL_PIXEL_LOOPS void FinishValues(int32_t Count, uint32_t Inputs, FMaterialBatchInputs& In)
{
    In.Count = Count;
    for (int32_t I = 0; I < Count; ++I)
    {
        In.PixelDepth[I] = 1.0f / In.PixelDepth[I];
        In.SceneDepth[I] = In.PixelDepth[I];
    }
    float* const Values[NumVaryings] = {In.WorldX, In.WorldY, In.WorldZ, In.NormalX, In.NormalY, In.NormalZ, In.U, In.V};
    for (int32_t Value = 0; Value < NumVaryings; ++Value)
    {
        float* Out = Values[Value];
        if (!NeedsValue(Inputs, 1 + Value))
        {
            // Not read: left as ClearUnusedInputs made it.
            continue;
        }
        for (int32_t I = 0; I < Count; ++I)
        {
            Out[I] *= In.PixelDepth[I];
        }
    }
    if (!(Inputs & EMaterialInputs::WorldNormal))
    {
        return;
    }
    // Unit normals, as FVector::GetSafeNormal makes them.
    for (int32_t I = 0; I < Count; ++I)
    {
        const float Square = In.NormalX[I] * In.NormalX[I] + In.NormalY[I] * In.NormalY[I] + In.NormalZ[I] * In.NormalZ[I];
        const float Inverse = 1.0f / std::sqrt(Square);
        const float Scale = Square <= SMALL_NUMBER ? 0.0f : Inverse;
        In.NormalX[I] *= Scale;
        In.NormalY[I] *= Scale;
        In.NormalZ[I] *= Scale;
    }
}

// All of a batch's values for Count pixels of row Y from X0, from what InterpolateOverW left.
QUORVEL_PIXEL_LOOPS void FinishInterpolation(int32_t Y, int32_t X0, int32_t Count, int32_t Width, int32_t Height, uint32_t Inputs,
                                             FMaterialBatchInputs& In)
{
    ScreenPositions(Y, X0, Count, 0, Width, Height, In);
    FinishValues(Count, Inputs, In);
}

// What a primitive's pixels need: what its material reads, the normal where it is lit, and the
// position where there is fog.
inline uint32_t InputsOf(const FMaterialDescription& Material, const FSceneShading& Shading)
{
    uint32_t Inputs = Material.Inputs;
    if (Material.ShadingModel == MSM_DefaultLit && Shading.bLightingShown && Shading.Light.bHasSun)
    {
        Inputs |= EMaterialInputs::WorldNormal;
    }
    if (Shading.bFog)
    {
        Inputs |= EMaterialInputs::WorldPosition;
    }
    return Inputs;
}

// Lights and fogs the material's outputs: the colour of each pixel, before blending. With
// FogAmount, the colour is left unfogged and how much fog each pixel takes goes there instead.
QUORVEL_PIXEL_LOOPS void LightRun(const FSceneShading& Shading, const FMaterialDescription& Material, const FMaterialBatchInputs& In,
                                  const FMaterialBatchOutputs& Out, float* __restrict R, float* __restrict G, float* __restrict B,
                                  float* __restrict FogAmount = nullptr)
{
    // Every setting in a local and every array unaliased, so that the loops run in vector
    // registers without reloading anything.
    const int32_t Count = In.Count;
    const FSceneLighting& Light = Shading.Light;
    const float* __restrict EmissiveR = Out.EmissiveR;
    const float* __restrict EmissiveG = Out.EmissiveG;
    const float* __restrict EmissiveB = Out.EmissiveB;
    const float* __restrict BaseR = Out.BaseR;
    const float* __restrict BaseG = Out.BaseG;
    const float* __restrict BaseB = Out.BaseB;
    const float* __restrict NormalX = In.NormalX;
    const float* __restrict NormalY = In.NormalY;
    const float* __restrict NormalZ = In.NormalZ;
    const float* __restrict WorldX = In.WorldX;
    const float* __restrict WorldY = In.WorldY;
    const float* __restrict WorldZ = In.WorldZ;
    if (Material.ShadingModel == MSM_DefaultLit)
    {
        const bool bLit = Shading.bLightingShown;
        const float AmbientR = bLit ? Light.Ambient.R : 1.0f;
        const float AmbientG = bLit ? Light.Ambient.G : 1.0f;
        const float AmbientB = bLit ? Light.Ambient.B : 1.0f;
        // Without a sun (or with lighting off), no light comes from it.
        const bool bSun = bLit && Light.bHasSun;
        const float SunX = Light.SunDirection.X;
        const float SunY = Light.SunDirection.Y;
        const float SunZ = Light.SunDirection.Z;
        const float SunR = bSun ? Light.SunColor.R : 0.0f;
        const float SunG = bSun ? Light.SunColor.G : 0.0f;
        const float SunB = bSun ? Light.SunColor.B : 0.0f;
        for (int32_t I = 0; I < Count; ++I)
        {
            const float Facing = std::max(0.0f, -(NormalX[I] * SunX + NormalY[I] * SunY + NormalZ[I] * SunZ));
            R[I] = EmissiveR[I] + BaseR[I] * (AmbientR + SunR * Facing);
            G[I] = EmissiveG[I] + BaseG[I] * (AmbientG + SunG * Facing);
            B[I] = EmissiveB[I] + BaseB[I] * (AmbientB + SunB * Facing);
        }
    }
    else
    {
        std::copy(EmissiveR, EmissiveR + Count, R);
        std::copy(EmissiveG, EmissiveG + Count, G);
        std::copy(EmissiveB, EmissiveB + Count, B);
    }
    if (Shading.bFog)
    {
        const float OriginX = Shading.ViewOrigin.X;
        const float OriginY = Shading.ViewOrigin.Y;
        const float OriginZ = Shading.ViewOrigin.Z;
        const float FogR = Light.FogColor.R;
        const float FogG = Light.FogColor.G;
        const float FogB = Light.FogColor.B;
        const float FogHeight = Light.FogHeight;
        const float FogDensity = Light.FogDensity;
        const float FogFalloff = Light.FogHeightFalloff;
        float Amounts[MaterialBatchSize];
        float* __restrict Amount = FogAmount ? FogAmount : Amounts;
        // At or below the fog's height the density is FogDensity itself (the exponential of 0 is
        // exactly 1): a run wholly there, as a floor at that height is, takes one exponential a
        // pixel instead of two.
        int32_t Above = std::isfinite(FogFalloff) ? 0 : 1;
        for (int32_t I = 0; I < Count; ++I)
        {
            Above |= !(WorldZ[I] - FogHeight <= 0.0f);
        }
        if (Above == 0)
        {
            for (int32_t I = 0; I < Count; ++I)
            {
                const float DX = WorldX[I] - OriginX;
                const float DY = WorldY[I] - OriginY;
                const float DZ = WorldZ[I] - OriginZ;
                Amount[I] = 1.0f - ExpApprox(-FogDensity * std::sqrt(DX * DX + DY * DY + DZ * DZ));
            }
        }
        else
        {
            for (int32_t I = 0; I < Count; ++I)
            {
                const float Height = WorldZ[I] - FogHeight;
                const float Density = FogDensity * ExpApprox(-FogFalloff * std::max(Height, 0.0f));
                const float DX = WorldX[I] - OriginX;
                const float DY = WorldY[I] - OriginY;
                const float DZ = WorldZ[I] - OriginZ;
                Amount[I] = 1.0f - ExpApprox(-Density * std::sqrt(DX * DX + DY * DY + DZ * DZ));
            }
        }
        if (FogAmount)
        {
            return;
        }
        for (int32_t I = 0; I < Count; ++I)
        {
            R[I] = R[I] + (FogR - R[I]) * Amount[I];
            G[I] = G[I] + (FogG - G[I]) * Amount[I];
            B[I] = B[I] + (FogB - B[I]) * Amount[I];
        }
    }
}

// A row whose shown pixels are lit already: the background where nothing shows.
QUORVEL_PIXEL_LOOPS void FillBackground(const int32_t* __restrict Visible, int32_t Count, const FLinearColor& Background, float* __restrict R,
                                        float* __restrict G, float* __restrict B, float* __restrict A, float* __restrict FogAmount)
{
    const float BackgroundR = Background.R;
    const float BackgroundG = Background.G;
    const float BackgroundB = Background.B;
    const float BackgroundA = Background.A;
    for (int32_t I = 0; I < Count; ++I)
    {
        const bool bNothing = Visible[I] < 0;
        R[I] = bNothing ? BackgroundR : R[I];
        G[I] = bNothing ? BackgroundG : G[I];
        B[I] = bNothing ? BackgroundB : B[I];
        A[I] = bNothing ? BackgroundA : 1.0f;
    }
    if (FogAmount)
    {
        for (int32_t I = 0; I < Count; ++I)
        {
            FogAmount[I] = Visible[I] < 0 ? 0.0f : FogAmount[I];
        }
    }
}

// Count lit colours with the fog each takes, as LightRun fogs them.
QUORVEL_PIXEL_LOOPS void FogRow(const FLinearColor& Fog, const float* __restrict InR, const float* __restrict InG, const float* __restrict InB,
                                const float* __restrict Amount, int32_t Count, float* __restrict R, float* __restrict G, float* __restrict B)
{
    const float FogR = Fog.R;
    const float FogG = Fog.G;
    const float FogB = Fog.B;
    for (int32_t I = 0; I < Count; ++I)
    {
        R[I] = InR[I] + (FogR - InR[I]) * Amount[I];
        G[I] = InG[I] + (FogG - InG[I]) * Amount[I];
        B[I] = InB[I] + (FogB - InB[I]) * Amount[I];
    }
}

// The distance of the opaque scene behind Count pixels, from its 1/depth; +infinity where there is none.
QUORVEL_PIXEL_LOOPS void SceneDepthBehind(const float* __restrict InvW, int32_t Count, float* __restrict SceneDepth)
{
    for (int32_t I = 0; I < Count; ++I)
    {
        SceneDepth[I] = InvW[I] > 0.0f ? 1.0f / InvW[I] : std::numeric_limits<float>::infinity();
    }
}

// What blends over Count pixels: the material's colour S over the pixels' own by its opacity.
template <EBlendMode Mode>
inline void BlendPixels(const float* __restrict Opacity, const float* __restrict SR, const float* __restrict SG, const float* __restrict SB,
                        int32_t Count, float* __restrict R, float* __restrict G, float* __restrict B, float* __restrict A)
{
    for (int32_t I = 0; I < Count; ++I)
    {
        if constexpr (Mode == BLEND_Additive)
        {
            R[I] = R[I] + SR[I];
            G[I] = G[I] + SG[I];
            B[I] = B[I] + SB[I];
        }
        else
        {
            const float Alpha = std::clamp(Opacity[I], 0.0f, 1.0f);
            R[I] = R[I] + (SR[I] - R[I]) * Alpha;
            G[I] = G[I] + (SG[I] - G[I]) * Alpha;
            B[I] = B[I] + (SB[I] - B[I]) * Alpha;
            A[I] = Mode == BLEND_AlphaHoldout ? A[I] * (1.0f - Alpha) : A[I] + (1.0f - A[I]) * Alpha;
        }
    }
}

QUORVEL_PIXEL_LOOPS void BlendRun(EBlendMode Mode, const float* Opacity, const float* SR, const float* SG, const float* SB, int32_t Count, float* R,
                                  float* G, float* B, float* A)
{
    switch (Mode)
    {
    case BLEND_Additive:
        BlendPixels<BLEND_Additive>(Opacity, SR, SG, SB, Count, R, G, B, A);
        break;
    case BLEND_AlphaHoldout:
        BlendPixels<BLEND_AlphaHoldout>(Opacity, SR, SG, SB, Count, R, G, B, A);
        break;
    default:
        BlendPixels<BLEND_Translucent>(Opacity, SR, SG, SB, Count, R, G, B, A);
        break;
    }
}

} // namespace
} // namespace Renderer

#pragma GCC diagnostic pop
