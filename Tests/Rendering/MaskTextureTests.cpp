// A masked material whose mask is a texture's alpha: the triangles are narrowed before drawing to
// where a sample may reach the threshold, in every format the alpha is read from, with alphas just
// under and at the threshold, infinities and NaNs, and triangles cut at the near plane. The pixels
// must be those of the whole triangles, bit for bit.
#include "TargetPixels.h"
#include "TestSupport.h"

#include "Components/SceneCaptureComponent2D.h"
#include "DynamicRHI.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineStandIn/RenderWorkers.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Materials/MaterialShading.h"
#include "Math/Float16.h"
#include "ProceduralMeshComponent.h"
#include "RenderingThread.h"
#include "TextureResource.h"
#include "UObject/ConstructorHelpers.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace QuorvelTest;

namespace
{
constexpr int32 TexWidth = 32;
constexpr int32 TexHeight = 24;

void RegisterMaskMaterial()
{
    static bool bDone = false;
    if (bDone)
    {
        return;
    }
    bDone = true;
    FMaterialDescription Material;
    Material.Path = TEXT("/MaskTexture/Alpha.Alpha");
    Material.BlendMode = BLEND_Masked;
    Material.ShadingModel = MSM_Unlit;
    Material.bTwoSided = true;
    Material.Inputs = EMaterialInputs::UV;
    Material.TextureParameters.Add(FMaterialTextureParameter{FName(TEXT("Mask")), FLinearColor(0.0f, 0.0f, 0.0f, 0.0f)});
    Material.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        float Alpha[MaterialBatchSize];
        In.Textures[0].SampleBatch(In.U, In.V, In.Count, Out.EmissiveR, Out.EmissiveG, Out.EmissiveB, Alpha);
        for (int32 I = 0; I < In.Count; ++I)
        {
            // The coordinates show too, so that a pixel drawn from other values would differ.
            Out.EmissiveG[I] += In.U[I];
            Out.EmissiveB[I] += In.V[I];
            Out.OpacityMask[I] = Alpha[I] >= 0.5f ? 1.0f : 0.0f;
        }
    };
    Material.MaskAlphaTexture = 0;
    Material.MaskAlphaThreshold = 0.5f;
    RegisterMaterial(Material);
}

// The alphas a texel may hold, as each format writes them.
enum class EAlpha
{
    Zero,
    JustUnder,
    Threshold,
    One,
    Negative,
    Infinite,
    NotANumber,
};

struct FFormatCase
{
    const char* Name;
    EPixelFormat Format;
    uint32 Bytes;
    // Whether the format has alpha to read: without, it reads 1 and nothing is narrowed.
    bool bAlpha;
};

const FFormatCase FormatCases[] = {
    {"half floats", PF_FloatRGBA, 8, true},
    {"floats", PF_A32B32G32R32F, 16, true},
    {"bytes RGBA", PF_R8G8B8A8, 4, true},
    {"bytes BGRA", PF_B8G8R8A8, 4, true},
    {"one float, no alpha", PF_R32_FLOAT, 4, false},
};

