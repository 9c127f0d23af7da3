// Scene captures of small scenes, read back pixel by pixel.
#include "TargetPixels.h"
#include "TestSupport.h"

#include "Camera/CameraComponent.h"
#include "Components/LightComponents.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Components/StaticMeshComponent.h"
#include "D3D11StandIn/GpuQueue.h"
#include "EngineStandIn/StatRecorder.h"
#include "DynamicRHI.h"
#include "Engine/Canvas.h"
#include "Engine/CanvasRenderTarget2D.h"
#include "Engine/StaticMesh.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/PlayerController.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "RenderingThread.h"
#include "UObject/ConstructorHelpers.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace QuorvelTest;

namespace
{
// Side length in pixels of the square capture target, and the row stride At uses to index a
// read-back image.
constexpr int32 Size = 32;

// A lit material with its base colour from a parameter, and an unlit one that glows its colour.
void RegisterTestMaterials()
{
    // Every SceneCapture fixture calls this, so the flag makes registration happen only once per
    // process; the Gradient material in the canvas test is registered on its own.
    static bool bDone = false;
    if (bDone)
    {
        return;
    }
    bDone = true;
    FMaterialDescription Lit;
    Lit.Path = TEXT("/Test/Lit.Lit");
    Lit.VectorParameters.Add({FName(TEXT("Color")), FLinearColor(1, 1, 1, 1)});
    // Vectors[0] is the first vector parameter, Color, so each cube's colour comes from the value
    // Cube sets on its own material instance.
    Lit.Pixel = [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) { Out.BaseColor = In.Vectors[0]; };
    RegisterMaterial(Lit);
    // Copying Lit keeps Color as vector parameter 0, so the same Cube helper drives every material
    // below.
    FMaterialDescription Unlit = Lit;
    Unlit.Path = TEXT("/Test/Unlit.Unlit");
    Unlit.ShadingModel = MSM_Unlit;
    Unlit.Pixel = [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) { Out.EmissiveColor = In.Vectors[0]; };
    RegisterMaterial(Unlit);
    // What blends, written for batches: glass a quarter opaque, and light that adds.
    FMaterialDescription Glass = Unlit;
    Glass.Path = TEXT("/Test/Glass.Glass");
    Glass.BlendMode = BLEND_Translucent;
    // Glass is copied from Unlit, so its per-pixel function is cleared, which leaves Batch as its
    // only shading function.
    Glass.Pixel = nullptr;
    Glass.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.EmissiveR[I] = In.Vectors[0].R;
            Out.EmissiveG[I] = In.Vectors[0].G;
            Out.EmissiveB[I] = In.Vectors[0].B;
            // Worked case: red glass at 0.25 over the blue wall gives R = 0.25 and B = 0.75, the
            // centre colour the blending test expects.
            Out.Opacity[I] = 0.25f;
        }
    };
    RegisterMaterial(Glass);
    // Light reuses the Glass batch function; the blending test expects its red added to the blue
    // wall to give (1, 0, 1).
    FMaterialDescription Light = Glass;
    Light.Path = TEXT("/Test/Light.Light");
    Light.BlendMode = BLEND_Additive;
    RegisterMaterial(Light);
    // A stencil: its colour on one half of each face (texture coordinate U >= 0.5), nothing on the other.
    FMaterialDescription Stencil = Unlit;
    Stencil.Path = TEXT("/Test/Stencil.Stencil");
    Stencil.BlendMode = BLEND_Masked;
    Stencil.Pixel = [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) {
        Out.EmissiveColor = In.Vectors[0];
        // A hard step with no in-between values, so every pixel of the face is either fully kept
        // or fully cut.
        Out.OpacityMask = In.UV.X >= 0.5f ? 1.0f : 0.0f;
    };
    RegisterMaterial(Stencil);
}

