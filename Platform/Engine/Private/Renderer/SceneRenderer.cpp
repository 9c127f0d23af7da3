#include "SceneRenderer.h"

#include "D3D11StandIn/GpuQueue.h"
#include "CoreGlobals.h"
#include "DynamicRHI.h"
#include "EngineStandIn/CaptureGeometry.h"
#include "EngineStandIn/HalfFloats.h"
#include "EngineStandIn/RenderCommands.h"
#include "EngineStandIn/Rasterizer.h"
#include "RenderWorkers.h"
#include "Math/Float16.h"
#include "TextureResource.h"

#include <d3d11.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

// The pixel loops are built twice, for SSE2 and for AVX2, and the processor picks; without FMA in
// either, so both give the same results. Only for functions local to this file: the chooser of an
// exported one may be called before the library is relocated, and fails.
#define QUORVEL_PIXEL_LOOPS __attribute__((target_clones("avx2", "default")))

namespace Renderer
{
namespace
{
// World position (3), normal (3), texture coordinates (2).
constexpr int32_t NumVaryings = 8;
static_assert(NumVaryings <= MaxVaryings, "the rasteriser carries every value a pixel needs");

struct FTargetAccess
{
    ID3D11Texture2D* Texture = nullptr;
    uint8_t* Pixels = nullptr;
    unsigned RowPitch = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
};

// The texture's size and format, once every copy issued before that reads or writes it is done.
// Copies of other textures may still be running: a draw does not wait for them, as a GPU's would
// not. Pixels is left unset.
bool Describe(FTextureResource* Resource, FTargetAccess& Out)
{
    if (!Resource || !Resource->TextureRHI || !GDynamicRHI)
    {
        return false;
    }
    Out.Texture = static_cast<ID3D11Texture2D*>(Resource->TextureRHI->GetNativeResource());
    if (!Out.Texture)
    {
        return false;
    }
    D3D11StandIn::FinishQueuedWorkOn(static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice()), Out.Texture);
    D3D11_TEXTURE2D_DESC Desc;
    Out.Texture->GetDesc(&Desc);
    Out.Width = static_cast<int32_t>(Desc.Width);
    Out.Height = static_cast<int32_t>(Desc.Height);
    Out.Format = Desc.Format;
    return true;
}

// Describe, then the memory of rows [FirstRow, EndRow), which the caller alone touches; with
// bOverwritten it writes every pixel of them before reading any.
bool AccessRows(FTextureResource* Resource, FTargetAccess& Out, int32_t FirstRow, int32_t EndRow, bool bOverwritten)
{
    if (!Describe(Resource, Out))
    {
        return false;
    }
    Out.Pixels = D3D11StandIn::TexturePixelsOfRows(Out.Texture, &Out.RowPitch, static_cast<unsigned>(std::max(FirstRow, 0)),
                                                   static_cast<unsigned>(std::min(EndRow, Out.Height)), bOverwritten);
    return Out.Pixels != nullptr;
}

// The whole texture's memory, as it reads.
bool Access(FTextureResource* Resource, FTargetAccess& Out)
{
    return AccessRows(Resource, Out, 0, std::numeric_limits<int32_t>::max(), false);
}

FLinearColor ReadPixel(const FTargetAccess& Target, int32_t X, int32_t Y)
{
    return FMaterialTexture(Target.Pixels, Target.RowPitch, Target.Width, Target.Height, Target.Format).Load(X, Y);
}

inline void WritePixel(const FTargetAccess& Target, int32_t X, int32_t Y, const FLinearColor& C)
{
    uint8_t* Row = Target.Pixels + static_cast<size_t>(Y) * Target.RowPitch;
    if (Target.Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
        uint16* Half = reinterpret_cast<uint16*>(Row + static_cast<size_t>(X) * 8);
        FFloat16 Channel;
        Channel.Set(C.R);
        Half[0] = Channel.Encoded;
        Channel.Set(C.G);
        Half[1] = Channel.Encoded;
        Channel.Set(C.B);
        Half[2] = Channel.Encoded;
        Channel.Set(C.A);
        Half[3] = Channel.Encoded;
    }
    else if (Target.Format == DXGI_FORMAT_R32G32B32A32_FLOAT)
    {
        const float Full[4] = {C.R, C.G, C.B, C.A};
        std::memcpy(Row + static_cast<size_t>(X) * 16, Full, sizeof Full);
    }
    else if (Target.Format == DXGI_FORMAT_R8G8B8A8_UNORM)
    {
        auto Byte = [](float V) { return static_cast<uint8_t>(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); };
        uint8_t* P = Row + static_cast<size_t>(X) * 4;
        P[0] = Byte(C.R);
        P[1] = Byte(C.G);
        P[2] = Byte(C.B);
        P[3] = Byte(C.A);
    }
}

// The textures of a material, readable on this thread; a parameter without a texture reads its
// default colour.
struct FBoundMaterial
{
    std::vector<FMaterialTexture> Textures;
    std::vector<FLinearColor> Defaults;

    // Textures may point into Defaults: never copied.
    FBoundMaterial(const FBoundMaterial&) = delete;
    FBoundMaterial& operator=(const FBoundMaterial&) = delete;

    explicit FBoundMaterial(const FMaterialRenderProxy& Proxy)
    {
        const int32 Count = Proxy.TextureResources.Num();
        Defaults.resize(static_cast<size_t>(Count));
        Textures.resize(static_cast<size_t>(Count));
        for (int32 I = 0; I < Count; ++I)
        {
            Defaults[static_cast<size_t>(I)] = Proxy.TextureDefaults[I];
            FTargetAccess Texture;
            if (Access(Proxy.TextureResources[I], Texture))
            {
                Textures[static_cast<size_t>(I)] =
                    FMaterialTexture(Texture.Pixels, Texture.RowPitch, Texture.Width, Texture.Height, Texture.Format);
            }
            else
            {
                Textures[static_cast<size_t>(I)] = FMaterialTexture(reinterpret_cast<const uint8*>(&Defaults[static_cast<size_t>(I)]),
                                                                    sizeof(FLinearColor), 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT);
            }
        }
    }
};

// ---- Rows of pixels ----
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

// Count pixels of row Y from X0, one array per channel.
void WriteRow(const FTargetAccess& Target, int32_t Y, int32_t X0, int32_t Count, const float* R, const float* G, const float* B, const float* A)
{
    if (Target.Format != DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
        for (int32_t I = 0; I < Count; ++I)
        {
            WritePixel(Target, X0 + I, Y, FLinearColor(R[I], G[I], B[I], A[I]));
        }
        return;
    }
    uint16* Row = reinterpret_cast<uint16*>(Target.Pixels + static_cast<size_t>(Y) * Target.RowPitch) + static_cast<size_t>(X0) * 4;
    if (HasF16C())
    {
        EncodePixelsF16C(R, G, B, A, Row, Count);
        return;
    }
    uint16 Halfs[4][MaterialBatchSize];
    for (int32_t First = 0; First < Count; First += MaterialBatchSize)
    {
        const int32_t N = std::min(MaterialBatchSize, Count - First);
        EncodeHalfs(R + First, Halfs[0], N);
        EncodeHalfs(G + First, Halfs[1], N);
        EncodeHalfs(B + First, Halfs[2], N);
        EncodeHalfs(A + First, Halfs[3], N);
        for (int32_t I = 0; I < N; ++I)
        {
            uint16* Pixel = Row + static_cast<size_t>(First + I) * 4;
            Pixel[0] = Halfs[0][I];
            Pixel[1] = Halfs[1][I];
            Pixel[2] = Halfs[2][I];
            Pixel[3] = Halfs[3][I];
        }
    }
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

// Narkowicz's fit of the ACES film curve, then clamped into 0..1.
inline float ToneMap(float X)
{
    X = std::max(X, 0.0f);
    return std::min(std::max((X * (2.51f * X + 0.03f)) / (X * (2.43f * X + 0.59f) + 0.14f), 0.0f), 1.0f);
}

// The view's grading as factors: exposure, then saturation around the luminance, then gain, then
// the film curve.
struct FGrading
{
    float Exposure = 1.0f;
    bool bSaturation = false;
    float Saturation[3] = {1.0f, 1.0f, 1.0f};
    bool bGain = false;
    float Gain[3] = {1.0f, 1.0f, 1.0f};

    explicit FGrading(const FSceneView& View)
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

    // Grades Count pixels of (InR, InG, InB) into (R, G, B), which are other arrays.
    void Apply(const float* InR, const float* InG, const float* InB, float* R, float* G, float* B, int32_t Count) const;
};

// One pass over the pixels, with only the steps the view asks for.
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
        R[I] = ToneMap(CR);
        G[I] = ToneMap(CG);
        B[I] = ToneMap(CB);
    }
}