void WriteTexel(const FFormatCase& Case, uint8* Texel, float R, float G, float B, EAlpha Kind)
{
    const float Under = std::nextafter(0.5f, 0.0f);
    const float Alphas[] = {0.0f, Under, 0.5f, 1.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    float A = Alphas[static_cast<int32>(Kind)];
    switch (Case.Format)
    {
    case PF_FloatRGBA:
    {
        // Half floats' own neighbour of one half: 0.49976.
        const uint16 Halfs[] = {FFloat16(R).Encoded, FFloat16(G).Encoded, FFloat16(B).Encoded,
                                Kind == EAlpha::JustUnder ? uint16{0x37FF} : Kind == EAlpha::NotANumber ? uint16{0x7E00} : FFloat16(A).Encoded};
        std::memcpy(Texel, Halfs, sizeof Halfs);
        break;
    }
    case PF_A32B32G32R32F:
    {
        const float Floats[] = {R, G, B, A};
        std::memcpy(Texel, Floats, sizeof Floats);
        break;
    }
    case PF_R8G8B8A8:
    case PF_B8G8R8A8:
    {
        // Bytes hold neither a negative, an infinity nor a NaN: 0 and 1 stand for them. Just under
        // is 127 (0.498), the threshold 128 (0.502).
        A = Kind == EAlpha::JustUnder ? 127.0f / 255.0f : Kind == EAlpha::Threshold ? 128.0f / 255.0f : A;
        A = Kind == EAlpha::Negative || Kind == EAlpha::NotANumber ? 0.0f : Kind == EAlpha::Infinite ? 1.0f : A;
        auto Byte = [](float V) { return static_cast<uint8>(std::lround(std::min(std::max(V, 0.0f), 1.0f) * 255.0f)); };
        const uint8 First = Byte(Case.Format == PF_R8G8B8A8 ? R : B);
        const uint8 Last = Byte(Case.Format == PF_R8G8B8A8 ? B : R);
        const uint8 Bytes[] = {First, Byte(G), Last, Byte(A)};
        std::memcpy(Texel, Bytes, sizeof Bytes);
        break;
    }
    default:
        std::memcpy(Texel, &R, sizeof R);
        break;
    }
}

// What the mask keeps: a disc with a rim just under the threshold, another at the threshold
// itself, and single texels of every kind of alpha scattered over what the mask drops. The disc
// Shift texels right.
EAlpha AlphaAt(int32 X, int32 Y, int32 Shift)
{
    const double Disc = std::hypot(X + 0.5 - 10.0 - Shift, Y + 0.5 - 12.0);
    if (Disc < 5.0)
    {
        return EAlpha::One;
    }
    if (Disc < 6.5)
    {
        return EAlpha::JustUnder;
    }
    if (std::hypot(X + 0.5 - 24.0, Y + 0.5 - 8.0) < 2.5)
    {
        return EAlpha::Threshold;
    }
    const EAlpha Specks[] = {EAlpha::Negative, EAlpha::Infinite, EAlpha::NotANumber, EAlpha::JustUnder, EAlpha::Threshold};
    if ((X * 7 + Y * 5) % 37 == 0)
    {
        return Specks[(X + Y) % 5];
    }
    return EAlpha::Zero;
}

class MaskTextureScene : public ::testing::Test
{
protected:
    FTestEngine Engine;

    static FEngineOptions Options()
    {
        FEngineOptions Options;
        Options.bLoadPlugin = false;
        return Options;
    }

    MaskTextureScene() : Engine(Options()) { RegisterMaskMaterial(); }

    UTexture2D* MakeTexture(const FFormatCase& Case, int32 Shift = 0)
    {
        UTexture2D* Texture = UTexture2D::CreateTransient(TexWidth, TexHeight, Case.Format);
        Texture->AddToRoot();
        Texture->UpdateResource();
        std::vector<uint8> Texels(static_cast<size_t>(TexWidth) * TexHeight * Case.Bytes);
        for (int32 Y = 0; Y < TexHeight; ++Y)
        {
            for (int32 X = 0; X < TexWidth; ++X)
            {
                WriteTexel(Case, Texels.data() + (static_cast<size_t>(Y) * TexWidth + X) * Case.Bytes, X / 32.0f, Y / 24.0f, 0.25f, AlphaAt(X, Y, Shift));
            }
        }
        FTextureResource* Resource = Texture->Resource;
        const UINT Pitch = TexWidth * Case.Bytes;
        ENQUEUE_RENDER_COMMAND(WriteMask)([Resource, &Texels, Pitch](FRHICommandListImmediate&) {
            auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
            ID3D11DeviceContext* Context = nullptr;
            Device->GetImmediateContext(&Context);
            Context->UpdateSubresource(static_cast<ID3D11Texture2D*>(Resource->TextureRHI->GetNativeResource()), 0, nullptr, Texels.data(), Pitch, 0);
            Context->Release();
        });
        FlushRenderingCommands();
        return Texture;
    }

    // A grid of 24 × 16 quads over most of the view at depth 100, its texture coordinates across
    // the whole texture; a fan of slivers from a ring about the disc to a point behind the
    // camera, cut at the near plane, whose coordinates run from the disc's edge outwards; and
    // needles.
    AActor* AddMesh(UTexture2D* Texture, const FVector& Offset = FVector(0.0f))
    {
        TArray<FVector> Vertices;
        TArray<FVector2D> UVs;
        TArray<int32> Indices;
        constexpr int32 Columns = 24;
        constexpr int32 Rows = 16;
        for (int32 Y = 0; Y <= Rows; ++Y)
        {
            for (int32 X = 0; X <= Columns; ++X)
            {
                const float U = static_cast<float>(X) / Columns;
                const float V = static_cast<float>(Y) / Rows;
                Vertices.Add(FVector(100.0f + 3.0f * std::sin(static_cast<float>(X * Y)), (U - 0.5f) * 150.0f, (0.5f - V) * 110.0f));
                UVs.Add(FVector2D(U, V));
            }
        }
        for (int32 Y = 0; Y < Rows; ++Y)
        {
            for (int32 X = 0; X < Columns; ++X)
            {
                const int32 Corner = Y * (Columns + 1) + X;
                Indices.Append({Corner, Corner + 1, Corner + Columns + 2, Corner, Corner + Columns + 2, Corner + Columns + 1});
            }
        }
        const int32 Behind = Vertices.Num();
        Vertices.Add(FVector(-40.0f, 30.0f, -20.0f));
        UVs.Add(FVector2D(0.9f, 0.95f));
        constexpr int32 Ring = 40;
        for (int32 I = 0; I < Ring; ++I)
        {
            const float Angle = 2.0f * PI * I / Ring;
            const float U = (10.0f + 6.0f * std::cos(Angle)) / TexWidth;
            const float V = (12.0f + 6.0f * std::sin(Angle)) / TexHeight;
            Vertices.Add(FVector(90.0f, (U - 0.5f) * 150.0f, (0.5f - V) * 110.0f));
            UVs.Add(FVector2D(U, V));
        }
        for (int32 I = 0; I < Ring; ++I)
        {
            Indices.Append({Behind, Behind + 1 + I, Behind + 1 + (I + 1) % Ring});
        }
        TArray<FVector> Normals;
        Normals.Init(FVector(-1.0f, 0.0f, 0.0f), Vertices.Num());
        AActor* Actor = Engine.World()->SpawnActor<AActor>();
        auto* Component = NewObject<UProceduralMeshComponent>(Actor);
        Actor->SetRootComponent(Component);
        // Needles a twentieth of a world unit wide (a thirtieth of a pixel), across the disc's edge,
        // each with its own coordinates: the planes of such slivers are steep.
        for (int32 I = 0; I < 12; ++I)
        {
            const int32 First = Vertices.Num();
            const float Y0 = -30.0f + 5.0f * I;
            const float Z0 = -20.0f + 3.0f * I;
            Vertices.Append({FVector(95.0f, Y0, Z0), FVector(95.0f, Y0 + 40.0f, Z0 + 7.0f), FVector(95.0f, Y0 + 40.05f, Z0 + 7.0f)});
            UVs.Append({FVector2D(0.1f + 0.02f * I, 0.3f), FVector2D(0.5f, 0.5f + 0.01f * I), FVector2D(0.6f, 0.45f)});
            Indices.Append({First, First + 1, First + 2});
        }
        for (FVector& Vertex : Vertices)
        {
            Vertex += Offset;
        }
        Component->CreateMeshSection(0, Vertices, Indices, Normals, UVs, {}, {}, false);
        UMaterialInstanceDynamic* Material =
            UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, TEXT("/MaskTexture/Alpha.Alpha")), Actor);
        Material->SetTextureParameterValue(FName(TEXT("Mask")), Texture);
        Component->SetMaterial(0, Material);
        Component->RegisterComponent();
        return Actor;
    }

    // The capture's halves, and how many pixels went through the material for the mask.
    std::vector<uint16> Capture(bool bNarrow, int32 Workers, int64& MaskedPixels)
    {
        constexpr int32 Width = 120;
        constexpr int32 Height = 90;
        UTextureRenderTarget2D* Layer = MakeHalfTarget(Width, Height);
        USceneCaptureComponent2D* Capture = SpawnSceneCapture(Engine.World(), Layer);
        Renderer::SetNarrowingToMasks(bNarrow);
        Renderer::SetWorkerCount(Workers);
        Renderer::TakePhaseTimes();
        Capture->CaptureScene();
        FlushRenderingCommands();
        MaskedPixels = Renderer::TakePhaseTimes().MaskedPixels;
        Renderer::SetNarrowingToMasks(true);
        Renderer::SetWorkerCount(0);
        std::vector<uint16> Out = ReadTargetHalfs(Layer);
        Capture->GetOwner()->Destroy();
        Layer->RemoveFromRoot();
        return Out;
    }
};

