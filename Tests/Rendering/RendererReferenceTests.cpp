// The renderer's pixels held to a reference: each case renders a scene and compares it, pixel by
// pixel, with the image the renderer made when the reference was recorded (Tests/Data/Renderer).
// A pixel may differ only where coverage is decided on an edge (the reference's pixel differs from
// a neighbour there too), and only as many as the case allows; the list of changed pixels is
// printed. With QUORVEL_RECORD_RENDER_REFERENCE=1 the images are written instead.
#include "TargetPixels.h"
#include "TestSupport.h"

#include "Components/LightComponents.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/Canvas.h"
#include "Engine/CanvasRenderTarget2D.h"
#include "Engine/StaticMesh.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineStandIn/RenderWorkers.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "ProceduralMeshComponent.h"
#include "RenderingThread.h"
#include "UObject/ConstructorHelpers.h"
#include "DemoScene.h"

#include <d3d11.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <future>
#include <cstdlib>
#include <sstream>
#include <vector>

using namespace QuorvelTest;

namespace
{
const std::string ReferenceDir = std::string(QUORVEL_SOURCE_DIR) + "/Tests/Data/Renderer/";

void RegisterReferenceMaterials()
{
    static bool bDone = false;
    if (bDone)
    {
        return;
    }
    bDone = true;
    FMaterialDescription Glass;
    Glass.Path = TEXT("/Reference/Glass.Glass");
    Glass.ShadingModel = MSM_DefaultLit;
    Glass.BlendMode = BLEND_Translucent;
    Glass.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.BaseR[I] = 0.2f;
            Out.BaseG[I] = 0.6f;
            Out.BaseB[I] = 0.9f;
            Out.Opacity[I] = 0.2f + 0.6f * In.U[I];
        }
    };
    RegisterMaterial(Glass);
    FMaterialDescription Light = Glass;
    Light.Path = TEXT("/Reference/Light.Light");
    Light.ShadingModel = MSM_Unlit;
    Light.BlendMode = BLEND_Additive;
    Light.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.EmissiveR[I] = 0.5f * In.V[I];
            Out.EmissiveG[I] = 0.3f;
            Out.EmissiveB[I] = 0.1f;
        }
    };
    RegisterMaterial(Light);
    // Stripes cut by the mask, lit.
    FMaterialDescription Stencil = Glass;
    Stencil.Path = TEXT("/Reference/Stencil.Stencil");
    Stencil.BlendMode = BLEND_Masked;
    Stencil.bTwoSided = true;
    Stencil.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.BaseR[I] = 0.9f;
            Out.BaseG[I] = 0.9f * In.U[I];
            Out.BaseB[I] = 0.1f;
            Out.OpacityMask[I] = std::fmod(In.U[I] * 5.0f, 1.0f) > 0.5f ? 1.0f : 0.0f;
        }
    };
    RegisterMaterial(Stencil);
    // A cut-out over the whole view: the background colour, coverage 0, where the scene behind
    // lies farther than 4 m.
    FMaterialDescription Holdout;
    Holdout.Path = TEXT("/Reference/Holdout.Holdout");
    Holdout.ShadingModel = MSM_Unlit;
    Holdout.BlendMode = BLEND_AlphaHoldout;
    Holdout.bTwoSided = true;
    // The depths only: the renderer may draw it as a step of its output pass.
    Holdout.Inputs = 0;
    Holdout.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.EmissiveR[I] = 0.0f;
            Out.EmissiveG[I] = 0.0f;
            Out.EmissiveB[I] = 0.0f;
            Out.Opacity[I] = In.SceneDepth[I] > 400.0f ? 1.0f : 0.0f;
        }
    };
    RegisterMaterial(Holdout);
    FMaterialDescription Flat;
    Flat.Path = TEXT("/Reference/Flat.Flat");
    Flat.ShadingModel = MSM_Unlit;
    Flat.VectorParameters.Add({FName(TEXT("Color")), FLinearColor(1, 1, 1, 1)});
    Flat.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.EmissiveR[I] = In.Vectors[0].R;
            Out.EmissiveG[I] = In.Vectors[0].G;
            Out.EmissiveB[I] = In.Vectors[0].B;
        }
    };
    RegisterMaterial(Flat);
    // A layer copied into a canvas as the cameras' transfer does: colour, and alpha 0 where the
    // layer has none.
    FMaterialDescription Copy;
    Copy.Path = TEXT("/Reference/Copy.Copy");
    Copy.ShadingModel = MSM_Unlit;
    Copy.TextureParameters.Add({FName(TEXT("Layer")), FLinearColor(0, 0, 0, 0)});
    Copy.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        In.Textures[0].SampleBatch(In.U, In.V, In.Count, Out.EmissiveR, Out.EmissiveG, Out.EmissiveB, Out.Opacity);
    };
    RegisterMaterial(Copy);
    // Unlit colour from U, cut by the mask into bands across V.
    FMaterialDescription Bands;
    Bands.Path = TEXT("/Reference/Bands.Bands");
    Bands.ShadingModel = MSM_Unlit;
    Bands.BlendMode = BLEND_Masked;
    Bands.bTwoSided = true;
    Bands.Inputs = EMaterialInputs::UV;
    Bands.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.EmissiveR[I] = In.U[I];
            Out.EmissiveG[I] = 0.2f;
            Out.EmissiveB[I] = 1.0f - In.U[I];
            Out.OpacityMask[I] = std::fmod(In.V[I] * 4.0f, 1.0f) < 0.6f ? 1.0f : 0.0f;
        }
    };
    RegisterMaterial(Bands);
}

struct FImage
{
    int32 Width = 0;
    int32 Height = 0;
    std::vector<uint16> Halfs;

