#include "SceneRenderer.h"

#include "D3D11StandIn/GpuQueue.h"
#include "CoreGlobals.h"
#include "DynamicRHI.h"
#include "EngineStandIn/HalfFloats.h"
#include "EngineStandIn/Rasterizer.h"
#include "EngineStandIn/RenderWorkers.h"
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

// The pixel loops are built twice, for SSE2 and for AVX2, and the processor picks; without FMA in
// either, so both give the same results.
#define QUORVEL_PIXEL_LOOPS __attribute__((target_clones("avx2", "default")))

namespace Renderer
{
namespace
{
// World position (3), normal (3), texture coordinates (2).
constexpr int32_t NumVaryings = 8;

struct FTargetAccess
{
    ID3D11Texture2D* Texture = nullptr;
    uint8_t* Pixels = nullptr;
    unsigned RowPitch = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
};

// The texture's memory once every copy issued before is done.
bool Access(FTextureResource* Resource, FTargetAccess& Out)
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
    D3D11StandIn::FinishQueuedWork(static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice()));
    D3D11_TEXTURE2D_DESC Desc;
    Out.Texture->GetDesc(&Desc);
    Out.Width = static_cast<int32_t>(Desc.Width);
    Out.Height = static_cast<int32_t>(Desc.Height);
    Out.Format = Desc.Format;
    Out.Pixels = D3D11StandIn::TexturePixels(Out.Texture, &Out.RowPitch);
    return Out.Pixels != nullptr;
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

std::atomic<int32_t> RequestedWorkers{0};

// Runs Work(FirstRow, LastRow) over bands of rows, each but the first on another thread: each
// pixel is drawn by one thread only, in the same order as by one, so the result does not depend
// on scheduling.
void ForRowBands(int32_t Height, const std::function<void(int32_t, int32_t)>& Work)
{
    const int32_t Bands = Height < 64 ? 1 : GetWorkerCount();
    std::vector<std::thread> Others;
    for (int32_t Band = 1; Band < Bands; ++Band)
    {
        Others.emplace_back([&, Band] { Work(Height * Band / Bands, Height * (Band + 1) / Bands); });
    }
    Work(0, Height / Bands);
    for (std::thread& Other : Others)
    {
        Other.join();
    }
}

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
    uint16 Halfs[4][MaterialBatchSize];
    uint16* Row = reinterpret_cast<uint16*>(Target.Pixels + static_cast<size_t>(Y) * Target.RowPitch) + static_cast<size_t>(X0) * 4;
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
void RunMaterial(const FMaterialDescription& Material, const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out)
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

    void Apply(float* R, float* G, float* B, int32_t Count) const;
};

QUORVEL_PIXEL_LOOPS void FGrading::Apply(float* R, float* G, float* B, int32_t Count) const
{
    for (int32_t I = 0; I < Count; ++I)
    {
        R[I] *= Exposure;
        G[I] *= Exposure;
        B[I] *= Exposure;
    }
    if (bSaturation)
    {
        for (int32_t I = 0; I < Count; ++I)
        {
            const float Luma = 0.2126f * R[I] + 0.7152f * G[I] + 0.0722f * B[I];
            R[I] = Luma + (R[I] - Luma) * Saturation[0];
            G[I] = Luma + (G[I] - Luma) * Saturation[1];
            B[I] = Luma + (B[I] - Luma) * Saturation[2];
        }
    }
    if (bGain)
    {
        for (int32_t I = 0; I < Count; ++I)
        {
            R[I] *= Gain[0];
            G[I] *= Gain[1];
            B[I] *= Gain[2];
        }
    }
    for (int32_t I = 0; I < Count; ++I)
    {
        R[I] = ToneMap(R[I]);
        G[I] = ToneMap(G[I]);
        B[I] = ToneMap(B[I]);
    }
}

// A primitive ready to draw: its material with bound textures, and its triangles set up once for
// every band.
struct FPreparedPrimitive
{
    const FScenePrimitive* Primitive = nullptr;
    std::unique_ptr<FBoundMaterial> Bound;
    bool bBlends = false;
    size_t FirstTriangle = 0;
    size_t EndTriangle = 0;
};

// What shading a pixel of the scene needs beyond its material.
struct FSceneShading
{
    const FSceneLighting& Light;
    FVector ViewOrigin;
    bool bLightingShown = true;
    bool bFog = false;
};