// Each test gets a fresh engine with its world begun, a 32 by 32 float target and a capture
// component at the origin with identity rotation, looking along +X, that captures only when a test
// asks.
class SceneCapture : public ::testing::Test
{
protected:
    FTestEngine Engine;
    UTextureRenderTarget2D* Target = nullptr;
    USceneCaptureComponent2D* Capture = nullptr;

    // Options() runs in the initialiser list, so the engine exists before the constructor body
    // uses its world.
    SceneCapture() : Engine(Options())
    {
        RegisterTestMaterials();
        Engine.World()->BeginPlay();
        Target = NewObject<UTextureRenderTarget2D>();
        Target->AddToRoot();
        // Float RGBA, so the read-back values stay linear and above 1 where lighting makes them
        // so, as the lighting test needs.
        Target->InitCustomFormat(Size, Size, PF_FloatRGBA, true);
        Target->UpdateResourceImmediate(true);
        AActor* Camera = Engine.World()->SpawnActor<AActor>();
        Capture = NewObject<USceneCaptureComponent2D>(Camera);
        Camera->SetRootComponent(Capture);
        Capture->RegisterComponent();
        // Turned off so that only Capture_ fills the target; the automatic-capture test sets this
        // flag per case.
        Capture->bCaptureEveryFrame = false;
        Capture->TextureTarget = Target;
        // A 90 degree field gives a half-width of 1, so a point y cm to the side at depth d lands
        // at pixel 16 + 16 * y / d. For example, 50 / 250 gives 16 ± 3.2, which covers pixel
        // centres 13 to 18.
        Capture->FOVAngle = 90.0f;
    }

    static FEngineOptions Options()
    {
        FEngineOptions Options;
        Options.bLoadPlugin = false;
        // Turns on the global clip plane setting that the clip-plane test exercises.
        Options.EngineIni = "[/Script/Engine.RendererSettings]\nr.AllowGlobalClipPlane=True\n";
        return Options;
    }

    // A cube of the given colour, Distance cm in front of the camera, Size cm wide.
    AActor* Cube(float Distance, const FLinearColor& Color, const TCHAR* MaterialPath = TEXT("/Test/Unlit.Unlit"), float Scale = 1.0f)
    {
        AActor* Actor = Engine.World()->SpawnActor<AActor>();
        auto* Mesh = NewObject<UStaticMeshComponent>(Actor);
        Actor->SetRootComponent(Mesh);
        // The basic cube is 100 cm on a side and centred on its origin, so its near face sits 50 *
        // Scale cm before Distance.
        Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, TEXT("StaticMesh'/Engine/BasicShapes/Cube.Cube'")));
        // A dynamic instance per actor lets each cube take its own Color without touching the
        // shared material.
        UMaterialInstanceDynamic* Material = UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, MaterialPath), Actor);
        Material->SetVectorParameterValue(FName(TEXT("Color")), Color);
        Mesh->SetMaterial(0, Material);
        // Placed on the +X axis, which is the capture's forward axis; Distance 300 puts the near
        // face at 250.
        Mesh->SetWorldTransform(FTransform(FQuat::Identity, FVector(Distance, 0, 0), FVector(Scale)));
        Mesh->RegisterComponent();
        return Actor;
    }

    // Runs one capture on demand and reads the whole target back; At indexes the result row by
    // row.
    std::vector<FLinearColor> Capture_()
    {
        Capture->CaptureScene();
        return ReadTargetColours(Target);
    }
    // No bounds check: X and Y must lie in 0 to Size - 1. The centre (16, 16) is element 16 * 32 +
    // 16 = 528.
    static const FLinearColor& At(const std::vector<FLinearColor>& Image, int32 X, int32 Y) { return Image[static_cast<size_t>(Y * Size + X)]; }
};

// Alpha is checked too, so empty pixels must read (0, 0, 0, 0) exactly within Tolerance; Where
// names the pixel in the failure message.
void ExpectColor(const FLinearColor& Actual, const FLinearColor& Expected, const char* Where, float Tolerance = 2e-3f)
{
    EXPECT_NEAR(Actual.R, Expected.R, Tolerance) << Where;
    EXPECT_NEAR(Actual.G, Expected.G, Tolerance) << Where;
    EXPECT_NEAR(Actual.B, Expected.B, Tolerance) << Where;
    EXPECT_NEAR(Actual.A, Expected.A, Tolerance) << Where;
}
} // namespace