class MaskTexture : public MaskTextureScene, public ::testing::WithParamInterface<FFormatCase>
{
};

class MaskTextureSeveral : public MaskTextureScene
{
};
} // namespace

TEST_P(MaskTexture, NarrowedTrianglesGiveTheWholeTrianglesPixels)
{
    const FFormatCase& Case = GetParam();
    UTexture2D* Texture = MakeTexture(Case);
    AddMesh(Texture);
    int64 WholeMasked = 0;
    const std::vector<uint16> Whole = Capture(false, 1, WholeMasked);
    int32 Shown = 0;
    for (size_t I = 0; I + 3 < Whole.size(); I += 4)
    {
        Shown += Whole[I] != 0 || Whole[I + 1] != 0 || Whole[I + 2] != 0;
    }
    ASSERT_GT(Shown, 200) << "the mask keeps something";
    for (const int32 Workers : {1, 2})
    {
        int64 Masked = 0;
        EXPECT_TRUE(Capture(true, Workers, Masked) == Whole) << Workers << " workers";
        if (Case.bAlpha)
        {
            EXPECT_LT(Masked, WholeMasked) << Workers << " workers: nothing was left out";
        }
        else
        {
            EXPECT_EQ(Masked, WholeMasked) << Workers << " workers: a texture without alpha keeps every pixel";
        }
    }
    Texture->RemoveFromRoot();
}

