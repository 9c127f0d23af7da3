#include "SceneRenderer.h"

#include "D3D11StandIn/GpuQueue.h"
#include "CoreGlobals.h"
#include "DynamicRHI.h"
#include "EngineStandIn/Rasterizer.h"
#include "Math/Float16.h"
#include "TextureResource.h"

#include <d3d11.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <cmath>
#include <cstring>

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

FLinearColor Scale(const FLinearColor& C, float S)
{
    return FLinearColor(C.R * S, C.G * S, C.B * S, C.A);
}

FLinearColor Modulate(const FLinearColor& A, const FLinearColor& B)
{
    return FLinearColor(A.R * B.R, A.G * B.G, A.B * B.B, A.A);
}

FLinearColor Add(const FLinearColor& A, const FLinearColor& B)
{
    return FLinearColor(A.R + B.R, A.G + B.G, A.B + B.B, A.A);
}

FLinearColor Blend(const FLinearColor& From, const FLinearColor& To, float T)
{
    return FLinearColor(From.R + (To.R - From.R) * T, From.G + (To.G - From.G) * T, From.B + (To.B - From.B) * T, From.A);
}

// Runs Work(FirstRow, LastRow) over two bands of rows, one on another thread: each pixel is
// drawn by one thread only, in the same order as by one, so the result does not depend on
// scheduling.
void ForRowBands(int32_t Height, const std::function<void(int32_t, int32_t)>& Work)
{
    const int32_t Middle = Height / 2;
    if (Height < 64)
    {
        Work(0, Height);
        return;
    }
    std::thread Lower([&] { Work(Middle, Height); });
    Work(0, Middle);
    Lower.join();
}

// Narkowicz's fit of the ACES film curve, then clamped into 0..1.
float ToneMap(float X)
{
    X = std::max(X, 0.0f);
    return std::clamp((X * (2.51f * X + 0.03f)) / (X * (2.43f * X + 0.59f) + 0.14f), 0.0f, 1.0f);
}