TEST_F(SceneCapture, GeometryCoversItsPixelsWithAlphaOneAndTheRestIsEmpty)
{
    Cube(300, FLinearColor(0.8f, 0.1f, 0.05f, 1));
    const auto Image = Capture_();
    // A 100 cm cube whose near face is 250 cm away spans 50/250 of the half-width each way:
    // pixels 13 to 18.
    ExpectColor(At(Image, 16, 16), FLinearColor(0.8f, 0.1f, 0.05f, 1.0f), "centre");
    ExpectColor(At(Image, 13, 18), FLinearColor(0.8f, 0.1f, 0.05f, 1.0f), "inside the face");
    // Column 12 is just left of the 13 to 18 span worked out above.
    ExpectColor(At(Image, 12, 16), FLinearColor(0, 0, 0, 0), "beside it");
    ExpectColor(At(Image, 16, 19), FLinearColor(0, 0, 0, 0), "below it");
    ExpectColor(At(Image, 0, 0), FLinearColor(0, 0, 0, 0), "corner");
}

TEST_F(SceneCapture, NearerGeometryHidesFartherAndHiddenActorsAreLeftOut)
{
    AActor* Near = Cube(200, FLinearColor(0, 1, 0, 1));
    // Scaled 4 times, this cube's near face is at 400 cm with a half-width of 200, so it spans
    // about pixels 8 to 23. That is wider than the near cube, whose face at 150 cm spans about 11
    // to 20.
    Cube(600, FLinearColor(0, 0, 1, 1), TEXT("/Test/Unlit.Unlit"), 4.0f);
    ExpectColor(At(Capture_(), 16, 16), FLinearColor(0, 1, 0, 1), "near cube in front");
    // Hiding the near actor leaves its components registered, yet the capture then shows the far
    // cube through the same pixel.
    Capture->HiddenActors.Add(Near);
    ExpectColor(At(Capture_(), 16, 16), FLinearColor(0, 0, 1, 1), "far cube once the near one is hidden");
    Capture->HiddenActors.Empty();
    ExpectColor(At(Capture_(), 16, 16), FLinearColor(0, 1, 0, 1), "near cube back");
}

TEST_F(SceneCapture, AClipPlaneKeepsOnlyWhatLiesBeforeIt)
{
    Cube(200, FLinearColor(0, 1, 0, 1));
    Cube(600, FLinearColor(0, 0, 1, 1), TEXT("/Test/Unlit.Unlit"), 4.0f);
    Capture->bEnableClipPlane = true;
    Capture->ClipPlaneBase = FVector(350, 0, 0);
    Capture->ClipPlaneNormal = FVector(-1, 0, 0);
    // The plane is set up but left off, so the first capture shows the unclipped scene at column
    // 9. Column 9 lies inside the far cube but outside the near one.
    Capture->bEnableClipPlane = false;
    ExpectColor(At(Capture_(), 9, 16), FLinearColor(0, 0, 1, 1), "without the plane the far cube shows there");
    Capture->bEnableClipPlane = true;
    auto Image = Capture_();
    ExpectColor(At(Image, 16, 16), FLinearColor(0, 1, 0, 1), "the near cube stays");
    ExpectColor(At(Image, 9, 16), FLinearColor(0, 0, 0, 0), "the far cube around it is cut away");
    // Moving the base to x = 100 puts the near cube's face (from 150 cm) past the plane as well,
    // so nothing is left.
    Capture->ClipPlaneBase = FVector(100, 0, 0);
    ExpectColor(At(Capture_(), 16, 16), FLinearColor(0, 0, 0, 0), "a plane before both keeps nothing");
}