    FLinearColor At(int32 X, int32 Y) const
    {
        return FMaterialTexture(reinterpret_cast<const uint8*>(Halfs.data()), static_cast<uint32>(Width) * 8, Width, Height,
                                DXGI_FORMAT_R16G16B16A16_FLOAT)
            .Load(X, Y);
    }
};

FImage Read(UTextureRenderTarget2D* Target)
{
    FImage Image;
    Image.Halfs = ReadTargetHalfs(Target);
    Image.Width = Target->SizeX;
    Image.Height = Target->SizeY;
    return Image;
}

// Width, height, then the half-float pixels, compressed.
void WriteReference(const std::string& Name, const FImage& Image)
{
    gzFile File = gzopen((ReferenceDir + Name + ".rgba16f.gz").c_str(), "wb9");
    ASSERT_NE(File, nullptr) << Name;
    const int32 Size[2] = {Image.Width, Image.Height};
    gzwrite(File, Size, sizeof Size);
    gzwrite(File, Image.Halfs.data(), static_cast<unsigned>(Image.Halfs.size() * sizeof(uint16)));
    ASSERT_EQ(gzclose(File), Z_OK) << Name;
}

bool ReadReference(const std::string& Name, FImage& Image)
{
    gzFile File = gzopen((ReferenceDir + Name + ".rgba16f.gz").c_str(), "rb");
    if (!File)
    {
        return false;
    }
    int32 Size[2] = {0, 0};
    bool bRead = gzread(File, Size, sizeof Size) == static_cast<int>(sizeof Size) && Size[0] > 0 && Size[1] > 0 && Size[0] <= 4096 &&
                 Size[1] <= 4096;
    if (bRead)
    {
        Image.Width = Size[0];
        Image.Height = Size[1];
        Image.Halfs.resize(static_cast<size_t>(Size[0]) * static_cast<size_t>(Size[1]) * 4);
        const int Bytes = static_cast<int>(Image.Halfs.size() * sizeof(uint16));
        bRead = gzread(File, Image.Halfs.data(), static_cast<unsigned>(Bytes)) == Bytes;
    }
    gzclose(File);
    return bRead;
}

// Channels that differ by more than rounding: a half's step near the value, and a little more
// for interpolation done in another order.
bool Differs(const FLinearColor& A, const FLinearColor& B)
{
    const float Channels[4][2] = {{A.R, B.R}, {A.G, B.G}, {A.B, B.B}, {A.A, B.A}};
    for (const auto& C : Channels)
    {
        if (std::abs(C[0] - C[1]) > 2e-3f * std::max(1.0f, std::abs(C[1])))
        {
            return true;
        }
    }
    return false;
}

// Whether the reference's pixel differs from one of its four neighbours: where an edge or a
// boundary of coverage runs.
bool OnAnEdge(const FImage& Reference, int32 X, int32 Y)
{
    const FLinearColor Here = Reference.At(X, Y);
    const int32 Steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& S : Steps)
    {
        const int32 NX = X + S[0];
        const int32 NY = Y + S[1];
        if (NX >= 0 && NY >= 0 && NX < Reference.Width && NY < Reference.Height && Differs(Reference.At(NX, NY), Here))
        {
            return true;
        }
    }
    return false;
}

// A fan of thin triangles about a centre, for shared edges meeting at one point.
void AddFan(UWorld* World, const FVector& Centre, float Radius, int32 Count, const FLinearColor& Color)
{
    AActor* Actor = World->SpawnActor<AActor>();
    auto* Mesh = NewObject<UProceduralMeshComponent>(Actor);
    Actor->SetRootComponent(Mesh);
    TArray<FVector> Vertices;
    TArray<int32> Triangles;
    TArray<FVector> Normals;
    TArray<FVector2D> UVs;
    Vertices.Add(Centre);
    Normals.Add(FVector(-1, 0, 0));
    UVs.Add(FVector2D(0.5f, 0.5f));
    for (int32 I = 0; I < Count; ++I)
    {
        const float Angle = 2.0f * PI * static_cast<float>(I) / static_cast<float>(Count);
        Vertices.Add(Centre + FVector(0, std::cos(Angle) * Radius, std::sin(Angle) * Radius));
        Normals.Add(FVector(-1, 0, 0));
        UVs.Add(FVector2D(0.5f + 0.5f * std::cos(Angle), 0.5f + 0.5f * std::sin(Angle)));
    }
    for (int32 I = 0; I < Count; ++I)
    {
        // Clockwise as seen from the camera (looking along +X: Y right, Z up).
        Triangles.Add(0);
        Triangles.Add(1 + (I + 1) % Count);
        Triangles.Add(1 + I);
    }
    Mesh->CreateMeshSection(0, Vertices, Triangles, Normals, UVs, {}, {}, false);
    UMaterialInstanceDynamic* Material =
        UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, TEXT("/Reference/Flat.Flat")), Actor);
    Material->SetVectorParameterValue(FName(TEXT("Color")), Color);
    Mesh->SetMaterial(0, Material);
    Mesh->RegisterComponent();
}

AActor* AddShape(UWorld* World, const TCHAR* Shape, const TCHAR* MaterialPath, const FVector& Location, float Scale, const FRotator& Rotation)
{
    AActor* Actor = World->SpawnActor<AActor>();
    auto* Mesh = NewObject<UStaticMeshComponent>(Actor);
    Actor->SetRootComponent(Mesh);
    Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, *(FString(TEXT("/Engine/BasicShapes/")) + Shape + TEXT(".") + Shape)));
    Mesh->SetMaterial(0, UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, MaterialPath), Actor));
    Mesh->SetWorldTransform(FTransform(Rotation.Quaternion(), Location, FVector(Scale)));
    Mesh->RegisterComponent();
    return Actor;
}