FLinearColor PostProcess(FLinearColor C, const FSceneView& View, float Exposure)
{
    const float W = std::clamp(View.PostProcessWeight, 0.0f, 1.0f);
    const FPostProcessSettings& P = View.PostProcess;
    C = Scale(C, Exposure);
    if (P.bOverride_ColorSaturation)
    {
        const float Luma = 0.2126f * C.R + 0.7152f * C.G + 0.0722f * C.B;
        const float SR = 1.0f + (P.ColorSaturation.X * P.ColorSaturation.W - 1.0f) * W;
        const float SG = 1.0f + (P.ColorSaturation.Y * P.ColorSaturation.W - 1.0f) * W;
        const float SB = 1.0f + (P.ColorSaturation.Z * P.ColorSaturation.W - 1.0f) * W;
        C = FLinearColor(Luma + (C.R - Luma) * SR, Luma + (C.G - Luma) * SG, Luma + (C.B - Luma) * SB, C.A);
    }
    if (P.bOverride_ColorGain)
    {
        C = FLinearColor(C.R * (1.0f + (P.ColorGain.X * P.ColorGain.W - 1.0f) * W), C.G * (1.0f + (P.ColorGain.Y * P.ColorGain.W - 1.0f) * W),
                         C.B * (1.0f + (P.ColorGain.Z * P.ColorGain.W - 1.0f) * W), C.A);
    }
    return FLinearColor(ToneMap(C.R), ToneMap(C.G), ToneMap(C.B), C.A);
}
} // namespace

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
    // Kept between captures on the rendering thread: a capture reuses the memory of the one
    // before. Bound to references, so the band threads draw into this thread's buffers.
    thread_local std::vector<FLinearColor> ColorStore;
    thread_local FDepthBuffer DepthStore;
    std::vector<FLinearColor>& Color = ColorStore;
    FDepthBuffer& Depth = DepthStore;
    Color.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), Background);
    Depth.Reset(Width, Height);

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
        return P->Material.Description->BlendMode == BLEND_Translucent || P->Material.Description->BlendMode == BLEND_Additive;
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

    FRasterState BaseState;
    BaseState.Width = Width;
    BaseState.Height = Height;
    BaseState.NearPlane = GNearClippingPlane;
    BaseState.bUserClipPlane = View.bClipPlane;
    BaseState.NumVaryings = NumVaryings;

    // Every primitive's bound textures and its triangles' corners in clip space, made once for
    // both bands.
    std::vector<std::unique_ptr<FBoundMaterial>> BoundMaterials;
    std::vector<std::vector<FClipVertex>> ClipCorners;
    for (const FScenePrimitive* Primitive : Order)
    {
        BoundMaterials.push_back(std::make_unique<FBoundMaterial>(Primitive->Material));
        const FStaticMeshRenderData& Mesh = *Primitive->Mesh;
        std::vector<FClipVertex>& Corners = ClipCorners.emplace_back(static_cast<size_t>(Mesh.Indices.Num() / 3 * 3));
        for (size_t Corner = 0; Corner < Corners.size(); ++Corner)
        {
            const FStaticMeshVertex& Source = Mesh.Vertices[static_cast<int32>(Mesh.Indices[static_cast<int32>(Corner)])];
            const FVector World = Primitive->LocalToWorld.TransformPosition(Source.Position);
            const FVector Normal = Primitive->LocalToWorld.TransformVector(Source.Normal).GetSafeNormal();
            // View space: X forward, Y right, Z up.
            const FVector InView = WorldToView.TransformPosition(World);
            FClipVertex& V = Corners[Corner];
            V.Position[0] = InView.Y * Focal;
            V.Position[1] = InView.Z * Focal * Aspect;
            V.Position[2] = 0.0f;
            V.Position[3] = InView.X;
            V.ClipDistance = View.bClipPlane ? ((World - View.ClipPlaneBase) | View.ClipPlaneNormal) : 0.0f;
            const float Values[NumVaryings] = {World.X, World.Y, World.Z, Normal.X, Normal.Y, Normal.Z, Source.UV.X, Source.UV.Y};
            std::copy(Values, Values + NumVaryings, V.Varyings);
        }
    }
    ForRowBands(Height, [&](int32_t FirstRow, int32_t LastRow) {
    FRasterState State = BaseState;
    State.FirstRow = FirstRow;
    State.LastRow = LastRow;
    for (size_t PrimitiveIndex = 0; PrimitiveIndex < Order.size(); ++PrimitiveIndex)
    {
        const FScenePrimitive* Primitive = Order[PrimitiveIndex];
        const FMaterialDescription& Material = *Primitive->Material.Description;
        const FBoundMaterial& Bound = *BoundMaterials[PrimitiveIndex];
        const bool bBlends = Blends(Primitive);
        State.bCullBackFaces = !Material.bTwoSided;
        State.bDepthWrite = !bBlends;
        const bool bLit = Material.ShadingModel == MSM_DefaultLit && View.ShowFlags.Lighting;
        FMaterialPixelInputs Inputs;
        Inputs.Textures = Bound.Textures.data();
        Inputs.Vectors = Primitive->Material.Vectors.GetData();
        Inputs.Scalars = Primitive->Material.Scalars.GetData();
        const auto Shade = [&](int32_t X, int32_t Y, float ViewDepth, const float* Values) {
            Inputs.WorldPosition = FVector(Values[0], Values[1], Values[2]);
            Inputs.WorldNormal = FVector(Values[3], Values[4], Values[5]).GetSafeNormal();
            Inputs.UV = FVector2D(Values[6], Values[7]);
            Inputs.PixelDepth = ViewDepth;
            FMaterialPixelOutputs Outputs;
            Material.Pixel(Inputs, Outputs);
            if (Material.BlendMode == BLEND_Masked && Outputs.OpacityMask < 0.333f)
            {
                return false;
            }
            FLinearColor Shaded = Outputs.EmissiveColor;
            if (Material.ShadingModel == MSM_DefaultLit)
            {
                FLinearColor Incoming(1.0f, 1.0f, 1.0f, 1.0f);
                if (bLit)
                {
                    Incoming = Light.Ambient;
                    if (Light.bHasSun)
                    {
                        const float Facing = std::max(0.0f, -(Inputs.WorldNormal | Light.SunDirection));
                        Incoming = Add(Incoming, Scale(Light.SunColor, Facing));
                    }
                }
                Shaded = Add(Shaded, Modulate(Outputs.BaseColor, Incoming));
            }
            if (Light.bHasHeightFog && View.ShowFlags.Fog)
            {
                const float Height = Inputs.WorldPosition.Z - Light.FogHeight;
                const float Density = Light.FogDensity * std::exp(-Light.FogHeightFalloff * std::max(Height, 0.0f));
                const float Amount = 1.0f - std::exp(-Density * FVector::Dist(Inputs.WorldPosition, ViewOrigin));
                Shaded = Blend(Shaded, Light.FogColor, Amount);
            }
            FLinearColor& Pixel = Color[static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)];
            if (Material.BlendMode == BLEND_Translucent)
            {
                const float A = std::clamp(Outputs.Opacity, 0.0f, 1.0f);
                Pixel = FLinearColor(Pixel.R + (Shaded.R - Pixel.R) * A, Pixel.G + (Shaded.G - Pixel.G) * A, Pixel.B + (Shaded.B - Pixel.B) * A,
                                     Pixel.A + (1.0f - Pixel.A) * A);
            }
            else if (Material.BlendMode == BLEND_Additive)
            {
                Pixel = FLinearColor(Pixel.R + Shaded.R, Pixel.G + Shaded.G, Pixel.B + Shaded.B, Pixel.A);
            }
            else
            {
                Pixel = FLinearColor(Shaded.R, Shaded.G, Shaded.B, 1.0f);
            }
            return true;
        };

        const std::vector<FClipVertex>& Corners = ClipCorners[PrimitiveIndex];
        for (size_t First = 0; First + 2 < Corners.size(); First += 3)
        {
            const FClipVertex* Vertices = &Corners[First];
            DrawTriangle(Depth, Vertices, State, Shade);
        }
    }
    });

    const float Exposure =
        View.PostProcess.bOverride_AutoExposureBias
            ? std::pow(2.0f, View.PostProcess.AutoExposureBias * std::clamp(View.PostProcessWeight, 0.0f, 1.0f))
            : 1.0f;
    ForRowBands(Height, [&](int32_t FirstRow, int32_t LastRow) {
        for (int32_t Y = FirstRow; Y < LastRow; ++Y)
        {
            for (int32_t X = 0; X < Width; ++X)
            {
                const FLinearColor& C = Color[static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)];
                WritePixel(Out, X, Y, View.bFinalColor ? PostProcess(C, View, Exposure) : C);
            }
        }
    });
}