TEST_F(SceneCapture, LightingAndFogChangeWhatTheirFlagsSayAndTheSameSceneGivesTheSamePixels)
{
    Cube(300, FLinearColor(0.5f, 0.5f, 0.5f, 1), TEXT("/Test/Lit.Lit"));
    AActor* World = Engine.World()->SpawnActor<AActor>();
    auto* Sun = NewObject<UDirectionalLightComponent>(World);
    World->SetRootComponent(Sun);
    // Light travelling along +X hits the cube's near face (normal -X) head on.
    Sun->SetWorldRotation(FRotator(0, 0, 0));
    Sun->Intensity = 2.0f;
    Sun->RegisterComponent();
    auto* Sky = NewObject<USkyLightComponent>(World);
    Sky->Intensity = 1.0f;
    Sky->LightColor = FLinearColor(0.1f, 0.1f, 0.1f, 1);
    Sky->RegisterComponent();
    auto* Fog = NewObject<UExponentialHeightFogComponent>(World);
    Fog->FogDensity = 0.002f;
    Fog->FogHeightFalloff = 0.0f;
    Fog->FogInscatteringColor = FLinearColor(0, 0, 1, 1);
    Fog->RegisterComponent();
    auto* Atmosphere = NewObject<UAtmosphericFogComponent>(World);
    Atmosphere->SkyColor = FLinearColor(0.2f, 0.3f, 0.4f, 1);
    Atmosphere->RegisterComponent();

    const auto Full = Capture_();
    // The expected value treats lighting as base colour times the sun's 2.0 plus the sky light's
    // 0.1: 0.5 * 2.1 = 1.05.
    const FLinearColor Lit(0.5f * 2.1f, 0.5f * 2.1f, 0.5f * 2.1f, 1);
    // The fraction of fog over the 250 cm to the near face with no height falloff: 1 - exp(-0.5) ≈
    // 0.393.
    const float Fogged = 1.0f - std::exp(-0.002f * 250.0f);
    // Red and green fade towards the blue fog colour's 0 and blue moves towards its 1. R ≈ 1.05 *
    // 0.607 ≈ 0.637 and B ≈ 1.05 - 0.05 * 0.393 ≈ 1.030, checked to within 1e-2.
    ExpectColor(At(Full, 16, 16), FLinearColor(Lit.R * (1 - Fogged), Lit.G * (1 - Fogged), Lit.B + (1 - Lit.B) * Fogged, 1), "lit and fogged", 1e-2f);
    // The corner shows the atmosphere's sky colour but keeps alpha 0, because no geometry covers
    // it.
    ExpectColor(At(Full, 0, 0), FLinearColor(0.2f, 0.3f, 0.4f, 0), "sky behind, with no coverage");
    // Compares the raw bytes of two captures of the unchanged scene, so even tiny float
    // differences fail.
    EXPECT_EQ(std::memcmp(Full.data(), Capture_().data(), Full.size() * sizeof(FLinearColor)), 0) << "deterministic";

    // The flags are switched off one after another and never turned back on, so each later capture
    // also lacks the features disabled before it.
    Capture->ShowFlags.SetFog(false);
    ExpectColor(At(Capture_(), 16, 16), Lit, "no fog", 1e-2f);
    Capture->ShowFlags.SetLighting(false);
    ExpectColor(At(Capture_(), 16, 16), FLinearColor(0.5f, 0.5f, 0.5f, 1), "base colour alone");
    Capture->ShowFlags.SetAtmosphericFog(false);
    // With fog, lighting and atmosphere all off, the uncovered corner falls back to empty.
    ExpectColor(At(Capture_(), 0, 0), FLinearColor(0, 0, 0, 0), "no sky");
}