// The engine without the plugin, the global clip plane allowed.
FEngineOptions EngineOptions()
{
    FEngineOptions Options;
    Options.bLoadPlugin = false;
    Options.EngineIni = "[/Script/Engine.RendererSettings]\nr.AllowGlobalClipPlane=True\n";
    return Options;
}

UTextureRenderTarget2D* NewLayer(int32 Width, int32 Height)
{
    UTextureRenderTarget2D* Layer = NewObject<UTextureRenderTarget2D>();
    Layer->AddToRoot();
    Layer->InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height), PF_FloatRGBA, true);
    Layer->UpdateResourceImmediate(true);
    return Layer;
}

// A capture into the layer from the demo's front camera: 2.5 m behind the headset, 1.6 m up,
// looking forward, 90° across; capturing only when asked.
USceneCaptureComponent2D* NewFrontCapture(UWorld* World, UTextureRenderTarget2D* Layer)
{
    AActor* Camera = World->SpawnActor<AActor>();
    auto* Capture = NewObject<USceneCaptureComponent2D>(Camera);
    Camera->SetRootComponent(Capture);
    Capture->RegisterComponent();
    Capture->bCaptureEveryFrame = false;
    Capture->TextureTarget = Layer;
    Capture->FOVAngle = 90.0f;
    Capture->SetWorldLocationAndRotation(FVector(-250.0f, 0.0f, 160.0f), FQuat::Identity);
    return Capture;
}

struct FCase
{
    const char* Name;
    int32 Width;
    int32 Height;
    // What the capture shows and how.
    bool bFinalColor;
    bool bFog;
    bool bClipPlane;
    bool bBlends;
    bool bFan;
    // The capture then copied into the lower half of a canvas twice its height.
    bool bComposed;
    // How many pixels may change from the reference, on edges only.
    int32 Allowed;
};

const FCase Cases[] = {
    {"DemoFullLayer", 200, 117, true, true, false, false, false, false, 60},
    {"DemoForegroundPlanarClip", 200, 117, true, false, true, false, false, false, 60},
    {"BlendsMaskedAndHoldout", 200, 117, true, true, false, true, false, false, 80},
    {"SceneColourWithBlends", 131, 67, false, false, false, true, false, false, 60},
    {"FanAtATileCorner", 200, 117, false, false, false, false, true, false, 40},
    {"SmallerThanATile", 37, 23, true, true, false, true, false, false, 20},
    {"ComposedIntoACanvas", 200, 117, true, true, false, true, false, true, 80},
};

void PrintTo(const FCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class RendererReference : public ::testing::TestWithParam<FCase>
{
protected:
    FTestEngine Engine;

    RendererReference() : Engine(EngineOptions()) {}

    // The demo's scene and the case's additions, once for every capture of the case.
    void Build(const FCase& Case)
    {
        UWorld* World = Engine.World();
        RegisterReferenceMaterials();
        QuorvelDemo::BuildDemoScene(World);
        if (Case.bBlends)
        {
            AddShape(World, TEXT("Cube"), TEXT("/Reference/Glass.Glass"), FVector(-120, -30, 150), 0.5f, FRotator(10, 30, 0));
            AddShape(World, TEXT("Sphere"), TEXT("/Reference/Light.Light"), FVector(-60, 60, 170), 0.5f, FRotator(0, 0, 0));
            AddShape(World, TEXT("Cylinder"), TEXT("/Reference/Stencil.Stencil"), FVector(40, 20, 130), 1.0f, FRotator(0, 0, 20));
            // Just beyond the near plane, over the whole view.
            AddShape(World, TEXT("Plane"), TEXT("/Reference/Holdout.Holdout"), FVector(-239, 0, 160), 2.0f, FRotator(90, 0, 0));
        }
        if (Case.bFan)
        {
            // The centre on the corner of pixels (64, 64): the corner of four tiles.
            const float Aspect = static_cast<float>(Case.Width) / static_cast<float>(Case.Height);
            const float Distance = 300.0f;
            const float Y = (2.0f * 64.0f / static_cast<float>(Case.Width) - 1.0f) * Distance;
            const float Z = (1.0f - 2.0f * 64.0f / static_cast<float>(Case.Height)) * Distance / Aspect;
            AddFan(World, FVector(-250.0f + Distance, Y, 160.0f + Z), 400.0f, 37, FLinearColor(0.9f, 0.4f, 0.1f, 1));
            AddFan(World, FVector(-250.0f + Distance + 50.0f, Y + 30.0f, 160.0f + Z), 600.0f, 11, FLinearColor(0.1f, 0.4f, 0.9f, 1));
        }
        World->BeginPlay();
    }

    FImage Render(const FCase& Case)
    {
        UTextureRenderTarget2D* Layer = NewLayer(Case.Width, Case.Height);
        USceneCaptureComponent2D* Capture = NewFrontCapture(Engine.World(), Layer);
        Capture->CaptureSource = Case.bFinalColor ? SCS_FinalColorLDR : SCS_SceneColorHDR;
        Capture->ShowFlags.SetFog(Case.bFog);
        Capture->ShowFlags.SetAtmosphericFog(Case.bFog);
        Capture->bEnableClipPlane = Case.bClipPlane;
        Capture->ClipPlaneBase = FVector(0, 0, 0);
        Capture->ClipPlaneNormal = FVector(-1, 0.2f, 0.1f).GetSafeNormal();
        Capture->PostProcessSettings.bOverride_AutoExposureBias = true;
        Capture->PostProcessSettings.AutoExposureBias = 0.3f;
        Capture->PostProcessSettings.bOverride_ColorSaturation = true;
        Capture->PostProcessSettings.ColorSaturation = FVector4(1.0f, 1.0f, 1.0f, 1.25f);
        Capture->PostProcessBlendWeight = 1.0f;
        Capture->CaptureScene();
        if (!Case.bComposed)
        {
            FImage Image = Read(Layer);
            Layer->RemoveFromRoot();
            return Image;
        }
        auto* Canvas = NewObject<UCanvasRenderTarget2D>();
        Canvas->AddToRoot();
        Canvas->ClearColor = FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
        Canvas->InitCustomFormat(static_cast<uint32>(Case.Width), static_cast<uint32>(Case.Height) * 2, PF_FloatRGBA, true);
        UCanvas* Drawer = NewObject<UCanvas>(Canvas);
        Drawer->Target = Canvas;
        Canvas->UpdateResourceImmediate(true);
        UMaterialInstanceDynamic* Copy =
            UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, TEXT("/Reference/Copy.Copy")), Canvas);
        Copy->SetTextureParameterValue(FName(TEXT("Layer")), Layer);
        const FVector2D Size(static_cast<float>(Case.Width), static_cast<float>(Case.Height));
        Drawer->K2_DrawMaterial(Copy, FVector2D(0, 0), Size, FVector2D(0, 0), FVector2D(1, 1));
        Drawer->K2_DrawMaterial(Copy, FVector2D(0, Size.Y), Size, FVector2D(0, 0), FVector2D(1, 1));
        FImage Image = Read(Canvas);
        Layer->RemoveFromRoot();
        Canvas->RemoveFromRoot();
        return Image;
    }
};