void DrawMaterialRect(const FMaterialRenderProxy& Material, FTextureResource* Target, float X, float Y, float W, float H, float U,
                      float V, float UW, float VH)
{
    FTargetAccess Out;
    if (!Material.Description || !Material.Description->Pixel || !Access(Target, Out) || W <= 0.0f || H <= 0.0f)
    {
        return;
    }
    const FMaterialDescription& Description = *Material.Description;
    const FBoundMaterial Bound(Material);
    FMaterialPixelInputs SharedInputs;
    SharedInputs.Textures = Bound.Textures.data();
    SharedInputs.Vectors = Material.Vectors.GetData();
    SharedInputs.Scalars = Material.Scalars.GetData();
    SharedInputs.WorldNormal = FVector(0.0f, 0.0f, 1.0f);
    // Pixels whose centres lie inside the rectangle.
    const int32_t X0 = std::max(0, static_cast<int32_t>(std::ceil(X - 0.5f)));
    const int32_t Y0 = std::max(0, static_cast<int32_t>(std::ceil(Y - 0.5f)));
    const int32_t X1 = std::min(Out.Width, static_cast<int32_t>(std::ceil(X + W - 0.5f)));
    const int32_t Y1 = std::min(Out.Height, static_cast<int32_t>(std::ceil(Y + H - 0.5f)));
    ForRowBands(Y1 - Y0, [&](int32_t FirstRow, int32_t LastRow) {
    // Each band its own inputs: the two bands run the same function object at once.
    FMaterialPixelInputs Inputs = SharedInputs;
    for (int32_t PY = Y0 + FirstRow; PY < Y0 + LastRow; ++PY)
    {
        for (int32_t PX = X0; PX < X1; ++PX)
        {
            Inputs.UV = FVector2D(U + (PX + 0.5f - X) / W * UW, V + (PY + 0.5f - Y) / H * VH);
            FMaterialPixelOutputs Outputs;
            Description.Pixel(Inputs, Outputs);
            const FLinearColor Source = Description.ShadingModel == MSM_Unlit ? Outputs.EmissiveColor : Add(Outputs.EmissiveColor, Outputs.BaseColor);
            const float A = std::clamp(Outputs.Opacity, 0.0f, 1.0f);
            FLinearColor Result;
            switch (Description.BlendMode)
            {
            case BLEND_Translucent:
            {
                const FLinearColor Below = ReadPixel(Out, PX, PY);
                Result = FLinearColor(Below.R + (Source.R - Below.R) * A, Below.G + (Source.G - Below.G) * A, Below.B + (Source.B - Below.B) * A,
                                      Below.A + (1.0f - Below.A) * A);
                break;
            }
            case BLEND_Additive:
            {
                const FLinearColor Below = ReadPixel(Out, PX, PY);
                Result = FLinearColor(Below.R + Source.R, Below.G + Source.G, Below.B + Source.B, Below.A);
                break;
            }
            case BLEND_Masked:
                if (Outputs.OpacityMask < 0.333f)
                {
                    continue;
                }
                Result = FLinearColor(Source.R, Source.G, Source.B, A);
                break;
            default:
                // An opaque draw replaces the pixel, its alpha with the material's opacity.
                Result = FLinearColor(Source.R, Source.G, Source.B, A);
                break;
            }
            WritePixel(Out, PX, PY, Result);
        }
    }
    });
}
} // namespace Renderer