TEST_F(SceneCapture, FinalColourIsGradedAndToneMappedSceneColourIsNot)
{
    Cube(300, FLinearColor(0.18f, 0.18f, 0.18f, 1));
    const FLinearColor Hdr = At(Capture_(), 16, 16);
    // The default source is expected to return scene colour untouched: the unlit 0.18 comes back
    // exactly.
    ExpectColor(Hdr, FLinearColor(0.18f, 0.18f, 0.18f, 1), "linear");
    Capture->CaptureSource = SCS_FinalColorLDR;
    const FLinearColor Ldr = At(Capture_(), 16, 16);
    Capture->PostProcessSettings.bOverride_AutoExposureBias = true;
    Capture->PostProcessSettings.AutoExposureBias = 1.0f;
    // The bias applies only when its override flag is set and the blend weight is above zero; a
    // bias of 1 is one stop.
    Capture->PostProcessBlendWeight = 1.0f;
    const FLinearColor Brighter = At(Capture_(), 16, 16);
    EXPECT_GT(Brighter.R, Ldr.R + 0.05f) << "one stop brighter";
    // The override and bias stay set; only the weight changes, and a weight of 0 must match the
    // unbiased LDR value.
    Capture->PostProcessBlendWeight = 0.0f;
    ExpectColor(At(Capture_(), 16, 16), Ldr, "a weight of 0 changes nothing");
}

TEST_F(SceneCapture, BlendedMaterialsComposeOverWhatIsBehindThemAndMaskedOnesCutHoles)
{
    // A blue wall (pixels 8 to 24 across) behind everything in front of it.
    Cube(600, FLinearColor(0, 0, 1, 1), TEXT("/Test/Unlit.Unlit"), 4.0f);
    const FLinearColor Red(1, 0, 0, 1);
    struct FCase
    {
        const char* Name;
        const TCHAR* Material;
        float Distance;
        FLinearColor Centre;
    };
    // A distance of 200 puts the front face at 150, before the wall's 400; 900 puts it at 850,
    // behind the wall, where depth must hide it.
    const FCase Cases[] = {
        {"glass over the wall", TEXT("/Test/Glass.Glass"), 200, FLinearColor(0.25f, 0, 0.75f, 1)},
        {"added light over the wall", TEXT("/Test/Light.Light"), 200, FLinearColor(1, 0, 1, 1)},
        {"glass behind the wall is hidden", TEXT("/Test/Glass.Glass"), 900, FLinearColor(0, 0, 1, 1)},
        {"light behind the wall is hidden", TEXT("/Test/Light.Light"), 900, FLinearColor(0, 0, 1, 1)},
    };
    for (const FCase& Case : Cases)
    {
        // Each case spawns its own cube and destroys it after capturing, so cases never stack on
        // top of each other.
        AActor* Front = Cube(Case.Distance, Red, Case.Material);
        const auto Image = Capture_();
        ExpectColor(At(Image, 16, 16), Case.Centre, Case.Name);
        // The corner lies outside the wall, so blended materials must not write coverage where
        // nothing is drawn.
        ExpectColor(At(Image, 0, 0), FLinearColor(0, 0, 0, 0), Case.Name);
        Front->Destroy();
    }

    // The stencil's face spans pixels 11 to 21: one half of it shows red, the other the wall.
    Cube(200, Red, TEXT("/Test/Stencil.Stencil"));
    const auto Image = Capture_();
    const FLinearColor& Left = At(Image, 12, 16);
    const FLinearColor& Right = At(Image, 20, 16);
    // Which side U >= 0.5 falls on depends on how the cube's face is mapped, so the kept half is
    // found from the left sample. Both halves are then checked either way.
    const bool bLeftShown = Left.R > 0.5f;
    ExpectColor(bLeftShown ? Left : Right, FLinearColor(1, 0, 0, 1), "the kept half");
    ExpectColor(bLeftShown ? Right : Left, FLinearColor(0, 0, 1, 1), "the cut half shows the wall");
}