TEST_P(RendererReference, MatchesTheReferenceExceptOnEdgesAndWhateverTheWorkerCount)
{
    const FCase& Case = GetParam();
    const bool bRecord = std::getenv("QUORVEL_RECORD_RENDER_REFERENCE") != nullptr;
    Build(Case);
    Renderer::SetWorkerCount(1);
    Renderer::TakePhaseTimes();
    const FImage One = Render(Case);
    // The holdout over the whole view reads the depths only: in the tiles one of its two
    // triangles covers, it is drawn as a step of the output pass, which must give the pixels
    // blending gives. (A view of one tile is crossed by the diagonal they share.)
    const int32 ScreenPassTiles = Renderer::TakePhaseTimes().ScreenPassTiles;
    EXPECT_EQ(ScreenPassTiles > 0, Case.bBlends && Case.Width > 64) << ScreenPassTiles << " tiles drew the holdout in the output pass";
    Renderer::SetWorkerCount(2);
    const FImage Two = Render(Case);
    Renderer::SetWorkerCount(3);
    const FImage Three = Render(Case);
    Renderer::SetWorkerCount(0);
    EXPECT_TRUE(One.Halfs == Two.Halfs) << "one worker and two give different pixels";
    EXPECT_TRUE(One.Halfs == Three.Halfs) << "one worker and three give different pixels";
    if (bRecord)
    {
        WriteReference(Case.Name, One);
        return;
    }
    FImage Reference;
    ASSERT_TRUE(ReadReference(Case.Name, Reference)) << "no reference image for " << Case.Name;
    ASSERT_EQ(Reference.Width, One.Width);
    ASSERT_EQ(Reference.Height, One.Height);
    int32 Changed = 0;
    int32 OffEdges = 0;
    std::ostringstream List;
    for (int32 Y = 0; Y < One.Height; ++Y)
    {
        for (int32 X = 0; X < One.Width; ++X)
        {
            if (!Differs(One.At(X, Y), Reference.At(X, Y)))
            {
                continue;
            }
            ++Changed;
            const bool bEdge = OnAnEdge(Reference, X, Y);
            OffEdges += !bEdge;
            List << " (" << X << "," << Y << (bEdge ? ")" : " off an edge)");
        }
    }
    RecordProperty("ChangedPixels", Changed);
    EXPECT_EQ(OffEdges, 0) << Case.Name << ": pixels changed away from any edge:" << List.str();
    EXPECT_LE(Changed, Case.Allowed) << Case.Name << ": changed pixels:" << List.str();
    if (Changed > 0)
    {
        std::printf("%s: %d of %d pixels changed, all on edges:%s\n", Case.Name, Changed, One.Width * One.Height, List.str().c_str());
    }
}

// The demo level with a masked prop standing in it, as the tests of layers and of what captures
// keep for one another draw it; the prop.
AActor* BuildPropScene(UWorld* World)
{
    RegisterReferenceMaterials();
    QuorvelDemo::BuildDemoScene(World);
    return AddShape(World, TEXT("Cylinder"), TEXT("/Reference/Stencil.Stencil"), FVector(40, 20, 130), 1.0f, FRotator(0, 0, 20));
}

// A camera's second layer is drawn right after its first, of the same scene from the same place:
// it takes the first's triangles, what each pixel shows where neither has a clip plane, and each
// pixel's lit colour where it is lit the same way. It must give the pixels it gives drawn alone,
// and must not take what changed between the two.
struct FLayerCase
{
    const char* Name;
    // The first capture: the full layer (with fog), or the foreground (without).
    bool bFirstIsForeground;
    // What the second capture is, and what changes before it.
    bool bForeground;
    bool bMoveAnActor;
    bool bHideAnActor;
    bool bClipPlane;
    bool bOtherSize;
    bool bUnlit;
    // Whether the second takes the first's triangles, what each pixel shows, and its lit colour.
    bool bSharesTriangles;
    bool bSharesVisibility;
    bool bSharesShading;
};

const FLayerCase LayerCases[] = {
    {"ForegroundAfterFull", false, true, false, false, false, false, false, true, true, true},
    // The fog the second needs was not made by the first.
    {"FullAfterForeground", true, false, false, false, false, false, false, true, true, false},
    {"UnlitAfterFull", false, true, false, false, false, false, true, true, true, false},
    {"AnActorMovedBetween", false, true, true, false, false, false, false, false, false, false},
    {"AnActorHiddenBetween", false, true, false, true, false, false, false, false, false, false},
    {"AClipPlaneInTheSecond", false, true, false, false, true, false, false, true, false, false},
    {"AnotherSize", false, false, false, false, false, true, false, false, false, false},
};