// The material inputs of Count pixels of row Y from X0, all covered by the triangle: the planes
// stepped along the row, which gives what weighting the corners pixel by pixel would, to within
// float rounding.
QUORVEL_PIXEL_LOOPS void InterpolateRun(const FScreenTriangle& T, int32_t Y, int32_t X0, int32_t Count, int32_t Width, int32_t Height,
                                        FMaterialBatchInputs& In)
{
    for (int32_t I = 0; I < Count; ++I)
    {
        In.ScreenU[I] = (static_cast<float>(X0 + I) + 0.5f) / static_cast<float>(Width);
        In.ScreenV[I] = (static_cast<float>(Y) + 0.5f) / static_cast<float>(Height);
    }
    // Each plane at the run's first pixel centre, then one step per pixel.
    const double PX = X0 + 0.5;
    const double PY = Y + 0.5;
    float Start[1 + NumVaryings];
    float Step[1 + NumVaryings];
    for (int32_t Value = 0; Value <= NumVaryings; ++Value)
    {
        Start[Value] = static_cast<float>(T.PlaneX[Value] * PX + (T.PlaneY[Value] * PY + T.PlaneC[Value]));
        Step[Value] = static_cast<float>(T.PlaneX[Value]);
    }
    In.Count = Count;
    for (int32_t I = 0; I < Count; ++I)
    {
        In.PixelDepth[I] = 1.0f / (Start[0] + static_cast<float>(I) * Step[0]);
        In.SceneDepth[I] = In.PixelDepth[I];
    }
    float* const Values[NumVaryings] = {In.WorldX, In.WorldY, In.WorldZ, In.NormalX, In.NormalY, In.NormalZ, In.U, In.V};
    for (int32_t Value = 0; Value < NumVaryings; ++Value)
    {
        float* Out = Values[Value];
        const float First = Start[1 + Value];
        const float Delta = Step[1 + Value];
        for (int32_t I = 0; I < Count; ++I)
        {
            Out[I] = (First + static_cast<float>(I) * Delta) * In.PixelDepth[I];
        }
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

// Lights and fogs the material's outputs: the colour of each pixel, before blending.
QUORVEL_PIXEL_LOOPS void LightRun(const FSceneShading& Shading, const FMaterialDescription& Material, const FMaterialBatchInputs& In,
                                  const FMaterialBatchOutputs& Out, float* R, float* G, float* B)
{
    const int32_t Count = In.Count;
    const FSceneLighting& Light = Shading.Light;
    std::copy(Out.EmissiveR, Out.EmissiveR + Count, R);
    std::copy(Out.EmissiveG, Out.EmissiveG + Count, G);
    std::copy(Out.EmissiveB, Out.EmissiveB + Count, B);
    if (Material.ShadingModel == MSM_DefaultLit)
    {
        const bool bLit = Shading.bLightingShown;
        const bool bSun = bLit && Light.bHasSun;
        const float Ambient[3] = {bLit ? Light.Ambient.R : 1.0f, bLit ? Light.Ambient.G : 1.0f, bLit ? Light.Ambient.B : 1.0f};
        const FVector Sun = Light.SunDirection;
        const FLinearColor SunColor = Light.SunColor;
        for (int32_t I = 0; I < Count; ++I)
        {
            float InR = Ambient[0];
            float InG = Ambient[1];
            float InB = Ambient[2];
            if (bSun)
            {
                const float Facing = std::max(0.0f, -(In.NormalX[I] * Sun.X + In.NormalY[I] * Sun.Y + In.NormalZ[I] * Sun.Z));
                InR = InR + SunColor.R * Facing;
                InG = InG + SunColor.G * Facing;
                InB = InB + SunColor.B * Facing;
            }
            R[I] = R[I] + Out.BaseR[I] * InR;
            G[I] = G[I] + Out.BaseG[I] * InG;
            B[I] = B[I] + Out.BaseB[I] * InB;
        }
    }
    if (Shading.bFog)
    {
        const FVector Origin = Shading.ViewOrigin;
        const FLinearColor Fog = Light.FogColor;
        for (int32_t I = 0; I < Count; ++I)
        {
            const float Height = In.WorldZ[I] - Light.FogHeight;
            const float Density = Light.FogDensity * ExpApprox(-Light.FogHeightFalloff * std::max(Height, 0.0f));
            const float DX = In.WorldX[I] - Origin.X;
            const float DY = In.WorldY[I] - Origin.Y;
            const float DZ = In.WorldZ[I] - Origin.Z;
            const float Amount = 1.0f - ExpApprox(-Density * std::sqrt(DX * DX + DY * DY + DZ * DZ));
            R[I] = R[I] + (Fog.R - R[I]) * Amount;
            G[I] = G[I] + (Fog.G - G[I]) * Amount;
            B[I] = B[I] + (Fog.B - B[I]) * Amount;
        }
    }
}

// Marks the pixels of a row span that the triangle covers and is nearest at, without branches.
QUORVEL_PIXEL_LOOPS void CoverSpan(const FScreenTriangle& T, int32_t Id, int32_t FirstX, int32_t LastX, const double* RowBase,
                                   float* RowNearness, int32_t* RowCover)
{
    for (int32_t X = FirstX; X <= LastX; ++X)
    {
        const double PX = X + 0.5;
        const double W0 = T.EdgeA[0] * PX + RowBase[0];
        const double W1 = T.EdgeA[1] * PX + RowBase[1];
        const double W2 = T.EdgeA[2] * PX + RowBase[2];
        const float Inverse =
            PixelInverseDepth(T, static_cast<float>(W0 * T.InvArea), static_cast<float>(W1 * T.InvArea), static_cast<float>(W2 * T.InvArea));
        const bool bTake = CoversCentre(T, W0, W1, W2) & (Inverse > RowNearness[X]);
        RowNearness[X] = bTake ? Inverse : RowNearness[X];
        RowCover[X] = bTake ? Id : RowCover[X];
    }
}

// The inputs a primitive's material sees, apart from the per-pixel values.
void BindInputs(const FPreparedPrimitive& Prepared, FMaterialBatchInputs& In)
{
    In.Textures = Prepared.Bound->Textures.data();
    In.Vectors = Prepared.Primitive->Material.Vectors.GetData();
    In.Scalars = Prepared.Primitive->Material.Scalars.GetData();
}
} // namespace

void SetWorkerCount(int32_t Count)
{
    RequestedWorkers = std::max(0, Count);
}

int32_t GetWorkerCount()
{
    const int32_t Count = RequestedWorkers;
    return Count > 0 ? Count : std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

void RenderScene(const FSceneSnapshot& Scene, FTextureResource* Target)
{
    FTargetAccess Out;
    if (!Access(Target, Out))
    {
        return;
    }
    const FSceneView& View = Scene.View;
    const FSceneLighting& Light = Scene.Lighting;
    const int32_t Width = Out.Width;
    const int32_t Height = Out.Height;
    const FLinearColor Background =
        Light.bHasSky && View.ShowFlags.AtmosphericFog ? FLinearColor(Light.SkyColor.R, Light.SkyColor.G, Light.SkyColor.B, 0.0f)
                                                       : FLinearColor(0.0f, 0.0f, 0.0f, 0.0f);
    const FTransform WorldToView = View.ViewToWorld.Inverse();
    const float Focal = 1.0f / std::tan(View.HorizontalFOV * 0.5f * PI / 180.0f);
    const float Aspect = static_cast<float>(Width) / static_cast<float>(Height);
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

    FRasterState State;
    State.Width = Width;
    State.Height = Height;
    State.NearPlane = GNearClippingPlane;
    State.bUserClipPlane = View.bClipPlane;
    State.NumVaryings = NumVaryings;

    // Every primitive's bound textures and triangles, made once for both bands. The triangles'
    // memory is kept for the next capture on this thread, as the buffers below are.
    std::vector<FPreparedPrimitive> Prepared(Order.size());
    thread_local std::vector<FScreenTriangle> TriangleStore;
    thread_local std::vector<int32_t> TrianglePrimitiveStore;
    std::vector<FScreenTriangle>& Triangles = TriangleStore;
    std::vector<int32_t>& TrianglePrimitive = TrianglePrimitiveStore;
    Triangles.clear();
    TrianglePrimitive.clear();
    bool bAnyBlends = false;
    for (size_t Index = 0; Index < Order.size(); ++Index)
    {
        const FScenePrimitive* Primitive = Order[Index];
        FPreparedPrimitive& P = Prepared[Index];
        P.Primitive = Primitive;
        P.Bound = std::make_unique<FBoundMaterial>(Primitive->Material);
        P.bBlends = Blends(Primitive);
        bAnyBlends |= P.bBlends;
        P.FirstTriangle = Triangles.size();
        State.bCullBackFaces = !Primitive->Material.Description->bTwoSided;
        const FStaticMeshRenderData& Mesh = *Primitive->Mesh;
        const FMaterialDescription& Material = *Primitive->Material.Description;
        // Every vertex in the world and in view once, however many triangles share it.
        thread_local std::vector<FVector> WorldStore;
        thread_local std::vector<FVector> NormalStore;
        std::vector<FVector>& WorldPositions = WorldStore;
        std::vector<FVector>& Normals = NormalStore;
        WorldPositions.resize(static_cast<size_t>(Mesh.Vertices.Num()));
        Normals.resize(static_cast<size_t>(Mesh.Vertices.Num()));
        FMaterialVertexInputs VertexInputs;
        VertexInputs.LocalToWorld = Primitive->LocalToWorld;
        VertexInputs.Textures = P.Bound->Textures.data();
        VertexInputs.Vectors = Primitive->Material.Vectors.GetData();
        VertexInputs.Scalars = Primitive->Material.Scalars.GetData();
        for (int32 Vertex = 0; Vertex < Mesh.Vertices.Num(); ++Vertex)
        {
            const FStaticMeshVertex& Source = Mesh.Vertices[Vertex];
            FVector World = Primitive->LocalToWorld.TransformPosition(Source.Position);
            if (Material.Vertex)
            {
                VertexInputs.LocalPosition = Source.Position;
                VertexInputs.WorldPosition = World;
                VertexInputs.UV = Source.UV;
                World = World + Material.Vertex(VertexInputs);
            }
            WorldPositions[static_cast<size_t>(Vertex)] = World;
            Normals[static_cast<size_t>(Vertex)] = Primitive->LocalToWorld.TransformVector(Source.Normal).GetSafeNormal();
        }
        FClipVertex Corners[3];
        for (int32 Corner = 0; Corner + 2 < Mesh.Indices.Num(); Corner += 3)
        {
            for (int32 C = 0; C < 3; ++C)
            {
                const int32 VertexIndex = static_cast<int32>(Mesh.Indices[Corner + C]);
                const FStaticMeshVertex& Source = Mesh.Vertices[VertexIndex];
                const FVector& World = WorldPositions[static_cast<size_t>(VertexIndex)];
                const FVector& Normal = Normals[static_cast<size_t>(VertexIndex)];
                // View space: X forward, Y right, Z up.
                const FVector InView = WorldToView.TransformPosition(World);
                FClipVertex& V = Corners[C];
                V.Position[0] = InView.Y * Focal;
                V.Position[1] = InView.Z * Focal * Aspect;
                V.Position[2] = 0.0f;
                V.Position[3] = InView.X;
                V.ClipDistance = View.bClipPlane ? ((World - View.ClipPlaneBase) | View.ClipPlaneNormal) : 0.0f;
                const float Values[NumVaryings] = {World.X, World.Y, World.Z, Normal.X, Normal.Y, Normal.Z, Source.UV.X, Source.UV.Y};
                std::copy(Values, Values + NumVaryings, V.Varyings);
            }
            FScreenTriangle Set[MaxSetupTriangles];
            const int32_t Made = SetupTriangles(Corners, State, Set);
            Triangles.insert(Triangles.end(), Set, Set + Made);
            TrianglePrimitive.insert(TrianglePrimitive.end(), static_cast<size_t>(Made), static_cast<int32_t>(Index));
        }
        P.EndTriangle = Triangles.size();
    }

    // Kept between captures on the rendering thread: a capture reuses the memory of the one
    // before. Bound to references, so the band threads draw into this thread's buffers.
    thread_local std::vector<float> NearnessStore;
    thread_local std::vector<int32_t> CoverStore;
    thread_local std::vector<FLinearColor> ColorStore;
    std::vector<float>& Nearness = NearnessStore;
    std::vector<int32_t>& Cover = CoverStore;
    std::vector<FLinearColor>& Color = ColorStore;
    Nearness.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), 0.0f);
    Cover.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), -1);
    if (bAnyBlends)
    {
        Color.resize(static_cast<size_t>(Width) * static_cast<size_t>(Height));
    }
    const FSceneShading Shading{Light, ViewOrigin, View.ShowFlags.Lighting, Light.bHasHeightFog && View.ShowFlags.Fog};
    const FGrading Grading(View);
    const bool bFinalColor = View.bFinalColor;

    ForRowBands(Height, [&](int32_t FirstRow, int32_t LastRow) {
        auto In = std::make_unique<FMaterialBatchInputs>();
        auto Outputs = std::make_unique<FMaterialBatchOutputs>();
        // Which triangle each pixel shows, by 1/depth (the larger the nearer): opaque ones write it
        // where they are nearest, masked ones only where their mask lets them too.
        for (size_t PrimitiveIndex = 0; PrimitiveIndex < Prepared.size(); ++PrimitiveIndex)
        {
            const FPreparedPrimitive& P = Prepared[PrimitiveIndex];
            if (P.bBlends)
            {
                continue;
            }
            const FMaterialDescription& Material = *P.Primitive->Material.Description;
            BindInputs(P, *In);
            for (size_t TriangleIndex = P.FirstTriangle; TriangleIndex < P.EndTriangle; ++TriangleIndex)
            {
                const FScreenTriangle& T = Triangles[TriangleIndex];
                const int32_t Id = static_cast<int32_t>(TriangleIndex);
                if (Material.BlendMode == BLEND_Masked)
                {
                    // The mask decides coverage: runs of pixels nearer than what is there go
                    // through the material together, then each keeps or drops its pixel.
                    int32_t RunY = -1;
                    int32_t RunX = 0;
                    int32_t RunCount = 0;
                    float RunNearness[MaterialBatchSize];
                    const auto Flush = [&] {
                        if (RunCount == 0)
                        {
                            return;
                        }
                        InterpolateRun(T, RunY, RunX, RunCount, Width, Height, *In);
                        RunMaterial(Material, *In, *Outputs);
                        const size_t Row = static_cast<size_t>(RunY) * static_cast<size_t>(Width) + static_cast<size_t>(RunX);
                        for (int32_t I = 0; I < RunCount; ++I)
                        {
                            if (!(Outputs->OpacityMask[I] < 0.333f))
                            {
                                Nearness[Row + static_cast<size_t>(I)] = RunNearness[I];
                                Cover[Row + static_cast<size_t>(I)] = Id;
                            }
                        }
                        RunCount = 0;
                    };
                    ForEachCoveredPixel(T, FirstRow, LastRow, [&](int32_t X, int32_t Y, float B0, float B1, float B2) {
                        const float Inverse = PixelInverseDepth(T, B0, B1, B2);
                        const size_t Pixel = static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X);
                        if (!(Inverse > Nearness[Pixel]))
                        {
                            Flush();
                            return;
                        }
                        if (RunCount > 0 && (Y != RunY || X != RunX + RunCount || RunCount == MaterialBatchSize))
                        {
                            Flush();
                        }
                        if (RunCount == 0)
                        {
                            RunY = Y;
                            RunX = X;
                        }
                        RunNearness[RunCount++] = Inverse;
                    });
                    Flush();
                    continue;
                }
                ForEachRowSpan(T, FirstRow, LastRow, [&](int32_t Y, int32_t FirstX, int32_t LastX, const double* RowBase) {
                    const size_t Row = static_cast<size_t>(Y) * static_cast<size_t>(Width);
                    CoverSpan(T, Id, FirstX, LastX, RowBase, Nearness.data() + Row, Cover.data() + Row);
                });
            }
        }

        // Each row shaded in runs of pixels that show the same triangle.
        std::vector<float> Row[4];
        for (std::vector<float>& Channel : Row)
        {
            Channel.resize(static_cast<size_t>(Width));
        }
        auto FinishRow = [&](int32_t Y, float* R, float* G, float* B, float* A) {
            if (bFinalColor)
            {
                Grading.Apply(R, G, B, Width);
            }
            WriteRow(Out, Y, 0, Width, R, G, B, A);
        };
        for (int32_t Y = FirstRow; Y < LastRow; ++Y)
        {
            float* R = Row[0].data();
            float* G = Row[1].data();
            float* B = Row[2].data();
            float* A = Row[3].data();
            const int32_t* Shows = Cover.data() + static_cast<size_t>(Y) * static_cast<size_t>(Width);
            int32_t X = 0;
            while (X < Width)
            {
                const int32_t TriangleIndex = Shows[X];
                int32_t End = X + 1;
                while (End < Width && End - X < MaterialBatchSize && Shows[End] == TriangleIndex)
                {
                    ++End;
                }
                const int32_t Count = End - X;
                if (TriangleIndex < 0)
                {
                    std::fill(R + X, R + End, Background.R);
                    std::fill(G + X, G + End, Background.G);
                    std::fill(B + X, B + End, Background.B);
                    std::fill(A + X, A + End, Background.A);
                }
                else
                {
                    const FPreparedPrimitive& P = Prepared[static_cast<size_t>(TrianglePrimitive[static_cast<size_t>(TriangleIndex)])];
                    const FMaterialDescription& Material = *P.Primitive->Material.Description;
                    BindInputs(P, *In);
                    InterpolateRun(Triangles[static_cast<size_t>(TriangleIndex)], Y, X, Count, Width, Height, *In);
                    RunMaterial(Material, *In, *Outputs);
                    LightRun(Shading, Material, *In, *Outputs, R + X, G + X, B + X);
                    std::fill(A + X, A + End, 1.0f);
                }
                X = End;
            }
            if (!bAnyBlends)
            {
                FinishRow(Y, R, G, B, A);
                continue;
            }
            FLinearColor* Stored = Color.data() + static_cast<size_t>(Y) * static_cast<size_t>(Width);
            for (int32_t I = 0; I < Width; ++I)
            {
                Stored[I] = FLinearColor(R[I], G[I], B[I], A[I]);
            }
        }
        if (!bAnyBlends)
        {
            return;
        }

        // What blends, over what is behind it, tested against the depth of the opaque scene and
        // writing none: in runs of neighbouring pixels that pass, as the opaque shading does.
        float SR[MaterialBatchSize];
        float SG[MaterialBatchSize];
        float SB[MaterialBatchSize];
        for (const FPreparedPrimitive& P : Prepared)
        {
            if (!P.bBlends)
            {
                continue;
            }
            const FMaterialDescription& Material = *P.Primitive->Material.Description;
            BindInputs(P, *In);
            const auto BlendRun = [&](const FScreenTriangle& T, int32_t Y, int32_t X0, int32_t Count) {
                InterpolateRun(T, Y, X0, Count, Width, Height, *In);
                const float* Behind = Nearness.data() + static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X0);
                for (int32_t I = 0; I < Count; ++I)
                {
                    In->SceneDepth[I] = Behind[I] > 0.0f ? 1.0f / Behind[I] : std::numeric_limits<float>::infinity();
                }
                RunMaterial(Material, *In, *Outputs);
                LightRun(Shading, Material, *In, *Outputs, SR, SG, SB);
                FLinearColor* Pixels = Color.data() + static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X0);
                for (int32_t I = 0; I < Count; ++I)
                {
                    FLinearColor& C = Pixels[I];
                    const float Alpha = std::clamp(Outputs->Opacity[I], 0.0f, 1.0f);
                    if (Material.BlendMode == BLEND_AlphaHoldout)
                    {
                        C = FLinearColor(C.R + (SR[I] - C.R) * Alpha, C.G + (SG[I] - C.G) * Alpha, C.B + (SB[I] - C.B) * Alpha, C.A * (1.0f - Alpha));
                    }
                    else if (Material.BlendMode == BLEND_Translucent)
                    {
                        C = FLinearColor(C.R + (SR[I] - C.R) * Alpha, C.G + (SG[I] - C.G) * Alpha, C.B + (SB[I] - C.B) * Alpha,
                                         C.A + (1.0f - C.A) * Alpha);
                    }
                    else
                    {
                        C = FLinearColor(C.R + SR[I], C.G + SG[I], C.B + SB[I], C.A);
                    }
                }
            };
            for (size_t TriangleIndex = P.FirstTriangle; TriangleIndex < P.EndTriangle; ++TriangleIndex)
            {
                const FScreenTriangle& T = Triangles[TriangleIndex];
                int32_t RunY = -1;
                int32_t RunX = 0;
                int32_t RunCount = 0;
                const auto Flush = [&] {
                    if (RunCount > 0)
                    {
                        BlendRun(T, RunY, RunX, RunCount);
                    }
                    RunCount = 0;
                };
                ForEachCoveredPixel(T, FirstRow, LastRow, [&](int32_t X, int32_t Y, float B0, float B1, float B2) {
                    const size_t Pixel = static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X);
                    if (!(PixelInverseDepth(T, B0, B1, B2) > Nearness[Pixel]))
                    {
                        Flush();
                        return;
                    }
                    if (RunCount > 0 && (Y != RunY || X != RunX + RunCount || RunCount == MaterialBatchSize))
                    {
                        Flush();
                    }
                    if (RunCount == 0)
                    {
                        RunY = Y;
                        RunX = X;
                    }
                    ++RunCount;
                });
                Flush();
            }
        }
        for (int32_t Y = FirstRow; Y < LastRow; ++Y)
        {
            const FLinearColor* Stored = Color.data() + static_cast<size_t>(Y) * static_cast<size_t>(Width);
            for (int32_t I = 0; I < Width; ++I)
            {
                Row[0][static_cast<size_t>(I)] = Stored[I].R;
                Row[1][static_cast<size_t>(I)] = Stored[I].G;
                Row[2][static_cast<size_t>(I)] = Stored[I].B;
                Row[3][static_cast<size_t>(I)] = Stored[I].A;
            }
            FinishRow(Y, Row[0].data(), Row[1].data(), Row[2].data(), Row[3].data());
        }
    });
}