TEST(CanvasDraw, AMaterialDrawnOverARectangleGivesEveryPixelItsOwnCoordinates)
{
    // Large enough that the draw is shared between threads: no pixel may see another's coordinates.
    FEngineOptions Options;
    // This engine gets only the default options, with no clip-plane setting and no fixture.
    Options.bLoadPlugin = false;
    FTestEngine Engine(Options);
    FMaterialDescription Gradient;
    Gradient.Path = TEXT("/Test/Gradient.Gradient");
    Gradient.ShadingModel = MSM_Unlit;
    Gradient.Pixel = [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) {
        Out.EmissiveColor = FLinearColor(In.UV.X, In.UV.Y, 0.0f, 1.0f);
        // Opacity 0.5 is expected to come out as the alpha of every drawn pixel.
        Out.Opacity = 0.5f;
    };
    RegisterMaterial(Gradient);
    constexpr int32 W = 256;
    constexpr int32 H = 256;
    auto* Target = NewObject<UCanvasRenderTarget2D>();
    Target->AddToRoot();
    // Rows the draw does not touch must keep this clear colour, opaque blue.
    Target->ClearColor = FLinearColor(0, 0, 1, 1);
    Target->InitCustomFormat(W, H, PF_FloatRGBA, true);
    UCanvas* Canvas = NewObject<UCanvas>(Target);
    Canvas->Target = Target;
    Target->UpdateResourceImmediate(true);
    // The lower three quarters, coordinates (0, 0) to (1, 1) across it.
    Canvas->K2_DrawMaterial(LoadObject<UMaterialInterface>(nullptr, TEXT("/Test/Gradient.Gradient")), FVector2D(0, 64), FVector2D(W, 192),
                            FVector2D(0, 0), FVector2D(1, 1));
    // Draining first the render commands and then the device's queued work makes the read-back
    // below see the finished draw.
    FlushRenderingCommands();
    D3D11StandIn::FinishQueuedWork(static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice()));
    auto* Texture = static_cast<ID3D11Texture2D*>(Target->GameThread_GetRenderTargetResource()->TextureRHI->GetNativeResource());
    unsigned Pitch = 0;
    // Pitch receives the byte length of one row, which can be larger than W times the pixel size.
    const uint8* Memory = D3D11StandIn::TexturePixels(Texture, &Pitch);
    const FMaterialTexture Pixels(Memory, Pitch, W, H, DXGI_FORMAT_R16G16B16A16_FLOAT);
    int32 Wrong = 0;
    for (int32 Y = 0; Y < H; ++Y)
    {
        for (int32 X = 0; X < W; ++X)
        {
            const FLinearColor C = Pixels.Load(X, Y);
            // Drawn pixels expect the texture coordinate at their own centre. Pixel (0, 64) gives
            // (0.5 / 256, 0.5 / 192) ≈ (0.00195, 0.0026), and rows above 64 expect the clear
            // colour.
            const FLinearColor Expected = Y < 64 ? FLinearColor(0, 0, 1, 1) : FLinearColor((X + 0.5f) / W, (Y - 64 + 0.5f) / 192, 0, 0.5f);
            // Blue and alpha must match exactly. Counting mismatches gives one failure instead of
            // up to 65,536.
            Wrong += std::abs(C.R - Expected.R) > 2e-3f || std::abs(C.G - Expected.G) > 2e-3f || C.B != Expected.B || C.A != Expected.A;
        }
    }
    EXPECT_EQ(Wrong, 0);
}