void PrintTo(const FLayerCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class CameraLayers : public ::testing::TestWithParam<FLayerCase>
{
protected:
    FTestEngine Engine;
    CameraLayers() : Engine(EngineOptions()) {}

    USceneCaptureComponent2D* Capture(UTextureRenderTarget2D* Layer, bool bForeground)
    {
        USceneCaptureComponent2D* Result = NewFrontCapture(Engine.World(), Layer);
        Result->CaptureSource = SCS_FinalColorLDR;
        Result->ShowFlags.SetFog(!bForeground);
        Result->ShowFlags.SetAtmosphericFog(!bForeground);
        return Result;
    }
};

TEST_P(CameraLayers, ASecondLayerGivesThePixelsItGivesAloneAndSharesOnlyWhatIsTheSame)
{
    const FLayerCase& Case = GetParam();
    UWorld* World = Engine.World();
    AActor* Prop = BuildPropScene(World);
    AActor* Cutoff = AddShape(World, TEXT("Plane"), TEXT("/Reference/Holdout.Holdout"), FVector(-239, 0, 160), 2.0f, FRotator(90, 0, 0));
    World->BeginPlay();
    UTextureRenderTarget2D* FirstLayer = NewLayer(200, 117);
    UTextureRenderTarget2D* SecondLayer = Case.bOtherSize ? NewLayer(160, 117) : NewLayer(200, 117);
    USceneCaptureComponent2D* First = Capture(FirstLayer, Case.bFirstIsForeground);
    USceneCaptureComponent2D* Second = Capture(SecondLayer, Case.bForeground);
    // The full layer leaves the cutoff out; the foreground has it, as a camera's layers do.
    if (!Case.bFirstIsForeground)
    {
        First->HiddenActors.Add(Cutoff);
    }
    if (!Case.bForeground)
    {
        Second->HiddenActors.Add(Cutoff);
    }
    Second->ShowFlags.SetLighting(!Case.bUnlit);
    Second->bEnableClipPlane = Case.bClipPlane;
    Second->ClipPlaneBase = FVector(0, 0, 0);
    Second->ClipPlaneNormal = FVector(-1, 0.2f, 0.1f).GetSafeNormal();
    FlushRenderingCommands();

    // One right after the other, as a camera queues its layers: both queued before the rendering
    // thread reaches them (drawn together, tile by tile, where the second takes the first's
    // visibility buffer), and the second queued after the first was drawn (it takes what the
    // first left).
    std::vector<FImage> Firsts;
    auto Together = [&](bool bQueuedTogether) {
        // The first takes nothing from a capture before it.
        ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
        FlushRenderingCommands();
        Renderer::TakePhaseTimes();
        // The rendering thread held until both are queued.
        std::promise<void> Release;
        std::shared_future<void> Released = Release.get_future().share();
        if (bQueuedTogether)
        {
            ENQUEUE_RENDER_COMMAND(Hold)([Released](FRHICommandListImmediate&) { Released.wait(); });
        }
        First->CaptureScene();
        if (!bQueuedTogether)
        {
            FlushRenderingCommands();
        }
        if (Case.bMoveAnActor)
        {
            Prop->SetActorLocation(FVector(40, 60, 130));
        }
        if (Case.bHideAnActor)
        {
            Second->HiddenActors.Add(Prop);
        }
        Second->CaptureScene();
        Release.set_value();
        const FImage Image = Read(SecondLayer);
        Firsts.push_back(Read(FirstLayer));
        const Renderer::FPhaseTimes Shared = Renderer::TakePhaseTimes();
        const char* How = bQueuedTogether ? "queued together" : "queued after the first was drawn";
        EXPECT_EQ(Shared.Captures, 2) << How;
        EXPECT_EQ(Shared.SharedTriangles, Case.bSharesTriangles ? 1 : 0) << How;
        EXPECT_EQ(Shared.SharedVisibility, Case.bSharesVisibility ? 1 : 0) << How;
        EXPECT_EQ(Shared.SharedShading, Case.bSharesShading ? 1 : 0) << How;
        EXPECT_EQ(Shared.DrawnWithTheCaptureBefore, bQueuedTogether && Case.bSharesVisibility ? 1 : 0) << How;
        // The next case starts from where this one began.
        if (Case.bMoveAnActor)
        {
            Prop->SetActorLocation(FVector(40, 20, 130));
        }
        if (Case.bHideAnActor)
        {
            Second->HiddenActors.Remove(Prop);
        }
        return Image;
    };
    const FImage QueuedTogether = Together(true);
    const FImage QueuedApart = Together(false);

    // The second alone: another command runs before it.
    if (Case.bMoveAnActor)
    {
        Prop->SetActorLocation(FVector(40, 60, 130));
    }
    if (Case.bHideAnActor)
    {
        Second->HiddenActors.Add(Prop);
    }
    ENQUEUE_RENDER_COMMAND(Between)([](FRHICommandListImmediate&) {});
    Second->CaptureScene();
    const FImage Alone = Read(SecondLayer);
    EXPECT_EQ(Renderer::TakePhaseTimes().SharedTriangles, 0);
    EXPECT_TRUE(QueuedTogether.Halfs == Alone.Halfs) << Case.Name << ": drawn with the first, the second layer's pixels differ";
    EXPECT_TRUE(QueuedApart.Halfs == Alone.Halfs) << Case.Name << ": drawn right after the first, the second layer's pixels differ";
    EXPECT_TRUE(Firsts[0].Halfs == Firsts[1].Halfs) << Case.Name << ": drawn with the second, the first layer's pixels differ";
    FirstLayer->RemoveFromRoot();
    SecondLayer->RemoveFromRoot();
}

// A blended triangle over a whole tile, whose material reads only the depths, is drawn as a step of
// the output pass only where it is nearer than everything opaque in the tile: what stands in front
// of a cut-out over the whole view keeps its pixels, and what is behind it is cut out.
TEST(ScreenPass, WhatStandsInFrontOfACutOutOverTheWholeViewKeepsItsPixels)
{
    FTestEngine Engine(EngineOptions());
    UWorld* World = Engine.World();
    RegisterReferenceMaterials();
    FMaterialDescription Cover;
    Cover.Path = TEXT("/Test/Cover.Cover");
    Cover.ShadingModel = MSM_Unlit;
    Cover.BlendMode = BLEND_AlphaHoldout;
    Cover.bTwoSided = true;
    Cover.Inputs = 0;
    Cover.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        std::fill(Out.Opacity, Out.Opacity + In.Count, 1.0f);
    };
    RegisterMaterial(Cover);
    // From the camera (2.5 m behind the origin, looking along +X): a small white cube 0.5 m away,
    // by the right edge of the view, in the last column of tiles, which the diagonal the
    // cut-out's two triangles share does not cross; the cut-out 1.5 m away over the whole view; a
    // white wall 3.5 m away over the whole view.
    AddShape(World, TEXT("Cube"), TEXT("/Reference/Flat.Flat"), FVector(-200, 48, 174), 0.1f, FRotator(0, 0, 0));
    AActor* CutOut = AddShape(World, TEXT("Plane"), TEXT("/Test/Cover.Cover"), FVector(-100, 0, 160), 4.0f, FRotator(90, 0, 0));
    AddShape(World, TEXT("Cube"), TEXT("/Reference/Flat.Flat"), FVector(700, 0, 160), 12.0f, FRotator(0, 0, 0));
    World->BeginPlay();
    UTextureRenderTarget2D* Layer = NewLayer(200, 117);
    USceneCaptureComponent2D* Capture = NewFrontCapture(World, Layer);
    Capture->CaptureSource = SCS_SceneColorHDR;
    Renderer::TakePhaseTimes();
    Capture->CaptureScene();
    const FImage Image = Read(Layer);
    EXPECT_GT(Renderer::TakePhaseTimes().ScreenPassTiles, 0) << "the tiles without the cube draw the cut-out in the output pass";
    // The cube's middle, in a tile it shares with the cut-out, and the wall in every corner.
    const FLinearColor Cube = Image.At(196, 30);
    EXPECT_EQ(Cube.R, 1.0f);
    EXPECT_EQ(Cube.A, 1.0f) << "the cube in front of the cut-out is cut out";
    for (const FIntPoint& Corner : {FIntPoint(2, 2), FIntPoint(197, 2), FIntPoint(2, 114), FIntPoint(197, 114), FIntPoint(197, 60)})
    {
        const FLinearColor Wall = Image.At(Corner.X, Corner.Y);
        EXPECT_EQ(Wall.R, 0.0f) << Corner.X << "," << Corner.Y;
        EXPECT_EQ(Wall.A, 0.0f) << "the wall behind the cut-out shows at " << Corner.X << "," << Corner.Y;
    }
    // Without the cut-out, the wall is there to be cut.
    Capture->HiddenActors.Add(CutOut);
    Capture->CaptureScene();
    const FImage Uncut = Read(Layer);
    EXPECT_EQ(Uncut.At(2, 2).R, 1.0f);
    EXPECT_EQ(Uncut.At(2, 2).A, 1.0f);
    Layer->RemoveFromRoot();
}