void DrawMaterialRect(const FMaterialRenderProxy& Material, FTextureResource* Target, float X, float Y, float W, float H, float U,
                      float V, float UW, float VH)
{
    FTargetAccess Out;
    if (!Material.Description || (!Material.Description->Pixel && !Material.Description->Batch) || !Access(Target, Out) || W <= 0.0f ||
        H <= 0.0f)
    {
        return;
    }
    const FMaterialDescription& Description = *Material.Description;
    const FBoundMaterial Bound(Material);
    // Pixels whose centres lie inside the rectangle.
    const int32_t X0 = std::max(0, static_cast<int32_t>(std::ceil(X - 0.5f)));
    const int32_t Y0 = std::max(0, static_cast<int32_t>(std::ceil(Y - 0.5f)));
    const int32_t X1 = std::min(Out.Width, static_cast<int32_t>(std::ceil(X + W - 0.5f)));
    const int32_t Y1 = std::min(Out.Height, static_cast<int32_t>(std::ceil(Y + H - 0.5f)));
    if (X1 <= X0 || Y1 <= Y0)
    {
        return;
    }
    ForRowBands(Y1 - Y0, [&](int32_t FirstRow, int32_t LastRow) {
        // Each band its own inputs: the two bands run the same function object at once.
        auto In = std::make_unique<FMaterialBatchInputs>();
        auto Outputs = std::make_unique<FMaterialBatchOutputs>();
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
            const float RowV = V + (PY + 0.5f - Y) / H * VH;
            for (int32_t First = X0; First < X1; First += MaterialBatchSize)
            {
                const int32_t Count = std::min(MaterialBatchSize, X1 - First);
                In->Count = Count;
                for (int32_t I = 0; I < Count; ++I)
                {
                    In->U[I] = U + (static_cast<float>(First + I) + 0.5f - X) / W * UW;
                    In->V[I] = RowV;
                    In->ScreenU[I] = (static_cast<float>(First + I) + 0.5f) / static_cast<float>(Out.Width);
                    In->ScreenV[I] = (static_cast<float>(PY) + 0.5f) / static_cast<float>(Out.Height);
                }
                RunMaterial(Description, *In, *Outputs);
                for (int32_t I = 0; I < Count; ++I)
                {
                    R[I] = bUnlit ? Outputs->EmissiveR[I] : Outputs->EmissiveR[I] + Outputs->BaseR[I];
                    G[I] = bUnlit ? Outputs->EmissiveG[I] : Outputs->EmissiveG[I] + Outputs->BaseG[I];
                    B[I] = bUnlit ? Outputs->EmissiveB[I] : Outputs->EmissiveB[I] + Outputs->BaseB[I];
                    A[I] = std::min(std::max(Outputs->Opacity[I], 0.0f), 1.0f);
                }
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
}
} // namespace Renderer