TEST_F(SceneCapture, TheEngineCapturesByItselfOnlyWhenAskedTo)
{
    struct FCase
    {
        const char* Name;
        bool bEveryFrame;
        bool bOnMovement;
        int32 StillFrames;
        int32 MovedFrames;
    };
    // Three frames standing still, then three frames each after a move.
    const FCase Cases[] = {
        {"neither", false, false, 0, 0},
        {"every frame", true, false, 3, 3},
        {"on movement", false, true, 1, 3},
    };
    for (const FCase& Case : Cases)
    {
        Capture->bCaptureEveryFrame = Case.bEveryFrame;
        Capture->bCaptureOnMovement = Case.bOnMovement;
        int32 Still = 0;
        int32 Moved = 0;
        {
            // Scoping the recorder to this block limits it to the three still ticks; the size of
            // its list is taken as the capture count.
            StatsStandIn::FStatRecorder Stats;
            Engine.Tick(3);
            Still = static_cast<int32>(Stats.Entered().size());
        }
        for (int32 Step = 1; Step <= 3; ++Step)
        {
            StatsStandIn::FStatRecorder Stats;
            // Adding 100 cm per case index makes every step a real move, even the first one of a
            // case after the previous case. The second case's first step goes to z = 210, not the
            // 130 it ended at.
            Capture->SetWorldLocation(FVector(0, 0, 10.0f * Step + 100.0f * (&Case - Cases)));
            Engine.Tick(1);
            Moved += static_cast<int32>(Stats.Entered().size());
        }
        EXPECT_LE(Still, Case.StillFrames) << Case.Name;
        // Capturing every frame must give all three still captures; the other cases may give none.
        EXPECT_GE(Still, Case.bEveryFrame ? 3 : 0) << Case.Name;
        EXPECT_EQ(Moved, Case.MovedFrames) << Case.Name;
    }
}

// The engine draws the player's own view each frame at the size the command line (or the
// project's user settings) asks, as a game draws its viewport; with no size, or nothing to look
// through, it draws none. Game code destroying what it finds in the level does not stop it.
TEST(GameView, TheEngineDrawsThePlayersViewEachFrameAtTheSizeAskedWhateverGameCodeDestroys)
{
    struct FCase
    {
        const char* Name;
        const char* Args;
        bool bPlayer;
        int32 CapturesPerFrame;
    };
    const FCase Cases[] = {
        {"a size and a player", "-ResX=32 -ResY=18", true, 1},
        {"no size", "", true, 0},
        {"a size of nothing", "-ResX=0 -ResY=18", true, 0},
        {"no player to look through", "-ResX=32 -ResY=18", false, 0},
    };
    for (const FCase& Case : Cases)
    {
        // Labels every failure inside this iteration with the case name.
        SCOPED_TRACE(Case.Name);
        FEngineOptions Options;
        // The size arguments go on the engine's command line; a width of 0 counts as no size.
        Options.ExtraArgs = Case.Args;
        FTestEngine Engine(Options);
        UWorld* World = Engine.World();
        World->BeginPlay();
        if (Case.bPlayer)
        {
            AActor* Player = World->SpawnActor<AActor>();
            auto* Camera = NewObject<UCameraComponent>(Player);
            Player->SetRootComponent(Camera);
            Camera->RegisterComponent();
            // The camera is reached only through the controller's view target; without a player no
            // view is drawn.
            World->SpawnActor<APlayerController>()->SetViewTarget(Player);
        }
        auto Captures = [&](int32 Frames) {
            StatsStandIn::FStatRecorder Stats;
            Engine.Tick(Frames);
            // Flushing before reading the recorder lets work still queued on the rendering thread
            // be counted too.
            FlushRenderingCommands();
            const std::vector<std::string> Entered = Stats.Entered();
            // Only entries of STAT_SceneCapture are counted, so other stats entered during the
            // ticks do not matter.
            return static_cast<int32>(std::count(Entered.begin(), Entered.end(), std::string("STAT_SceneCapture")));
        };
        EXPECT_EQ(Captures(3), 3 * Case.CapturesPerFrame);
        // Game code destroys every actor holding a scene capture it finds in the level.
        for (AActor* Actor : World->GetActors())
        {
            // Null checks cover destroyed or root-less actors returned while iterating the level.
            if (Actor && Actor->GetRootComponent() && Actor->GetRootComponent()->IsA(USceneCaptureComponent2D::StaticClass()))
            {
                Actor->Destroy();
            }
        }
        // The per-frame count must be the same after the purge: the player's view keeps being
        // drawn whatever game code removes.
        EXPECT_EQ(Captures(3), 3 * Case.CapturesPerFrame);
    }
}