// Two layers drawn together keep what each pixel shows in the threads' own tiles, not in what the
// renderer keeps for the next capture: a third capture of the same view right after them takes
// their triangles only, and gives the pixels it gives alone.
TEST(CameraLayerPairs, ACaptureRightAfterTwoLayersDrawnTogetherTakesTheirTrianglesOnly)
{
    FTestEngine Engine(EngineOptions());
    UWorld* World = Engine.World();
    BuildPropScene(World);
    World->BeginPlay();
    UTextureRenderTarget2D* FullLayer = NewLayer(200, 117);
    UTextureRenderTarget2D* Foreground = NewLayer(200, 117);
    UTextureRenderTarget2D* Third = NewLayer(200, 117);
    USceneCaptureComponent2D* Full = NewFrontCapture(World, FullLayer);
    USceneCaptureComponent2D* Front = NewFrontCapture(World, Foreground);
    USceneCaptureComponent2D* Again = NewFrontCapture(World, Third);
    for (USceneCaptureComponent2D* Capture : {Full, Front, Again})
    {
        Capture->CaptureSource = SCS_FinalColorLDR;
    }
    for (USceneCaptureComponent2D* Capture : {Front, Again})
    {
        Capture->ShowFlags.SetFog(false);
        Capture->ShowFlags.SetAtmosphericFog(false);
    }
    FlushRenderingCommands();
    // All three queued before the rendering thread reaches them.
    ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
    FlushRenderingCommands();
    Renderer::TakePhaseTimes();
    std::promise<void> Release;
    std::shared_future<void> Released = Release.get_future().share();
    ENQUEUE_RENDER_COMMAND(Hold)([Released](FRHICommandListImmediate&) { Released.wait(); });
    Full->CaptureScene();
    Front->CaptureScene();
    Again->CaptureScene();
    Release.set_value();
    const FImage Together = Read(Third);
    const Renderer::FPhaseTimes Shared = Renderer::TakePhaseTimes();
    EXPECT_EQ(Shared.Captures, 3);
    EXPECT_EQ(Shared.DrawnWithTheCaptureBefore, 1) << "the two layers were drawn tile by tile";
    EXPECT_EQ(Shared.SharedTriangles, 2) << "the foreground and the third took the full layer's triangles";
    EXPECT_EQ(Shared.SharedVisibility, 1) << "only the foreground took what each pixel shows";

    ENQUEUE_RENDER_COMMAND(Between)([](FRHICommandListImmediate&) {});
    Again->CaptureScene();
    const FImage Alone = Read(Third);
    EXPECT_EQ(Renderer::TakePhaseTimes().SharedTriangles, 0);
    EXPECT_TRUE(Together.Halfs == Alone.Halfs) << "right after two layers drawn together, the third capture's pixels differ";
    EXPECT_TRUE(Together.Halfs == Read(Foreground).Halfs) << "the third capture is of the foreground's view";
    for (UTextureRenderTarget2D* Layer : {FullLayer, Foreground, Third})
    {
        Layer->RemoveFromRoot();
    }
}