INSTANTIATE_TEST_SUITE_P(Formats, MaskTexture, ::testing::ValuesIn(FormatCases),
                         [](const ::testing::TestParamInfo<FFormatCase>& Info) { return CaseName(Info.param.Name); });

// Several masked meshes in one capture, each with its own texture: more textures than are kept
// from one capture to the next, each mesh narrowed by its own.
TEST_F(MaskTextureSeveral, EachMeshIsNarrowedByItsOwnTexture)
{
    std::vector<UTexture2D*> Textures;
    for (int32 I = 0; I < 7; ++I)
    {
        Textures.push_back(MakeTexture(FormatCases[0], 3 * I - 6));
        // Side by side, a little farther each, so that each shows somewhere.
        AddMesh(Textures.back(), FVector(10.0f * I, 22.0f * (I - 3), 4.0f * (I % 3 - 1)));
    }
    int64 WholeMasked = 0;
    const std::vector<uint16> Whole = Capture(false, 1, WholeMasked);
    for (const int32 Workers : {1, 2})
    {
        // Twice: the second capture finds the textures' texels kept from the first.
        for (int32 Again = 0; Again < 2; ++Again)
        {
            int64 Masked = 0;
            EXPECT_TRUE(Capture(true, Workers, Masked) == Whole) << Workers << " workers, capture " << Again;
            EXPECT_LT(Masked, WholeMasked);
        }
    }
    for (UTexture2D* Texture : Textures)
    {
        Texture->RemoveFromRoot();
    }
}