QUORVEL_PIXEL_LOOPS void FGrading::Apply(const float* InR, const float* InG, const float* InB, float* R, float* G, float* B, int32_t Count) const
{
    if (bSaturation)
    {
        bGain ? GradeRun<true, true>(*this, InR, InG, InB, R, G, B, Count) : GradeRun<true, false>(*this, InR, InG, InB, R, G, B, Count);
    }
    else
    {
        bGain ? GradeRun<false, true>(*this, InR, InG, InB, R, G, B, Count) : GradeRun<false, false>(*this, InR, InG, InB, R, G, B, Count);
    }
}

// A primitive ready to draw: its material with bound textures, and whether it blends.
struct FPreparedPrimitive
{
    const FScenePrimitive* Primitive = nullptr;
    std::unique_ptr<FBoundMaterial> Bound;
    bool bBlends = false;
};

// What shading a pixel of the scene needs beyond its material.
struct FSceneShading
{
    const FSceneLighting& Light;
    FVector ViewOrigin;
    bool bLightingShown = true;
    bool bFog = false;
};

bool SameLighting(const FSceneLighting& A, const FSceneLighting& B)
{
    return A.bHasSun == B.bHasSun && A.SunDirection == B.SunDirection && A.SunColor == B.SunColor && A.Ambient == B.Ambient &&
           A.bHasHeightFog == B.bHasHeightFog && A.FogDensity == B.FogDensity && A.FogHeightFalloff == B.FogHeightFalloff &&
           A.FogHeight == B.FogHeight && A.FogColor == B.FogColor && A.bHasSky == B.bHasSky && A.SkyColor == B.SkyColor;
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
    // Each plane at the run's first pixel centre, then one step per pixel.
    const double PX = X0 + 0.5;
    const double PY = Y + 0.5;
    float* const Values[1 + NumVaryings] = {In.PixelDepth, In.WorldX, In.WorldY, In.WorldZ, In.NormalX, In.NormalY, In.NormalZ, In.U, In.V};
    for (int32_t Value = 0; Value <= NumVaryings; ++Value)
    {
        if (!NeedsValue(Inputs, Value))
        {
            continue;
        }
        const float First = static_cast<float>(T.PlaneX[Value] * PX + (T.PlaneY[Value] * PY + T.PlaneC[Value]));
        const float Delta = static_cast<float>(T.PlaneX[Value]);
        float* Out = Values[Value] + Offset;
        for (int32_t I = 0; I < Count; ++I)
        {
            Out[I] = First + static_cast<float>(I) * Delta;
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
uint32_t InputsOf(const FMaterialDescription& Material, const FSceneShading& Shading)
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
        for (int32_t I = 0; I < Count; ++I)
        {
            const float Height = WorldZ[I] - FogHeight;
            const float Density = FogDensity * ExpApprox(-FogFalloff * std::max(Height, 0.0f));
            const float DX = WorldX[I] - OriginX;
            const float DY = WorldY[I] - OriginY;
            const float DZ = WorldZ[I] - OriginZ;
            Amount[I] = 1.0f - ExpApprox(-Density * std::sqrt(DX * DX + DY * DY + DZ * DZ));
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
QUORVEL_PIXEL_LOOPS void ShowBackground(const int32_t* __restrict Shows, int32_t Count, const FLinearColor& Background, float* __restrict R,
                                        float* __restrict G, float* __restrict B, float* __restrict A, float* __restrict FogAmount)
{
    const float BackgroundR = Background.R;
    const float BackgroundG = Background.G;
    const float BackgroundB = Background.B;
    const float BackgroundA = Background.A;
    for (int32_t I = 0; I < Count; ++I)
    {
        const bool bNothing = Shows[I] < 0;
        R[I] = bNothing ? BackgroundR : R[I];
        G[I] = bNothing ? BackgroundG : G[I];
        B[I] = bNothing ? BackgroundB : B[I];
        A[I] = bNothing ? BackgroundA : 1.0f;
    }
    if (FogAmount)
    {
        for (int32_t I = 0; I < Count; ++I)
        {
            FogAmount[I] = Shows[I] < 0 ? 0.0f : FogAmount[I];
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
QUORVEL_PIXEL_LOOPS void SceneDepthBehind(const float* __restrict Nearness, int32_t Count, float* __restrict SceneDepth)
{
    for (int32_t I = 0; I < Count; ++I)
    {
        SceneDepth[I] = Nearness[I] > 0.0f ? 1.0f / Nearness[I] : std::numeric_limits<float>::infinity();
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

// Vertices [First, End) of the primitive in the world, after its material's vertex stage, and
// their normals; the arrays already sized for every vertex.
void TransformVertices(const FScenePrimitive& Primitive, const FBoundMaterial& Bound, int32 First, int32 End, FVector* WorldPositions,
                       FVector* Normals)
{
    const FStaticMeshRenderData& Mesh = *Primitive.Mesh;
    const FMaterialDescription& Material = *Primitive.Material.Description;
    FMaterialVertexInputs VertexInputs;
    VertexInputs.LocalToWorld = Primitive.LocalToWorld;
    VertexInputs.Textures = Bound.Textures.data();
    VertexInputs.Vectors = Primitive.Material.Vectors.GetData();
    VertexInputs.Scalars = Primitive.Material.Scalars.GetData();
    for (int32 Vertex = First; Vertex < End; ++Vertex)
    {
        const FStaticMeshVertex& Source = Mesh.Vertices[Vertex];
        FVector World = Primitive.LocalToWorld.TransformPosition(Source.Position);
        if (Material.Vertex)
        {
            VertexInputs.LocalPosition = Source.Position;
            VertexInputs.WorldPosition = World;
            VertexInputs.UV = Source.UV;
            World = World + Material.Vertex(VertexInputs);
        }
        WorldPositions[Vertex] = World;
        Normals[Vertex] = Primitive.LocalToWorld.TransformVector(Source.Normal).GetSafeNormal();
    }
}

// ---- Tiles ----
// A capture is drawn in tiles of TileSize × TileSize pixels, each by one thread from start to
// finish: which triangle each pixel shows, its shading, what blends over it, the grading and
// the half floats written out. A tile's row is one material batch.
constexpr int32_t TileSize = MaterialBatchSize;
constexpr int32_t TilePixels = TileSize * TileSize;
// Coverage is first decided for blocks of BlockSize × BlockSize pixels: none, all, or some.
constexpr int32_t BlockSize = 8;

// Makes the array hold at least Count elements. Never shrinks it: the rendering thread draws
// captures of several sizes in turn, and each would otherwise free and refill what the next needs.
template <typename T>
void AtLeast(std::vector<T>& Array, size_t Count)
{
    if (Array.size() < Count)
    {
        Array.resize(Count);
    }
}

// Pixels of one masked primitive waiting to go through its material together, from runs of any of
// its triangles. No two are at the same pixel, so each one's depth test holds until they are
// decided: a triangle that reaches a waiting pixel waits until they are.
struct FMaskBatch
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
    // Per pixel: where it is in the tile's Nearness and Cover, its 1/depth and its triangle.
    int32_t Visible[MaterialBatchSize];
    float Nearness[MaterialBatchSize];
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
struct FTileScratch
{
    // 1/depth of what each pixel shows (the larger the nearer; 0 for nothing) and its triangle:
    // the tile's corner in the capture's arrays, whose rows are Stride apart.
    float* Nearness = nullptr;
    int32_t* Cover = nullptr;
    size_t Stride = 0;
    float R[TilePixels];
    float G[TilePixels];
    float B[TilePixels];
    float A[TilePixels];
    // Per pixel of the row being drawn: whether the triangle takes it, and its 1/depth.
    int32_t Takes[TileSize];
    float RowNearness[TileSize];
    FMaterialBatchInputs In;
    FMaterialBatchOutputs Out;
    FMaskBatch Masked;
    // The inputs written since they were last cleared to 0; at first, unknown.
    uint32_t WrittenInputs = EMaterialInputs::All;
};

FTileScratch& TileScratch()
{
    thread_local std::unique_ptr<FTileScratch> Scratch = std::make_unique<FTileScratch>();
    return *Scratch;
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

// A tile's pixels: [X0, X1) × [Y0, Y1) of the target.
struct FTileRect
{
    int32_t X0, Y0, X1, Y1;
};

// The triangle's pixels within the tile; false if there are none.
bool Overlap(const FScreenTriangle& T, const FTileRect& Tile, FTileRect& Out)
{
    Out.X0 = std::max(T.MinX, Tile.X0);
    Out.X1 = std::min(T.MaxX + 1, Tile.X1);
    Out.Y0 = std::max(T.MinY, Tile.Y0);
    Out.Y1 = std::min(T.MaxY + 1, Tile.Y1);
    return Out.X0 < Out.X1 && Out.Y0 < Out.Y1;
}

// For each edge, its value at (X0, Y0) and its least and greatest over the rectangle: a linear
// function is extreme at the corners its slopes point to.
struct FEdgeRange
{
    int64_t At[3];
    bool bNone = false;
    bool bAll = true;
};

FEdgeRange EdgesOver(const FScreenTriangle& T, const FTileRect& R)
{
    FEdgeRange Range;
    for (int32_t E = 0; E < 3; ++E)
    {
        const int64_t At = T.FixA[E] * R.X0 + T.FixB[E] * R.Y0 + T.FixC[E];
        const int64_t DX = T.FixA[E] * (R.X1 - 1 - R.X0);
        const int64_t DY = T.FixB[E] * (R.Y1 - 1 - R.Y0);
        const int64_t Most = At + std::max<int64_t>(DX, 0) + std::max<int64_t>(DY, 0);
        const int64_t Least = At + std::min<int64_t>(DX, 0) + std::min<int64_t>(DY, 0);
        Range.At[E] = At;
        Range.bNone |= Most < 0;
        Range.bAll &= Least >= 0;
    }
    return Range;
}

// 1/depth at the centre of (X, Y), in single precision; to the right it steps by PlaneX[0].
inline float NearnessAt(const FScreenTriangle& T, int32_t X, int32_t Y)
{
    return static_cast<float>(T.PlaneX[0] * (X + 0.5) + (T.PlaneY[0] * (Y + 0.5) + T.PlaneC[0]));
}

// A plane that keeps what lies on its front side, tested pixel by pixel: its signed distance
// over w is a sum of the triangle's own planes (world position over w, and 1/w), so it is
// exact along the triangle however it crosses.
struct FPixelClip
{
    bool bEnabled = false;
    FVector Normal;
    float Distance = 0.0f;
};

// The clip plane's distance over w on screen for the triangle, as X·x + Y·y + C; all zero
// (nothing cut) when there is no plane.
struct FClipRow
{
    double X = 0.0;
    double Y = 0.0;
    double C = 0.0;

    FClipRow(const FScreenTriangle& T, const FPixelClip& Clip)
    {
        if (!Clip.bEnabled)
        {
            return;
        }
        const double N[3] = {Clip.Normal.X, Clip.Normal.Y, Clip.Normal.Z};
        X = N[0] * T.PlaneX[1] + N[1] * T.PlaneX[2] + N[2] * T.PlaneX[3] - Clip.Distance * T.PlaneX[0];
        Y = N[0] * T.PlaneY[1] + N[1] * T.PlaneY[2] + N[2] * T.PlaneY[3] - Clip.Distance * T.PlaneY[0];
        C = N[0] * T.PlaneC[1] + N[1] * T.PlaneC[2] + N[2] * T.PlaneC[3] - Clip.Distance * T.PlaneC[0];
    }
    float At(int32_t PX, int32_t PY) const { return static_cast<float>(X * (PX + 0.5) + (Y * (PY + 0.5) + C)); }
};

// Marks the pixels of a row that the triangle covers, that the clip plane keeps and that it is
// nearer at than what is there: Takes[I] all ones for those, RowNearness their 1/depth. E holds
// the edges at the row's first pixel. Without branches, for vector instructions. Returns how many
// it takes.
QUORVEL_PIXEL_LOOPS int32_t TakeRow(const FScreenTriangle& T, const int64_t E[3], bool bAll, float Start, const FClipRow& Clip, float ClipStart,
                                 int32_t Count, const float* Behind, int32_t* Takes, float* RowNearness)
{
    int32_t Taken = 0;
    const float ClipStep = static_cast<float>(Clip.X);
    const float Step = static_cast<float>(T.PlaneX[0]);
    // The edges' integers are below 2^50 here, so doubles hold them and their steps exactly, and
    // step in vector registers where 64-bit integer products would not.
    const double A0 = static_cast<double>(T.FixA[0]);
    const double A1 = static_cast<double>(T.FixA[1]);
    const double A2 = static_cast<double>(T.FixA[2]);
    const double E0 = static_cast<double>(E[0]);
    const double E1 = static_cast<double>(E[1]);
    const double E2 = static_cast<double>(E[2]);
    for (int32_t I = 0; I < Count; ++I)
    {
        const double X = static_cast<double>(I);
        const bool bInside = bAll | ((std::min(std::min(E0 + A0 * X, E1 + A1 * X), E2 + A2 * X)) >= 0.0);
        const float Nearness = Start + static_cast<float>(I) * Step;
        RowNearness[I] = Nearness;
        Takes[I] = MaskOf(bInside) & MaskOf(Nearness > Behind[I]) & MaskOf(ClipStart + static_cast<float>(I) * ClipStep >= 0.0f);
        Taken -= Takes[I];
    }
    return Taken;
}

// The opaque pass for one triangle over the tile: block by block, each pixel it covers and is
// nearest at shows it.
QUORVEL_PIXEL_LOOPS void CoverBlocks(const FScreenTriangle& T, int32_t Id, const FTileRect& Tile, const FTileRect& Part, const FPixelClip& PixelClip,
                                     FTileScratch& S)
{
    const FClipRow Clip(T, PixelClip);
    const int32_t FirstBY = Tile.Y0 + (Part.Y0 - Tile.Y0) / BlockSize * BlockSize;
    const int32_t FirstBX = Tile.X0 + (Part.X0 - Tile.X0) / BlockSize * BlockSize;
    for (int32_t BY = FirstBY; BY < Part.Y1; BY += BlockSize)
    {
        for (int32_t BX = FirstBX; BX < Part.X1; BX += BlockSize)
        {
            const FTileRect Block{std::max(BX, Part.X0), std::max(BY, Part.Y0), std::min(BX + BlockSize, Part.X1), std::min(BY + BlockSize, Part.Y1)};
            const FEdgeRange Edges = EdgesOver(T, Block);
            if (Edges.bNone)
            {
                continue;
            }
            // The whole block in one loop: each pixel taken where the triangle covers it, the
            // plane keeps it and it is nearer. The edges' integers are below 2^50, so doubles
            // hold them and their steps exactly.
            const int32_t Count = Block.X1 - Block.X0;
            const double A[3] = {static_cast<double>(T.FixA[0]), static_cast<double>(T.FixA[1]), static_cast<double>(T.FixA[2])};
            const float Step = static_cast<float>(T.PlaneX[0]);
            const float ClipStep = static_cast<float>(Clip.X);
            for (int32_t Y = Block.Y0; Y < Block.Y1; ++Y)
            {
                const size_t Offset = static_cast<size_t>(Y - Tile.Y0) * S.Stride + static_cast<size_t>(Block.X0 - Tile.X0);
                float* __restrict Nearness = S.Nearness + Offset;
                int32_t* __restrict Cover = S.Cover + Offset;
                const int64_t Row = static_cast<int64_t>(Y - Block.Y0);
                const double E0 = static_cast<double>(Edges.At[0] + T.FixB[0] * Row);
                const double E1 = static_cast<double>(Edges.At[1] + T.FixB[1] * Row);
                const double E2 = static_cast<double>(Edges.At[2] + T.FixB[2] * Row);
                const float Start = NearnessAt(T, Block.X0, Y);
                if (Edges.bAll && !PixelClip.bEnabled)
                {
                    // Inside throughout and nothing clipped: only the depth decides.
                    for (int32_t I = 0; I < Count; ++I)
                    {
                        const float Near = Start + static_cast<float>(I) * Step;
                        const bool bTake = Near > Nearness[I];
                        Nearness[I] = bTake ? Near : Nearness[I];
                        Cover[I] = bTake ? Id : Cover[I];
                    }
                    continue;
                }
                const float ClipStart = Clip.At(Block.X0, Y);
                for (int32_t I = 0; I < Count; ++I)
                {
                    const double X = static_cast<double>(I);
                    const bool bInside = Edges.bAll | ((std::min(std::min(E0 + A[0] * X, E1 + A[1] * X), E2 + A[2] * X)) >= 0.0);
                    const float Near = Start + static_cast<float>(I) * Step;
                    const bool bTake = bInside & (Near > Nearness[I]) & (ClipStart + static_cast<float>(I) * ClipStep >= 0.0f);
                    Nearness[I] = bTake ? Near : Nearness[I];
                    Cover[I] = bTake ? Id : Cover[I];
                }
            }
        }
    }
}

// Calls Run(Y, X, Count, Offset, Visible, Nearness) for each run of neighbouring pixels of the
// triangle's rows in the tile that it covers and is nearer at than what is there; Offset is the
// run's first pixel in the tile's colour arrays, Visible in its Nearness and Cover, and Nearness
// the run's 1/depth.
template <typename TRun>
void ForEachNearerRun(const FScreenTriangle& T, const FTileRect& Tile, const FTileRect& Part, const FPixelClip& PixelClip, FTileScratch& S,
                      const TRun& Run)
{
    const FClipRow Clip(T, PixelClip);
    FEdgeRange Edges = EdgesOver(T, Part);
    if (Edges.bNone)
    {
        return;
    }
    const int32_t Count = Part.X1 - Part.X0;
    for (int32_t Y = Part.Y0; Y < Part.Y1; ++Y)
    {
        const size_t Offset = static_cast<size_t>((Y - Tile.Y0) * TileSize + (Part.X0 - Tile.X0));
        const size_t Visible = static_cast<size_t>(Y - Tile.Y0) * S.Stride + static_cast<size_t>(Part.X0 - Tile.X0);
        const int32_t Taken = TakeRow(T, Edges.At, Edges.bAll, NearnessAt(T, Part.X0, Y), Clip, Clip.At(Part.X0, Y), Count,
                                      S.Nearness + Visible, S.Takes, S.RowNearness);
        if (Taken == Count)
        {
            // The whole row: one run, without looking for its ends.
            Run(Y, Part.X0, Count, Offset, Visible, S.RowNearness);
        }
        for (int32_t I = 0; Taken > 0 && Taken < Count && I < Count;)
        {
            if (!S.Takes[I])
            {
                ++I;
                continue;
            }
            int32_t End = I + 1;
            while (End < Count && S.Takes[End])
            {
                ++End;
            }
            Run(Y, Part.X0 + I, End - I, Offset + static_cast<size_t>(I), Visible + static_cast<size_t>(I), S.RowNearness + I);
            I = End;
        }
        for (int32_t E = 0; E < 3; ++E)
        {
            Edges.At[E] += T.FixB[E];
        }
    }
}

// The inputs a primitive's material sees, apart from the per-pixel values.
void BindInputs(const FPreparedPrimitive& Prepared, FMaterialBatchInputs& In)
{
    In.Textures = Prepared.Bound->Textures.data();
    In.Vectors = Prepared.Primitive->Material.Vectors.GetData();
    In.Scalars = Prepared.Primitive->Material.Scalars.GetData();
}

// Decides the waiting masked pixels: each its primitive's material keeps, the nearest so far.
void DecideMasked(FTileScratch& S, const FTileRect& Tile, int32_t Width, int32_t Height)
{
    FMaskBatch& Batch = S.Masked;
    if (Batch.Count == 0)
    {
        return;
    }
    const FMaterialDescription& Material = *Batch.Primitive->Primitive->Material.Description;
    FMaterialBatchInputs& In = S.In;
    BindInputs(*Batch.Primitive, In);
    ClearUnusedInputs(S, Material.Inputs);
    for (int32_t Run = 0; Run < Batch.Segments; ++Run)
    {
        const FMaskBatch::FSegment& R = Batch.Runs[Run];
        InterpolateOverW(*R.Triangle, R.Y, R.X, R.Count, R.Offset, Material.Inputs, In);
        ScreenPositions(R.Y, R.X, R.Count, R.Offset, Width, Height, In);
        Batch.Waiting[R.Y - Tile.Y0] = 0;
    }
    FinishValues(Batch.Count, Material.Inputs, In);
    RunMaterial(Material, In, S.Out);
    for (int32_t I = 0; I < Batch.Count; ++I)
    {
        if (!(S.Out.OpacityMask[I] < 0.333f))
        {
            S.Nearness[Batch.Visible[I]] = Batch.Nearness[I];
            S.Cover[Batch.Visible[I]] = Batch.Triangle[I];
        }
    }
    Batch.Count = 0;
    Batch.Segments = 0;
}

struct FVertexJob
{
    int32 Primitive;
    int32 First;
    int32 End;
};

struct FSetupJob
{
    int32 Primitive = 0;
    int32 First = 0;
    int32 End = 0;
    std::vector<FScreenTriangle> Triangles;
};

// The triangles of some of a capture's primitives, set up in chunks on every thread: each
// primitive's vertices in clip space, and each chunk's triangles, joined in order afterwards.
struct FTriangleSet
{
    std::vector<std::vector<FVector>> WorldPositions;
    std::vector<std::vector<FVector>> Normals;
    std::vector<std::vector<FClipVertex>> ClipVertices;
    std::vector<FVertexJob> VertexJobs;
    std::vector<FSetupJob> TriangleJobs;
    size_t JobCount = 0;
    // In drawing order, pointing into the jobs; with the index of each one's primitive.
    std::vector<const FScreenTriangle*> Triangles;
    std::vector<int32_t> TrianglePrimitive;
    // The tiles each triangle may cover, by index into Triangles.
    std::vector<std::vector<int32_t>> Bins;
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
struct FCaptureFrame
{
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t TilesX = 0;
    int32_t TilesY = 0;
    std::vector<FPreparedPrimitive> Prepared;
    FTriangleSet Opaque;
    FTriangleSet Blending;
    // Both sets, opaque first.
    std::vector<const FScreenTriangle*> Triangles;
    std::vector<int32_t> TrianglePrimitive;
    std::vector<std::vector<int32_t>> Bins;
    FPixelClip Clip;
    // What each pixel shows of the opaque scene (by index into Triangles) and its 1/depth: made
    // by the tiles, or taken from the capture before. These per-pixel arrays hold a tile's
    // pixels together (TilePixels a tile, TileSize a row), so that a tile's rows share pages.
    std::vector<int32_t> Cover;
    std::vector<float> Nearness;
    bool bSharedVisibility = false;
    // The lit colour of what each pixel shows, before anything blends over it: shaded by the
    // tiles, or, where the capture before showed the same and lit it the same way, taken from it.
    std::vector<float> LitR;
    std::vector<float> LitG;
    std::vector<float> LitB;
    // With fog, the lit colours are unfogged and how much fog each pixel takes is here.
    std::vector<float> FogAmount;
    bool bSharedShading = false;
    FLinearColor Background;
    // A tile's row of background, graded and packed as half floats.
    uint16 BackgroundHalfs[TileSize * 4];
    bool bFinalColor = false;

    // What the kept opaque set and visibility were made from.
    bool bKept = false;
    uint64_t KeptCommand = 0;
    FTransform KeptView;
    float KeptFOV = 0.0f;
    float KeptNear = 0.0f;
    bool bKeptVisibility = false;
    FSceneLighting KeptLighting;
    bool bKeptLightingShown = false;
    // Whether FogAmount holds the kept capture's fog.
    bool bKeptFog = false;
    std::vector<FScenePrimitive> KeptPrimitives;
};

bool SamePrimitive(const FScenePrimitive& A, const FScenePrimitive& B)
{
    const FMaterialRenderProxy& M = A.Material;
    const FMaterialRenderProxy& N = B.Material;
    return A.Mesh == B.Mesh && A.LocalToWorld.Equals(B.LocalToWorld, 0.0f) && M.Description == N.Description &&
           M.TextureResources == N.TextureResources && M.TextureDefaults == N.TextureDefaults && M.Vectors == N.Vectors && M.Scalars == N.Scalars;
}

// Sets up the triangles of primitives [First, End) of Order.
void SetUpTriangles(FTriangleSet& Set, const std::vector<const FScenePrimitive*>& Order, const std::vector<FPreparedPrimitive>& Prepared, size_t First,
                    size_t End, const FProjection& View)
{
    constexpr int32 VerticesPerJob = 2048;
    constexpr int32 TrianglesPerJob = 1024;
    Set.VertexJobs.clear();
    Set.JobCount = 0;
    AtLeast(Set.WorldPositions, Order.size());
    AtLeast(Set.Normals, Order.size());
    AtLeast(Set.ClipVertices, Order.size());
    for (size_t Index = First; Index < End; ++Index)
    {
        const FStaticMeshRenderData& Mesh = *Order[Index]->Mesh;
        AtLeast(Set.WorldPositions[Index], static_cast<size_t>(Mesh.Vertices.Num()));
        AtLeast(Set.Normals[Index], static_cast<size_t>(Mesh.Vertices.Num()));
        AtLeast(Set.ClipVertices[Index], static_cast<size_t>(Mesh.Vertices.Num()));
        for (int32 Vertex = 0; Vertex < Mesh.Vertices.Num(); Vertex += VerticesPerJob)
        {
            Set.VertexJobs.push_back({static_cast<int32>(Index), Vertex, std::min(Vertex + VerticesPerJob, Mesh.Vertices.Num())});
        }
        const int32 MeshTriangles = Mesh.Indices.Num() / 3;
        for (int32 Triangle = 0; Triangle < MeshTriangles; Triangle += TrianglesPerJob)
        {
            if (Set.TriangleJobs.size() <= Set.JobCount)
            {
                Set.TriangleJobs.emplace_back();
            }
            FSetupJob& Job = Set.TriangleJobs[Set.JobCount++];
            Job.Primitive = static_cast<int32>(Index);
            Job.First = Triangle;
            Job.End = std::min(Triangle + TrianglesPerJob, MeshTriangles);
            Job.Triangles.clear();
        }
    }
    ParallelFor(static_cast<int32_t>(Set.VertexJobs.size()), [&](int32_t JobIndex) {
        const FVertexJob& Job = Set.VertexJobs[static_cast<size_t>(JobIndex)];
        const size_t Index = static_cast<size_t>(Job.Primitive);
        std::vector<FVector>& WorldPositions = Set.WorldPositions[Index];
        std::vector<FVector>& Normals = Set.Normals[Index];
        TransformVertices(*Order[Index], *Prepared[Index].Bound, Job.First, Job.End, WorldPositions.data(), Normals.data());
        const FStaticMeshRenderData& Mesh = *Order[Index]->Mesh;
        std::vector<FClipVertex>& Clip = Set.ClipVertices[Index];
        for (int32 Vertex = Job.First; Vertex < Job.End; ++Vertex)
        {
            const FVector& World = WorldPositions[static_cast<size_t>(Vertex)];
            const FVector& Normal = Normals[static_cast<size_t>(Vertex)];
            const FVector2D& UV = Mesh.Vertices[Vertex].UV;
            // View space: X forward, Y right, Z up.
            const FVector InView = View.Origin + View.Axes[0] * World.X + View.Axes[1] * World.Y + View.Axes[2] * World.Z;
            FClipVertex& V = Clip[static_cast<size_t>(Vertex)];
            V.Position[0] = InView.Y * View.Focal;
            V.Position[1] = InView.Z * View.Focal * View.Aspect;
            V.Position[2] = 0.0f;
            V.Position[3] = InView.X;
            V.ClipDistance = 0.0f;
            const float Values[NumVaryings] = {World.X, World.Y, World.Z, Normal.X, Normal.Y, Normal.Z, UV.X, UV.Y};
            std::copy(Values, Values + NumVaryings, V.Varyings);
        }
    });
    ParallelFor(static_cast<int32_t>(Set.JobCount), [&](int32_t JobIndex) {
        FSetupJob& Job = Set.TriangleJobs[static_cast<size_t>(JobIndex)];
        const size_t Index = static_cast<size_t>(Job.Primitive);
        const FStaticMeshRenderData& Mesh = *Order[Index]->Mesh;
        const std::vector<FClipVertex>& Clip = Set.ClipVertices[Index];
        FRasterState State = View.State;
        State.bCullBackFaces = !Order[Index]->Material.Description->bTwoSided;
        const float Near = State.NearPlane;
        for (int32 Triangle = Job.First; Triangle < Job.End; ++Triangle)
        {
            const FClipVertex& A = Clip[static_cast<size_t>(Mesh.Indices[Triangle * 3])];
            const FClipVertex& B = Clip[static_cast<size_t>(Mesh.Indices[Triangle * 3 + 1])];
            const FClipVertex& C = Clip[static_cast<size_t>(Mesh.Indices[Triangle * 3 + 2])];
            if (A.Position[3] < Near && B.Position[3] < Near && C.Position[3] < Near)
            {
                // Wholly behind the near plane, as a video grid's texels without depth are.
                continue;
            }
            FScreenTriangle Made[MaxSetupTriangles];
            const int32_t Count = SetupTriangle(A, B, C, State, Made);
            Job.Triangles.insert(Job.Triangles.end(), Made, Made + Count);
        }
    });
    Set.Triangles.clear();
    Set.TrianglePrimitive.clear();
    for (size_t JobIndex = 0; JobIndex < Set.JobCount; ++JobIndex)
    {
        const FSetupJob& Job = Set.TriangleJobs[JobIndex];
        for (const FScreenTriangle& Triangle : Job.Triangles)
        {
            Set.Triangles.push_back(&Triangle);
        }
        Set.TrianglePrimitive.insert(Set.TrianglePrimitive.end(), Job.Triangles.size(), Job.Primitive);
    }
}

// Puts each triangle of the set in the bins of the tiles it may cover.
void BinTriangles(FTriangleSet& Set, int32_t Width, int32_t Height, int32_t TilesX, int32_t TilesY)
{
    // Bins beyond this capture's tiles are kept, empty, for a larger capture.
    AtLeast(Set.Bins, static_cast<size_t>(TilesX) * static_cast<size_t>(TilesY));
    for (std::vector<int32_t>& Bin : Set.Bins)
    {
        Bin.clear();
    }
    for (size_t Index = 0; Index < Set.Triangles.size(); ++Index)
    {
        const FScreenTriangle& T = *Set.Triangles[Index];
        const int32_t FirstX = T.MinX / TileSize;
        const int32_t LastX = T.MaxX / TileSize;
        const int32_t FirstY = T.MinY / TileSize;
        const int32_t LastY = T.MaxY / TileSize;
        const bool bOneTile = FirstX == LastX && FirstY == LastY;
        for (int32_t TY = FirstY; TY <= LastY; ++TY)
        {
            for (int32_t TX = FirstX; TX <= LastX; ++TX)
            {
                const FTileRect Tile{TX * TileSize, TY * TileSize, std::min((TX + 1) * TileSize, Width), std::min((TY + 1) * TileSize, Height)};
                FTileRect Part;
                if (!bOneTile && (!Overlap(T, Tile, Part) || EdgesOver(T, Part).bNone))
                {
                    continue;
                }
                Set.Bins[static_cast<size_t>(TY * TilesX + TX)].push_back(static_cast<int32_t>(Index));
            }
        }
    }
}

void DrawTile(FCaptureFrame& Frame, const FSceneShading& Shading, const FGrading& Grading, const FTargetAccess& Out, int32_t TileIndex,
              FPhaseTimes& Times)
{
    FPhaseClock Clock;
    FTileScratch& S = TileScratch();
    const int32_t TX = TileIndex % Frame.TilesX;
    const int32_t TY = TileIndex / Frame.TilesX;
    const FTileRect Tile{TX * TileSize, TY * TileSize, std::min((TX + 1) * TileSize, Frame.Width), std::min((TY + 1) * TileSize, Frame.Height)};
    const int32_t TileWidth = Tile.X1 - Tile.X0;
    const std::vector<int32_t>& Bin = Frame.Bins[static_cast<size_t>(TileIndex)];
    FMaterialBatchInputs& In = S.In;
    FMaterialBatchOutputs& Outputs = S.Out;
    const int32_t Width = Frame.Width;
    const int32_t Height = Frame.Height;

    // Which triangle each pixel shows: opaque ones where they are nearest, masked ones only where
    // their mask lets them too. Taken from the capture before when it is the same.
    const bool bAnyBlends = !Frame.Blending.Bins[static_cast<size_t>(TileIndex)].empty();
    const size_t Corner = static_cast<size_t>(TileIndex) * TilePixels;
    S.Nearness = Frame.Nearness.data() + Corner;
    S.Cover = Frame.Cover.data() + Corner;
    S.Stride = TileSize;
    if (!Frame.bSharedVisibility)
    {
        // The tile's pixels lie together: nothing nearer than 0 (all bits clear), no triangle
        // (-1, all bits set).
        std::memset(S.Nearness, 0, TilePixels * sizeof(float));
        std::memset(S.Cover, 0xFF, TilePixels * sizeof(int32_t));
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
        // Waiting masked pixels are decided first where this triangle reaches them, or when
        // another primitive's pixels would join them.
        const bool bMasked = Material.BlendMode == BLEND_Masked;
        if ((bMasked && S.Masked.Primitive != &P) ||
            S.Masked.Reaches(Part.X0 - Tile.X0, Part.Y0 - Tile.Y0, Part.X1 - Tile.X0, Part.Y1 - Tile.Y0))
        {
            DecideMasked(S, Tile, Width, Height);
        }
        if (!bMasked)
        {
            CoverBlocks(T, Id, Tile, Part, Frame.Clip, S);
            continue;
        }
        // The mask decides coverage: pixels nearer than what is there wait, with those of the
        // primitive's other triangles, to go through the material together; then each keeps or
        // drops its pixel.
        FMaskBatch& Batch = S.Masked;
        Batch.Primitive = &P;
        ForEachNearerRun(T, Tile, Part, Frame.Clip, S, [&](int32_t Y, int32_t X, int32_t Count, size_t, size_t Visible, const float* Nearness) {
            if (Batch.Count + Count > MaterialBatchSize)
            {
                DecideMasked(S, Tile, Width, Height);
            }
            Batch.Runs[Batch.Segments++] = {&T, Y, X, Count, Batch.Count};
            for (int32_t I = 0; I < Count; ++I)
            {
                Batch.Visible[Batch.Count + I] = static_cast<int32_t>(Visible) + I;
                Batch.Nearness[Batch.Count + I] = Nearness[I];
                Batch.Triangle[Batch.Count + I] = Id;
            }
            Batch.Count += Count;
            Batch.Waiting[Y - Tile.Y0] |= (Count >= 64 ? ~uint64_t{0} : ((uint64_t{1} << Count) - 1)) << (X - Tile.X0);
        });
    }
    DecideMasked(S, Tile, Width, Height);
    S.Masked.Primitive = nullptr;

    Times.VisibilityThreadSeconds += Clock.Lap();

    // Each row shaded in runs of pixels that show one primitive, into the capture's lit colours
    // (or taken as they are there). A row that shows nothing and nothing blends over is the
    // background, graded and packed once for the capture.
    const FLinearColor& Background = Frame.Background;
    float* const LitR = Frame.LitR.data() + Corner;
    float* const LitG = Frame.LitG.data() + Corner;
    float* const LitB = Frame.LitB.data() + Corner;
    float* const FogAmount = Shading.bFog ? Frame.FogAmount.data() + Corner : nullptr;
    bool RowShows[TileSize];
    for (int32_t Y = Tile.Y0; Y < Tile.Y1; ++Y)
    {
        const size_t Lit = static_cast<size_t>(Y - Tile.Y0) * S.Stride;
        float* R = LitR + Lit;
        float* G = LitG + Lit;
        float* B = LitB + Lit;
        float* Fogs = FogAmount ? FogAmount + Lit : nullptr;
        float* A = S.A + static_cast<size_t>((Y - Tile.Y0) * TileSize);
        const int32_t* Shows = S.Cover + static_cast<size_t>(Y - Tile.Y0) * S.Stride;
        int32_t Shown = -1;
        for (int32_t I = 0; I < TileWidth; ++I)
        {
            Shown &= Shows[I];
        }
        // All -1 (nothing) leaves -1; any triangle index clears the sign bit.
        RowShows[Y - Tile.Y0] = Shown >= 0;
        if (Shown >= 0 && Frame.bSharedShading)
        {
            ShowBackground(Shows, TileWidth, Background, R, G, B, A, Fogs);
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
            const int32_t TriangleIndex = Shows[X];
            if (TriangleIndex < 0)
            {
                int32_t End = X + 1;
                while (End < TileWidth && Shows[End] < 0)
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
            while (X < TileWidth && Shows[X] >= 0 && Frame.TrianglePrimitive[static_cast<size_t>(Shows[X])] == Primitive)
            {
                const int32_t Shown = Shows[X];
                int32_t End = X + 1;
                while (End < TileWidth && Shows[End] == Shown)
                {
                    ++End;
                }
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

    Times.ShadingThreadSeconds += Clock.Lap();

    // What blends, over what is behind it, tested against the depth of the opaque scene and
    // writing none, in drawing order (farthest first): over a copy, so that the lit colours stay
    // as they were shaded for the capture after.
    const float* ColourR = LitR;
    const float* ColourG = LitG;
    const float* ColourB = LitB;
    size_t ColourStride = S.Stride;
    if (bAnyBlends)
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
        ColourR = S.R;
        ColourG = S.G;
        ColourB = S.B;
        ColourStride = TileSize;
        float SR[MaterialBatchSize];
        float SG[MaterialBatchSize];
        float SB[MaterialBatchSize];
        for (const int32_t Id : Bin)
        {
            const FScreenTriangle& T = *Frame.Triangles[static_cast<size_t>(Id)];
            const FPreparedPrimitive& P = Frame.Prepared[static_cast<size_t>(Frame.TrianglePrimitive[static_cast<size_t>(Id)])];
            FTileRect Part;
            if (!P.bBlends || !Overlap(T, Tile, Part))
            {
                continue;
            }
            const FMaterialDescription& Material = *P.Primitive->Material.Description;
            BindInputs(P, In);
            ForEachNearerRun(T, Tile, Part, Frame.Clip, S, [&](int32_t Y, int32_t X, int32_t Count, size_t Offset, size_t Visible, const float*) {
                RowShows[Y - Tile.Y0] = true;
                InterpolateRun(T, Y, X, Count, Width, Height, InputsOf(Material, Shading), S);
                SceneDepthBehind(S.Nearness + Visible, Count, In.SceneDepth);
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
        }
    }

    Times.BlendingThreadSeconds += Clock.Lap();

    float Fogged[3][TileSize];
    float Graded[3][TileSize];
    for (int32_t Y = Tile.Y0; Y < Tile.Y1; ++Y)
    {
        const size_t Row = static_cast<size_t>((Y - Tile.Y0) * TileSize);
        if (!RowShows[Y - Tile.Y0] && Out.Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
        {
            std::memcpy(Out.Pixels + static_cast<size_t>(Y) * Out.RowPitch + static_cast<size_t>(Tile.X0) * 8, Frame.BackgroundHalfs,
                        static_cast<size_t>(TileWidth) * 8);
            continue;
        }
        const size_t Colour = static_cast<size_t>(Y - Tile.Y0) * ColourStride;
        const float* R = ColourR + Colour;
        const float* G = ColourG + Colour;
        const float* B = ColourB + Colour;
        if (FogAmount && !bAnyBlends)
        {
            FogRow(Shading.Light.FogColor, R, G, B, FogAmount + Colour, TileWidth, Fogged[0], Fogged[1], Fogged[2]);
            R = Fogged[0];
            G = Fogged[1];
            B = Fogged[2];
        }
        if (Frame.bFinalColor)
        {
            Grading.Apply(R, G, B, Graded[0], Graded[1], Graded[2], TileWidth);
            R = Graded[0];
            G = Graded[1];
            B = Graded[2];
        }
        WriteRow(Out, Y, Tile.X0, TileWidth, R, G, B, S.A + Row);
    }
    Times.OutputThreadSeconds += Clock.Lap();
}
} // namespace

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
        if (Primitive.Mesh && Primitive.Material.Description)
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
    // The capture right before, of the same opaque scene from the same place and at the same
    // size (the other layer of a camera's frame), set up these triangles already; with no clip
    // plane in either, it found what every pixel shows too.
    bool bSameOpaque = Frame.bKept && Command == Frame.KeptCommand + 1 && Frame.Width == Width && Frame.Height == Height &&
                       Frame.KeptView.Equals(View.ViewToWorld, 0.0f) && Frame.KeptFOV == View.HorizontalFOV &&
                       Frame.KeptNear == GNearClippingPlane && Frame.KeptPrimitives.size() == OpaqueCount;
    for (size_t Index = 0; bSameOpaque && Index < OpaqueCount; ++Index)
    {
        bSameOpaque = SamePrimitive(*Order[Index], Frame.KeptPrimitives[Index]);
    }
    Frame.bSharedVisibility = bSameOpaque && Frame.bKeptVisibility && !View.bClipPlane;
    const FSceneShading Shading{Light, ViewOrigin, View.ShowFlags.Lighting, Light.bHasHeightFog && View.ShowFlags.Fog};
    // Lit the same way, the same pixels of the same primitives are the same colours.
    // Fog is kept apart from the lit colours, so that a capture without fog shares them too.
    Frame.bSharedShading = Frame.bSharedVisibility && SameLighting(Frame.KeptLighting, Light) &&
                           Frame.bKeptLightingShown == Shading.bLightingShown && (Frame.bKeptFog || !Shading.bFog);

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
        Frame.KeptPrimitives.clear();
        for (size_t Index = 0; Index < OpaqueCount; ++Index)
        {
            Frame.KeptPrimitives.push_back(*Order[Index]);
        }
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
        AtLeast(Frame.Cover, Tiles * TilePixels);
        AtLeast(Frame.Nearness, Tiles * TilePixels);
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
            Grading.Apply(Channels[0], Channels[1], Channels[2], Graded[0], Graded[1], Graded[2], TileSize);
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
    });
    // The bound textures are not kept past the capture.
    Frame.Prepared.clear();
    Frame.bKept = true;
    Frame.KeptCommand = Command;
    Frame.KeptView = View.ViewToWorld;
    Frame.KeptFOV = View.HorizontalFOV;
    Frame.KeptNear = GNearClippingPlane;
    Frame.bKeptVisibility = !View.bClipPlane;
    Frame.KeptLighting = Light;
    Frame.bKeptLightingShown = Shading.bLightingShown;
    // Fog amounts made by this capture, or still those of the one it shared with.
    Frame.bKeptFog = Shading.bFog || (Frame.bSharedShading && Frame.bKeptFog);
    Times.TileSeconds = Clock.Lap();
    AddPhaseTimes(Times);
}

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

void DrawMaterialRect(const FMaterialRenderProxy& Material, FTextureResource* Target, float X, float Y, float W, float H, float U,
                      float V, float UW, float VH)
{
    FTargetAccess Out;
    if (!Material.Description || (!Material.Description->Pixel && !Material.Description->Batch) || !Describe(Target, Out) || W <= 0.0f ||
        H <= 0.0f)
    {
        return;
    }
    FPhaseClock Clock;
    const FMaterialDescription& Description = *Material.Description;
    // Pixels whose centres lie inside the rectangle.
    const int32_t X0 = std::max(0, static_cast<int32_t>(std::ceil(X - 0.5f)));
    const int32_t Y0 = std::max(0, static_cast<int32_t>(std::ceil(Y - 0.5f)));
    const int32_t X1 = std::min(Out.Width, static_cast<int32_t>(std::ceil(X + W - 0.5f)));
    const int32_t Y1 = std::min(Out.Height, static_cast<int32_t>(std::ceil(Y + H - 0.5f)));
    if (X1 <= X0 || Y1 <= Y0)
    {
        return;
    }
    const FBoundMaterial Bound(Material);
    // An opaque draw across whole rows replaces them: what they held is never read.
    const bool bBlends = Description.BlendMode == BLEND_Translucent || Description.BlendMode == BLEND_Additive ||
                         Description.BlendMode == BLEND_AlphaHoldout || Description.BlendMode == BLEND_Masked;
    if (!AccessRows(Target, Out, Y0, Y1, !bBlends && X0 == 0 && X1 == Out.Width))
    {
        return;
    }
    // Bands of rows shared out among the threads; each pixel is drawn by one of them only.
    constexpr int32_t BandRows = 8;
    const int32_t Bands = (Y1 - Y0 + BandRows - 1) / BandRows;
    // Steps across the rectangle instead of a division per pixel.
    const float StepU = UW / W;
    const float StepV = VH / H;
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
        for (int32_t PY = Y0 + FirstRow; PY < Y0 + LastRow; ++PY)
        {
            const float RowV = V + (static_cast<float>(PY) + 0.5f - Y) * StepV;
            for (int32_t First = X0; First < X1; First += MaterialBatchSize)
            {
                const int32_t Count = std::min(MaterialBatchSize, X1 - First);
                RectangleCoordinates(*In, First, Count, PY, U, RowV, X, StepU, InvWidth, InvHeight);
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

void DescribeScene(const FSceneSnapshot& Scene, FCaptureGeometry& Out)
{
    const FSceneView& View = Scene.View;
    const FSceneLighting& Light = Scene.Lighting;
    Out.ViewToWorld = View.ViewToWorld;
    Out.HorizontalFOV = View.HorizontalFOV;
    Out.NearPlane = GNearClippingPlane;
    Out.bFinalColor = View.bFinalColor;
    Out.bLighting = View.ShowFlags.Lighting;
    Out.bHasSun = Light.bHasSun;
    Out.SunDirection = Light.SunDirection;
    Out.SunColor = Light.SunColor;
    Out.Ambient = Light.Ambient;
    Out.bFog = Light.bHasHeightFog && View.ShowFlags.Fog;
    Out.FogDensity = Light.FogDensity;
    Out.FogHeightFalloff = Light.FogHeightFalloff;
    Out.FogHeight = Light.FogHeight;
    Out.FogColor = Light.FogColor;
    Out.Background = Light.bHasSky && View.ShowFlags.AtmosphericFog ? FLinearColor(Light.SkyColor.R, Light.SkyColor.G, Light.SkyColor.B, 0.0f)
                                                                    : FLinearColor(0.0f, 0.0f, 0.0f, 0.0f);
    const FGrading Grading(View);
    Out.Exposure = Grading.Exposure;
    for (int32_t C = 0; C < 3; ++C)
    {
        Out.Saturation[C] = Grading.bSaturation ? Grading.Saturation[C] : 1.0f;
        Out.Gain[C] = Grading.bGain ? Grading.Gain[C] : 1.0f;
    }
    for (const FScenePrimitive& Primitive : Scene.Primitives)
    {
        if (!Primitive.Mesh || !Primitive.Material.Description)
        {
            continue;
        }
        const FMaterialDescription& Material = *Primitive.Material.Description;
        const FBoundMaterial Bound(Primitive.Material);
        FCapturePrimitive Described;
        Described.Positions.resize(static_cast<size_t>(Primitive.Mesh->Vertices.Num()));
        Described.Normals.resize(static_cast<size_t>(Primitive.Mesh->Vertices.Num()));
        TransformVertices(Primitive, Bound, 0, Primitive.Mesh->Vertices.Num(), Described.Positions.data(), Described.Normals.data());
        for (const FStaticMeshVertex& Vertex : Primitive.Mesh->Vertices)
        {
            Described.UVs.push_back(Vertex.UV);
        }
        for (const uint32 Index : Primitive.Mesh->Indices)
        {
            Described.Indices.push_back(Index);
        }
        Described.Material.Path = TCHAR_TO_UTF8(*Material.Path);
        Described.Material.BlendMode = Material.BlendMode;
        Described.Material.ShadingModel = Material.ShadingModel;
        Described.Material.bTwoSided = Material.bTwoSided;
        Described.Material.Vectors.assign(Primitive.Material.Vectors.GetData(), Primitive.Material.Vectors.GetData() + Primitive.Material.Vectors.Num());
        Described.Material.Scalars.assign(Primitive.Material.Scalars.GetData(), Primitive.Material.Scalars.GetData() + Primitive.Material.Scalars.Num());
        for (const FMaterialTexture& Texture : Bound.Textures)
        {
            FCaptureTexture Texels;
            Texels.Width = Texture.GetWidth();
            Texels.Height = Texture.GetHeight();
            for (int32_t Y = 0; Y < Texels.Height; ++Y)
            {
                for (int32_t X = 0; X < Texels.Width; ++X)
                {
                    Texels.Texels.push_back(Texture.Load(X, Y));
                }
            }
            Described.Material.Textures.push_back(std::move(Texels));
        }
        Out.Primitives.push_back(std::move(Described));
    }
}
} // namespace Renderer