// A capture that takes nothing from the one before keeps what each pixel shows and its lit colour
// for the next (24 bytes a pixel, out to memory and back) only while the next captures take
// them, or would have. Whether kept or not, and whatever it takes, every capture of the same view
// gives the same pixels.
TEST(CaptureStore, KeepsACapturesPixelsForTheNextOnlyWhileTheyAreTaken)
{
    FTestEngine Engine(EngineOptions());
    UWorld* World = Engine.World();
    BuildPropScene(World);
    World->BeginPlay();
    UTextureRenderTarget2D* Layer = NewLayer(200, 117);
    USceneCaptureComponent2D* Capture = NewFrontCapture(World, Layer);
    Capture->CaptureSource = SCS_FinalColorLDR;
    FlushRenderingCommands();
    struct FStep
    {
        const char* What;
        // Another command between this capture and the one before.
        bool bApart;
        int32 SharedTriangles;
        int32 SharedVisibility;
        int32 PixelsKept;
    };
    const FStep Steps[] = {
        {"the first: kept, as nothing has been learnt yet", true, 0, 0, 1},
        {"apart from the one before, kept for nothing: not kept", true, 0, 0, 0},
        {"apart again: still not kept", true, 0, 0, 0},
        {"right after one that kept nothing: its triangles only, and kept now", false, 1, 0, 1},
        {"right after one that kept them: what each pixel shows too", false, 1, 1, 0},
        {"apart from one that took its pixels and drew none: still kept", true, 0, 0, 1},
        {"right after: what each pixel shows", false, 1, 1, 0},
        {"right after again: what each pixel shows, as the store still holds it", false, 1, 1, 0},
        {"apart: kept, as the last kept were taken", true, 0, 0, 1},
        {"apart from one kept for nothing: not kept", true, 0, 0, 0},
    };
    ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
    FlushRenderingCommands();
    std::vector<uint16> First;
    for (const FStep& Step : Steps)
    {
        if (Step.bApart)
        {
            ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
        }
        Renderer::TakePhaseTimes();
        Capture->CaptureScene();
        const FImage Image = Read(Layer);
        const Renderer::FPhaseTimes Times = Renderer::TakePhaseTimes();
        EXPECT_EQ(Times.Captures, 1) << Step.What;
        EXPECT_EQ(Times.SharedTriangles, Step.SharedTriangles) << Step.What;
        EXPECT_EQ(Times.SharedVisibility, Step.SharedVisibility) << Step.What;
        EXPECT_EQ(Times.PixelsKept, Step.PixelsKept) << Step.What;
        if (First.empty())
        {
            First = Image.Halfs;
        }
        EXPECT_TRUE(Image.Halfs == First) << Step.What << ": the pixels differ from the first capture's";
    }
    Layer->RemoveFromRoot();
}

// What follows a capture depends on which capture it is: a camera whose layers each have their
// own target, say, drawn in turn with another camera's single layer. A layer whose pixels the
// next capture takes keeps them, while the other camera's, never taken, does not.
TEST(CaptureStore, LearnsForEachTargetWhetherItsPixelsAreTaken)
{
    FTestEngine Engine(EngineOptions());
    UWorld* World = Engine.World();
    RegisterReferenceMaterials();
    QuorvelDemo::BuildDemoScene(World);
    World->BeginPlay();
    UTextureRenderTarget2D* Alone = NewLayer(200, 117);
    UTextureRenderTarget2D* Full = NewLayer(200, 117);
    UTextureRenderTarget2D* Foreground = NewLayer(200, 117);
    USceneCaptureComponent2D* Single = NewFrontCapture(World, Alone);
    Single->SetWorldLocation(FVector(-250.0f, 40.0f, 160.0f));
    USceneCaptureComponent2D* First = NewFrontCapture(World, Full);
    USceneCaptureComponent2D* Second = NewFrontCapture(World, Foreground);
    for (USceneCaptureComponent2D* Capture : {Single, First, Second})
    {
        Capture->CaptureSource = SCS_FinalColorLDR;
    }
    FlushRenderingCommands();
    std::vector<uint16> FirstPixels;
    for (int32 Round = 0; Round < 4; ++Round)
    {
        ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
        Renderer::TakePhaseTimes();
        Single->CaptureScene();
        const FImage SinglePicture = Read(Alone);
        const Renderer::FPhaseTimes SingleTimes = Renderer::TakePhaseTimes();
        // Each drawn when the one before is done, as happens when the rendering thread is idle.
        ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
        First->CaptureScene();
        const FImage FullPicture = Read(Full);
        const Renderer::FPhaseTimes FirstTimes = Renderer::TakePhaseTimes();
        Second->CaptureScene();
        const FImage ForegroundPicture = Read(Foreground);
        const Renderer::FPhaseTimes SecondTimes = Renderer::TakePhaseTimes();
        EXPECT_EQ(SingleTimes.PixelsKept, Round == 0 ? 1 : 0) << "round " << Round << ": the single layer's pixels are never taken";
        EXPECT_EQ(FirstTimes.PixelsKept, 1) << "round " << Round;
        EXPECT_EQ(SecondTimes.SharedVisibility, 1) << "round " << Round << ": the second layer takes the first's pixels";
        EXPECT_TRUE(ForegroundPicture.Halfs == FullPicture.Halfs) << "round " << Round;
        if (Round == 0)
        {
            FirstPixels = SinglePicture.Halfs;
        }
        EXPECT_TRUE(SinglePicture.Halfs == FirstPixels) << "round " << Round << ": the single layer's pixels differ";
    }
    for (UTextureRenderTarget2D* Layer : {Alone, Full, Foreground})
    {
        Layer->RemoveFromRoot();
    }
}

// A masked primitive's pixels go through its material in batches that gather the runs of
// several of its triangles. Where two of its triangles overlap, the nearer must show wherever
// its mask keeps it, whichever of the two comes first: as when each is a primitive of its own.
struct FQuad
{
    float Depth;
    float Y0, Y1, Z0, Z1;
    float U;
    float V0;
};

void AddQuads(UWorld* World, const std::vector<FQuad>& Quads)
{
    AActor* Actor = World->SpawnActor<AActor>();
    auto* Mesh = NewObject<UProceduralMeshComponent>(Actor);
    Actor->SetRootComponent(Mesh);
    TArray<FVector> Vertices;
    TArray<int32> Triangles;
    TArray<FVector> Normals;
    TArray<FVector2D> UVs;
    for (const FQuad& Q : Quads)
    {
        const int32 First = Vertices.Num();
        const FVector Corners[4] = {{Q.Depth, Q.Y0, Q.Z1}, {Q.Depth, Q.Y1, Q.Z1}, {Q.Depth, Q.Y1, Q.Z0}, {Q.Depth, Q.Y0, Q.Z0}};
        const float Vs[4] = {Q.V0, Q.V0, Q.V0 + 1.0f, Q.V0 + 1.0f};
        for (int32 C = 0; C < 4; ++C)
        {
            Vertices.Add(Corners[C]);
            Normals.Add(FVector(-1, 0, 0));
            UVs.Add(FVector2D(Q.U, Vs[C]));
        }
        for (const int32 Corner : {0, 1, 2, 0, 2, 3})
        {
            Triangles.Add(First + Corner);
        }
    }
    Mesh->CreateMeshSection(0, Vertices, Triangles, Normals, UVs, {}, {}, false);
    Mesh->SetMaterial(0, UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, TEXT("/Reference/Bands.Bands")), Actor));
    Mesh->RegisterComponent();
}

FImage RenderQuads(const std::vector<FQuad>& Quads, bool bOnePrimitive)
{
    FTestEngine Engine(EngineOptions());
    RegisterReferenceMaterials();
    UWorld* World = Engine.World();
    if (bOnePrimitive)
    {
        AddQuads(World, Quads);
    }
    else
    {
        for (const FQuad& Q : Quads)
        {
            AddQuads(World, {Q});
        }
    }
    World->BeginPlay();
    UTextureRenderTarget2D* Layer = NewLayer(200, 117);
    USceneCaptureComponent2D* Capture = NewFrontCapture(World, Layer);
    Capture->CaptureSource = SCS_SceneColorHDR;
    Capture->CaptureScene();
    FImage Image = Read(Layer);
    Layer->RemoveFromRoot();
    return Image;
}

TEST(MaskedTriangles, TheNearerShowsWhereItsMaskKeepsItWhicheverComesFirst)
{
    // Pairs of small overlapping quads, a few pixels each, so that a pair's pixels wait in one
    // batch: the near quad bluish (U 0.1), the far one reddish (U 0.9), their bands offset.
    for (const bool bNearFirst : {true, false})
    {
        std::vector<FQuad> Quads;
        for (int32 Column = 0; Column < 8; ++Column)
        {
            for (int32 Row = 0; Row < 5; ++Row)
            {
                const float Y = -140.0f + 40.0f * static_cast<float>(Column);
                const float Z = 90.0f + 30.0f * static_cast<float>(Row);
                const FQuad Near{0.0f, Y, Y + 14.0f, Z, Z + 14.0f, 0.1f, 0.0f};
                const FQuad Far{100.0f, Y + 6.0f, Y + 26.0f, Z + 4.0f, Z + 24.0f, 0.9f, 0.3f};
                Quads.push_back(bNearFirst ? Near : Far);
                Quads.push_back(bNearFirst ? Far : Near);
            }
        }
        const FImage Together = RenderQuads(Quads, true);
        const FImage Apart = RenderQuads(Quads, false);
        EXPECT_TRUE(Together.Halfs == Apart.Halfs) << (bNearFirst ? "near first" : "far first")
                                                   << ": one primitive's overlapping triangles drew otherwise than two primitives";
        // Both show: the overlap is there to test.
        int32 NearShown = 0;
        int32 FarShown = 0;
        for (int32 Y = 0; Y < Together.Height; ++Y)
        {
            for (int32 X = 0; X < Together.Width; ++X)
            {
                const float R = Together.At(X, Y).R;
                NearShown += std::abs(R - 0.1f) < 0.01f;
                FarShown += std::abs(R - 0.9f) < 0.01f;
            }
        }
        EXPECT_GT(NearShown, 200);
        EXPECT_GT(FarShown, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraLayers, ::testing::ValuesIn(LayerCases),
                         [](const ::testing::TestParamInfo<FLayerCase>& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Cases, RendererReference, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<FCase>& Info) { return std::string(Info.param.Name); });
} // namespace
