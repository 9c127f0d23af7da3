// Experience cameras end to end: records in SdkData, the spawner's actors, their captures and the
// layer canvas read back pixel by pixel, on a clock the test moves.
#include "AnnouncedTexture.h"
#include "TargetPixels.h"
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Camera/CameraComponent.h"
#include "Components/StaticMeshComponent.h"
#include "D3D11StandIn/GpuQueue.h"
#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "DynamicRHI.h"
#include "Engine/Canvas.h"
#include "Engine/CanvasRenderTarget2D.h"
#include "Engine/StaticMesh.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineStandIn/RenderWorkers.h"
#include "GameFramework/PlayerController.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
#include "QuorvelBPFunctionLibrary.h"
#include "Rendering/ExpFrameSender.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Rendering/Projections/ExpVideoInputSpawner.h"
#include "Rendering/ForegroundCutoffMeshComponent.h"
#include "Sharing/SharedTextureReceiver.h"
#include "Quorvel.h"
#include "Rendering/QuorvelFrameCanvas.h"
#include "RenderingThread.h"
#include "Sharing/SharedSurfaceChain.h"
#include "UObject/ConstructorHelpers.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include "Win32StandIn/SystemTime.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <Windows.h>

#include <cstring>

using namespace QuorvelTest;
using quorvel::data::VirtualCamera;

namespace
{
constexpr int32 Width = 32;
constexpr int32 Height = 24;
// 100-nanosecond ticks.
uint64 Now = 130000000000000000ULL;
uint64 Clock()
{
    return Now;
}

void RegisterUnlit()
{
    FMaterialDescription Unlit;
    Unlit.Path = TEXT("/Test/CameraUnlit.CameraUnlit");
    Unlit.ShadingModel = MSM_Unlit;
    Unlit.VectorParameters.Add({FName(TEXT("Color")), FLinearColor(1, 1, 1, 1)});
    Unlit.Pixel = [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) { Out.EmissiveColor = In.Vectors[0]; };
    RegisterMaterial(Unlit);
    FMaterialDescription Glass = Unlit;
    Glass.Path = TEXT("/Test/CameraGlass.CameraGlass");
    Glass.BlendMode = BLEND_Translucent;
    Glass.Pixel = [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) {
        Out.EmissiveColor = In.Vectors[0];
        Out.Opacity = 0.5f;
    };
    RegisterMaterial(Glass);
}

// A camera 2.5 m behind the tracking origin at eye height, looking forward; the headset is at the origin.
VirtualCamera Record(const std::string& Id, int32 Rate = 30)
{
    VirtualCamera Camera;
    Camera.__set_identifier(Id);
    Camera.__set_fieldOfView(60.0);
    quorvel::thrift::Vector3 Position;
    Position.y = 1.6;
    Position.z = -2.5;
    Camera.__set_currentPosition(Position);
    quorvel::thrift::Quaternion Rotation;
    Rotation.w = 1.0;
    Camera.__set_currentRotation(Rotation);
    Camera.__set_renderResolutionWidth(Width);
    Camera.__set_renderResolutionHeight(Height);
    Camera.__set_renderFramerate(Rate);
    Camera.__set_usesFullRender(true);
    Camera.__set_usesForeground(true);
    return Camera;
}

class ExpCameras : public ::testing::Test
{
protected:
    FTestEngine Engine;
    UExpCameraSpawner* Spawner = nullptr;

    explicit ExpCameras(const std::string& GameIni = "") : Engine(Options(GameIni))
    {
        Win32StandIn::SetSystemTimeOverride(&Clock);
        RegisterUnlit();
        Engine.World()->BeginPlay();
        AActor* Owner = Engine.World()->SpawnActor<AActor>();
        Spawner = NewObject<UExpCameraSpawner>(Owner);
        Owner->SetRootComponent(Spawner);
        Spawner->RegisterComponent();
        quorvel::data::TrackedObject Headset;
        Headset.identifier = "hmd";
        Headset.__set_objectType(quorvel::data::ObjectType::HMD);
        Headset.__set_connected(true);
        Headset.position.y = 1.7;
        SdkData::TrackedObjects = {Headset};
    }
    ~ExpCameras() override
    {
        SdkData::VirtualCameras.clear();
        SdkData::TrackedObjects.clear();
        Win32StandIn::SetSystemTimeOverride(nullptr);
    }

    static FEngineOptions Options(const std::string& GameIni)
    {
        FEngineOptions Options;
        Options.GameIni = "[/Script/Quorvel.PluginProjectSettings]\nClipMode=Planar\n" + GameIni;
        Options.EngineIni = "[/Script/Engine.RendererSettings]\nr.AllowGlobalClipPlane=True\n";
        return Options;
    }

    AActor* Cube(const FVector& Location, const FVector& Scale, const FLinearColor& Color, const TCHAR* MaterialPath = TEXT("/Test/CameraUnlit.CameraUnlit"))
    {
        AActor* Actor = Engine.World()->SpawnActor<AActor>();
        auto* Mesh = NewObject<UStaticMeshComponent>(Actor);
        Actor->SetRootComponent(Mesh);
        Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, TEXT("/Engine/BasicShapes/Cube.Cube")));
        auto* Material = UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, MaterialPath), Actor);
        Material->SetVectorParameterValue(FName(TEXT("Color")), Color);
        Mesh->SetMaterial(0, Material);
        Mesh->SetWorldTransform(FTransform(FQuat::Identity, Location, Scale));
        Mesh->RegisterComponent();
        return Actor;
    }

    AExpCamera* Camera(int32 Index = 0) const { return Spawner->GetSpawnedCameras()[Index]; }

    // Moves the clock on and lets every camera capture if its frame is due.
    // A game frame of that length; by default its rendering is done before the next, so that no
    // camera finds its last frame still rendering.
    void Frame(double Seconds, bool bWaitForRendering = true)
    {
        Now += static_cast<uint64>(Seconds * 1e7 + 0.5);
        Spawner->SynchronizeSpawnedCameras();
        Spawner->RenderCameras();
        if (bWaitForRendering)
        {
            FlushRenderingCommands();
        }
    }

    void DrawFramesByTilesAndOnTheirOwn();

    // The composed canvas of a camera, W × 2H.
    std::vector<FLinearColor> Canvas(AExpCamera* Cam) const { return ReadTargetColours(Cam->GetLayersCanvas()); }
    static FLinearColor At(const std::vector<FLinearColor>& Image, int32 X, int32 Y) { return Image[static_cast<size_t>(Y * Width + X)]; }
};

void ExpectColor(const FLinearColor& Actual, const FLinearColor& Expected, const std::string& Where)
{
    constexpr float Tolerance = 0.02f;
    EXPECT_NEAR(Actual.R, Expected.R, Tolerance) << Where;
    EXPECT_NEAR(Actual.G, Expected.G, Tolerance) << Where;
    EXPECT_NEAR(Actual.B, Expected.B, Tolerance) << Where;
    EXPECT_NEAR(Actual.A, Expected.A, Tolerance) << Where;
}

// Final colour is tone-mapped: what a flat colour becomes in the full layer.
float ToneMapped(float X)
{
    return std::clamp((X * (2.51f * X + 0.03f)) / (X * (2.43f * X + 0.59f) + 0.14f), 0.0f, 1.0f);
}

const FLinearColor PropColor(0.8f, 0.2f, 0.1f, 1.0f);
const FLinearColor WallColor(0.1f, 0.3f, 0.7f, 1.0f);
FLinearColor Graded(const FLinearColor& C, float Alpha = 1.0f)
{
    return FLinearColor(ToneMapped(C.R), ToneMapped(C.G), ToneMapped(C.B), Alpha);
}
} // namespace

TEST_F(ExpCameras, APropBeforeTheHeadsetIsInBothLayersAndAWallBehindItOnlyInTheFullLayer)
{
    // A small prop 1.5 m in front of the camera, a wall 2 m behind the headset.
    Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    Cube(FVector(200, 0, 160), FVector(0.2f, 20, 20), WallColor);
    SdkData::VirtualCameras = {Record("front")};
    Frame(0.0);
    Frame(1.0 / 30.0);
    ASSERT_NE(Camera()->GetLayersCanvas(), nullptr);
    EXPECT_EQ(Camera()->GetLayersCanvas()->SizeX, Width);
    EXPECT_EQ(Camera()->GetLayersCanvas()->SizeY, 2 * Height);
    const auto Image = Canvas(Camera());
    ExpectColor(At(Image, 16, 12), Graded(PropColor), "full layer, prop");
    ExpectColor(At(Image, 2, 2), Graded(WallColor), "full layer, wall");
    ExpectColor(At(Image, 16, Height + 12), Graded(PropColor), "foreground layer, prop");
    ExpectColor(At(Image, 2, Height + 2), FLinearColor(0, 0, 0, 0), "foreground layer: the wall is cut away and keyed out");
}

TEST_F(ExpCameras, AnActorHiddenFromOneCameraIsAbsentThereForThatFrameOnly)
{
    AActor* Prop = Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    SdkData::VirtualCameras = {Record("A"), Record("B")};
    bool bHide = true;
    const FDelegateHandle Listener = AExpCamera::OnFrameStarted().AddLambda([&](AExpCamera* Cam, VirtualCamera* Rec) {
        EXPECT_EQ(Cam->identifier, Rec->identifier);
        if (bHide && Cam->identifier == "A")
        {
            Cam->SetActorHidden(Prop);
        }
    });
    Frame(0.0);
    Frame(1.0 / 30.0);
    ExpectColor(At(Canvas(Camera(0)), 16, 12), FLinearColor(0, 0, 0, 1), "hidden from A");
    ExpectColor(At(Canvas(Camera(1)), 16, 12), Graded(PropColor), "seen by B");
    bHide = false;
    Frame(1.0 / 30.0);
    ExpectColor(At(Canvas(Camera(0)), 16, 12), Graded(PropColor), "A sees it again the next frame");
    AExpCamera::OnFrameStarted().Remove(Listener);
}

TEST_F(ExpCameras, ThePlayersPostProcessGradesTheFullLayerOnly)
{
    Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    SdkData::VirtualCameras = {Record("front")};
    Frame(0.0);
    Frame(1.0 / 30.0);
    const auto Plain = Canvas(Camera());
    AActor* Player = Engine.World()->SpawnActor<AActor>();
    auto* View = NewObject<UCameraComponent>(Player);
    Player->SetRootComponent(View);
    View->PostProcessSettings.bOverride_AutoExposureBias = true;
    View->PostProcessSettings.AutoExposureBias = 1.0f;
    View->RegisterComponent();
    Engine.World()->SpawnActor<APlayerController>()->SetViewTarget(Player);
    Frame(1.0 / 30.0);
    const auto Brighter = Canvas(Camera());
    ExpectColor(At(Brighter, 16, 12), Graded(FLinearColor(PropColor.R * 2, PropColor.G * 2, PropColor.B * 2)), "full layer one stop up");
    ExpectColor(At(Brighter, 16, Height + 12), At(Plain, 16, Height + 12), "foreground layer as before");
}

TEST_F(ExpCameras, CapturesFollowTheCamerasClockNotTheGames)
{
    struct FCase
    {
        const char* Name;
        double GameFrame;
        int32 Frames;
        int32 ExpectedCaptures;
    };
    // The first capture comes half a camera period after the first update.
    const FCase Cases[] = {
        {"90 fps game, 30 fps camera", 1.0 / 90.0, 90, 30},
        {"20 fps game, 30 fps camera", 1.0 / 20.0, 20, 20},
    };
    for (const FCase& Case : Cases)
    {
        SdkData::VirtualCameras = {Record("cam")};
        Spawner->SynchronizeSpawnedCameras();
        int32 Captures = 0;
        std::vector<uint32> Indices;
        const FDelegateHandle Listener = AExpCamera::OnFrameEnded().AddLambda([&](AExpCamera* Cam) {
            ++Captures;
            Indices.push_back(Cam->GetTimer()->LastFrameIndex());
        });
        for (int32 I = 0; I < Case.Frames; ++I)
        {
            Frame(I == 0 ? 0.0 : Case.GameFrame);
        }
        AExpCamera::OnFrameEnded().Remove(Listener);
        EXPECT_NEAR(Captures, Case.ExpectedCaptures, 1) << Case.Name;
        for (size_t I = 1; I < Indices.size(); ++I)
        {
            const uint32 Step = Indices[I] - Indices[I - 1];
            EXPECT_TRUE(Step == 1 || (Case.GameFrame > 1.0 / 30.0 && Step == 2)) << Case.Name << ": step " << Step;
        }
        SdkData::VirtualCameras.clear();
        Spawner->SynchronizeSpawnedCameras();
    }
}

TEST_F(ExpCameras, AFrameDueWhileTheFrameBeforeLastIsStillRenderingIsSkippedAndSaidOnceAndTheNextIsCaptured)
{
    FLogCapture Log;
    SdkData::VirtualCameras = {Record("cam", 30), Record("other", 30)};
    Spawner->SynchronizeSpawnedCameras();
    std::vector<std::string> Captured;
    const FDelegateHandle Listener =
        AExpCamera::OnFrameEnded().AddLambda([&](AExpCamera* Cam) { Captured.push_back(Cam->identifier); });
    Frame(0.0);
    Frame(1.0 / 30.0);
    ASSERT_EQ(Captured.size(), 2u) << "both cameras capture their first frame";
    FlushRenderingCommands();

    // The rendering thread is held: each camera's next frame is queued, and the one after it too,
    // as a rendering thread one frame behind the game allows; later frames find the frame before
    // last still waiting and are skipped, without queueing anything.
    std::promise<void> Release;
    std::shared_future<void> Released = Release.get_future().share();
    Captured.clear();
    ENQUEUE_RENDER_COMMAND(Hold)([Released](FRHICommandListImmediate&) { Released.wait(); });
    for (int32 I = 0; I < 5; ++I)
    {
        Frame(1.0 / 30.0, false);
    }
    const AExpCamera* Cam = Spawner->GetSpawnedCameras()[0];
    const AExpCamera* Other = Spawner->GetSpawnedCameras()[1];
    EXPECT_EQ(Cam->GetSkippedFrames(), 3u);
    EXPECT_EQ(Other->GetSkippedFrames(), 3u);
    std::sort(Captured.begin(), Captured.end());
    EXPECT_EQ(Captured, (std::vector<std::string>{"cam", "cam", "other", "other"})) << "two frames each, both waiting";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning,
                        "Camera 'cam' skips frames at 30 fps: its frame before last was still being rendered when the next was due"),
              1);
    EXPECT_EQ(Cam->GetLastSkipReason(), TEXT("its frame before last was still being rendered when the next was due"));
    Release.set_value();
    FlushRenderingCommands();

    // Rendered: the next frame due is captured, and nothing more is said.
    Captured.clear();
    for (int32 I = 0; I < 3; ++I)
    {
        Frame(1.0 / 30.0);
        FlushRenderingCommands();
    }
    AExpCamera::OnFrameEnded().Remove(Listener);
    EXPECT_EQ(Captured.size(), 6u);
    EXPECT_EQ(Cam->GetSkippedFrames(), 3u);
    EXPECT_EQ(Cam->GetCapturedFrames(), 6u);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning,
                        "Camera 'cam' skips frames at 30 fps: its frame before last was still being rendered when the next was due"),
              1);
}

// The engine's own pipeline: each frame's rendering starts with the game's own view, and the game
// waits at a frame's end for the rendering of the frame before, so while the cameras decide, the
// rendering thread is still busy with the frame before: one frame behind, as the engine allows.
struct FPipelineCase
{
    const char* Name;
    std::vector<int32> Rates;
    // The game's own view, a frame's rendering before the cameras': its time.
    int32 ViewMilliseconds;
    // Resizes the first camera at this frame (0: never).
    int32 ResizeAt;
};

const FPipelineCase PipelineCases[] = {
    {"a camera at the game's rate", {90}, 20, 0},
    {"60 fps in a 90 fps game", {60}, 20, 0},
    {"two cameras due together", {90, 60}, 20, 0},
    {"a camera resized while its frame is in flight", {90}, 20, 12},
};

TEST_F(ExpCameras, WithRenderingOneFrameBehindCheapCamerasGetEveryFrameTheyAreDue)
{
    for (const FPipelineCase& Case : PipelineCases)
    {
        SCOPED_TRACE(Case.Name);
        std::vector<VirtualCamera> Records;
        for (size_t Index = 0; Index < Case.Rates.size(); ++Index)
        {
            Records.push_back(Record("cam" + std::to_string(Index), Case.Rates[Index]));
        }
        SdkData::VirtualCameras = Records;
        Spawner->SynchronizeSpawnedCameras();
        std::map<std::string, FIntPoint> LastCanvas;
        const FDelegateHandle Listener = AExpCamera::OnFrameEnded().AddLambda([&](AExpCamera* Cam) {
            LastCanvas[Cam->identifier] = FIntPoint(Cam->GetLayersCanvas()->SizeX, Cam->GetLayersCanvas()->SizeY);
        });
        FRenderCommandFence FrameEnd;
        const int32 View = Case.ViewMilliseconds;
        for (int32 Index = 0; Index < 36; ++Index)
        {
            if (Index == Case.ResizeAt && Case.ResizeAt > 0)
            {
                SdkData::VirtualCameras[0].__set_renderResolutionWidth(48);
                SdkData::VirtualCameras[0].__set_renderResolutionHeight(24);
            }
            Now += 111111;
            ENQUEUE_RENDER_COMMAND(GameView)([View](FRHICommandListImmediate&) { std::this_thread::sleep_for(std::chrono::milliseconds(View)); });
            Spawner->SynchronizeSpawnedCameras();
            Spawner->RenderCameras();
            FrameEnd.Wait();
            FrameEnd.BeginFence();
        }
        FlushRenderingCommands();
        AExpCamera::OnFrameEnded().Remove(Listener);
        for (size_t Index = 0; Index < Case.Rates.size(); ++Index)
        {
            const AExpCamera* Cam = Camera(static_cast<int32>(Index));
            EXPECT_EQ(Cam->GetSkippedFrames(), 0u) << Cam->identifier << ": " << TCHAR_TO_UTF8(*Cam->GetLastSkipReason());
            // Due from its first frame on: 36 game frames of 1/90 s at its rate, less the first
            // (the clock's start).
            EXPECT_NEAR(static_cast<double>(Cam->GetCapturedFrames()), 36.0 * Case.Rates[Index] / 90.0 - 1.0, 1.0) << Cam->identifier;
        }
        if (Case.ResizeAt > 0)
        {
            EXPECT_EQ(LastCanvas["cam0"], FIntPoint(48, 48)) << "the frames after the resize are of the new size";
        }
        SdkData::VirtualCameras.clear();
        Spawner->SynchronizeSpawnedCameras();
    }
}

TEST_F(ExpCameras, ACameraWhoseFramesTakeLongerThanItsPeriodSkipsSaysWhyOnceAndHoldsTheOtherNoLongerThanAFrameOfIts)
{
    FLogCapture Log;
    SdkData::VirtualCameras = {Record("slow", 30), Record("quick", 90)};
    Spawner->SynchronizeSpawnedCameras();
    // The slow camera's frames take 60 ms to render, twice its period. Each quick frame notes when
    // it was queued and when its rendering was done.
    std::vector<double> QuickWaits;
    std::mutex WaitsLock;
    const FDelegateHandle Listener = AExpCamera::OnFrameEnded().AddLambda([&](AExpCamera* Cam) {
        if (Cam->identifier == "slow")
        {
            ENQUEUE_RENDER_COMMAND(SlowFrame)([](FRHICommandListImmediate&) { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
            return;
        }
        const auto Queued = std::chrono::steady_clock::now();
        ENQUEUE_RENDER_COMMAND(QuickDone)([&QuickWaits, &WaitsLock, Queued](FRHICommandListImmediate&) {
            std::lock_guard<std::mutex> Guard(WaitsLock);
            QuickWaits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Queued).count());
        });
    });
    // The game as the engine runs it: a frame of at least 1/90 s, ending when the rendering of the
    // frame before is done; the cameras' clock is the real one.
    FRenderCommandFence FrameEnd;
    auto Start = std::chrono::steady_clock::now();
    for (int32 Index = 0; Index < 45; ++Index)
    {
        Spawner->SynchronizeSpawnedCameras();
        Spawner->RenderCameras();
        FrameEnd.Wait();
        FrameEnd.BeginFence();
        std::this_thread::sleep_until(Start + std::chrono::microseconds(11111));
        const auto End = std::chrono::steady_clock::now();
        Now += static_cast<uint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(End - Start).count() / 100);
        Start = End;
    }
    FlushRenderingCommands();
    AExpCamera::OnFrameEnded().Remove(Listener);
    const AExpCamera* Slow = Camera(0);
    EXPECT_GT(Slow->GetSkippedFrames(), 0u);
    ASSERT_FALSE(Slow->GetLastSkipReason().IsEmpty());
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning,
                        "Camera 'slow' skips frames at 30 fps: " + std::string(TCHAR_TO_UTF8(*Slow->GetLastSkipReason()))),
              1)
        << "each reason once";
    // A quick frame waits behind at most what was queued before it: two of the slow camera's
    // frames at the very most, never a growing queue of them.
    ASSERT_FALSE(QuickWaits.empty());
    EXPECT_LT(*std::max_element(QuickWaits.begin(), QuickWaits.end()), 0.180);
}

TEST(GameFrames, RenderingHoldsTheGameWhenAFrameComesMuchLaterThanTheShortestOfTheLastSecond)
{
    struct FStep
    {
        double Milliseconds;
        bool bHeld;
    };
    // Ticks of 100 ns: the cameras' clock.
    uint64 Now = 140000000000000000ULL;
    AExpCamera::NoteGameFrame(Now);
    const FStep Steps[] = {
        {11.1, false}, {11.2, false}, {10.9, false}, // paced at 90 fps, with jitter
        {25.0, true},                               // waited at its end for rendering
        {11.1, false}, {12.0, false},               // a millisecond of slack is jitter
        {16.0, true},
    };
    for (const FStep& Step : Steps)
    {
        Now += static_cast<uint64>(Step.Milliseconds * 1e4);
        AExpCamera::NoteGameFrame(Now);
        EXPECT_EQ(AExpCamera::IsRenderingHoldingTheGame(), Step.bHeld) << Step.Milliseconds << " ms";
    }
    // A game that settles at a slower rate is not held once the shortest frame of a second is its own.
    for (int32 Index = 0; Index < 200; ++Index)
    {
        Now += 200000;
        AExpCamera::NoteGameFrame(Now);
    }
    EXPECT_FALSE(AExpCamera::IsRenderingHoldingTheGame());
    // A clock that went back starts again.
    AExpCamera::NoteGameFrame(Now - 1000000);
    EXPECT_FALSE(AExpCamera::IsRenderingHoldingTheGame());
}

TEST_F(ExpCameras, FramesThatCameAndWentBetweenTwoGameFramesAreCountedAsSkippedWithTheirReason)
{
    FLogCapture Log;
    SdkData::VirtualCameras = {Record("cam", 30)};
    Frame(0.0);
    Frame(1.0 / 30.0);
    Frame(1.0 / 30.0);
    ASSERT_EQ(Camera()->GetCapturedFrames(), 2u);
    // A game frame three camera periods long: two frame numbers were never current.
    Frame(3.0 / 30.0);
    EXPECT_EQ(Camera()->GetSkippedFrames(), 2u);
    EXPECT_EQ(Camera()->GetCapturedFrames(), 3u);
    EXPECT_EQ(Camera()->GetLastSkipReason(), TEXT("the game's frames came further apart than the camera's period"));
    Frame(5.0 / 30.0);
    EXPECT_EQ(Camera()->GetSkippedFrames(), 6u);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning,
                        "Camera 'cam' skips frames at 30 fps: the game's frames came further apart than the camera's period"),
              1);
}

TEST_F(ExpCameras, ACameraAtNoRateIsNeverCapturedAndSaysSoEachTimeItsRateBecomesZero)
{
    FLogCapture Log;
    const std::string Line = "Camera 'still' has a frame rate of 0: it is not rendered until the service gives it one";
    SdkData::VirtualCameras = {Record("still", 0)};
    for (int Frames = 0; Frames < 5; ++Frames)
    {
        Frame(1.0 / 30.0);
    }
    EXPECT_EQ(Camera()->GetCapturedFrames(), 0u);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, Line), 1);
    SdkData::VirtualCameras[0].__set_renderFramerate(30);
    Frame(0.0);
    Frame(1.0 / 30.0);
    EXPECT_EQ(Camera()->GetCapturedFrames(), 1u);
    SdkData::VirtualCameras[0].__set_renderFramerate(0);
    Frame(1.0 / 30.0);
    Frame(1.0 / 30.0);
    EXPECT_EQ(Camera()->GetCapturedFrames(), 1u);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, Line), 2);
}

TEST_F(ExpCameras, ARateChangeRestartsTheCountAndAResolutionChangeRebuildsTheCanvasFirst)
{
    SdkData::VirtualCameras = {Record("cam", 30)};
    Frame(0.0);
    Frame(1.0 / 30.0);
    Frame(1.0 / 30.0);
    EXPECT_EQ(Camera()->GetTimer()->LastFrameIndex(), 2u);
    SdkData::VirtualCameras[0].__set_renderFramerate(60);
    int32 Captures = 0;
    FIntPoint SizeSeen;
    const FDelegateHandle Listener = AExpCamera::OnFrameEnded().AddLambda([&](AExpCamera* Cam) {
        ++Captures;
        SizeSeen = FIntPoint(Cam->GetLayersCanvas()->SizeX, Cam->GetLayersCanvas()->SizeY);
    });
    Frame(0.0);
    EXPECT_EQ(Captures, 0) << "the first frame at the new rate restarts the clock";
    EXPECT_EQ(Camera()->GetTimer()->LastFrameIndex(), 0u);
    Frame(0.0083);
    EXPECT_EQ(Captures, 0) << "8.3 ms after the restart frame 1 is not due yet (8.3334 ms)";
    EXPECT_EQ(Camera()->GetTimer()->LastFrameIndex(), 0u);
    Frame(0.0001);
    EXPECT_EQ(Captures, 1);
    EXPECT_EQ(Camera()->GetTimer()->LastFrameIndex(), 1u);

    UQuorvelFrameCanvas* Old = Camera()->GetLayersCanvas();
    SdkData::VirtualCameras[0].__set_renderResolutionWidth(16);
    SdkData::VirtualCameras[0].__set_renderResolutionHeight(8);
    Frame(1.0 / 60.0);
    EXPECT_EQ(Captures, 2);
    EXPECT_NE(Camera()->GetLayersCanvas(), Old);
    EXPECT_EQ(SizeSeen, FIntPoint(16, 16)) << "the frame was composed into the new canvas";
    EXPECT_EQ(Camera()->GetLayersCanvas()->GetLayerWidth(), 16);
    AExpCamera::OnFrameEnded().Remove(Listener);
}

TEST_F(ExpCameras, TheSpawnerKeepsOneActorPerRecordInRecordOrder)
{
    SdkData::VirtualCameras = {Record("A"), Record("B")};
    Spawner->SynchronizeSpawnedCameras();
    ASSERT_EQ(Spawner->GetSpawnedCameras().Num(), 2);
    EXPECT_EQ(Camera(0)->identifier, "A");
    EXPECT_EQ(Camera(1)->identifier, "B");
    EXPECT_NE(Camera(0)->GetLayersCanvas(), nullptr) << "begin-play found its record by the identifier set before it";
    EXPECT_EQ(Camera(0)->GetRootComponent()->GetAttachParent(), Spawner);
    EXPECT_EQ(Camera(0)->GetClass(), AExpCamera::StaticClass());

    AExpCamera* B = Camera(1);
    AExpCamera* A = Camera(0);
    SdkData::VirtualCameras = {Record("B")};
    Spawner->SynchronizeSpawnedCameras();
    ASSERT_EQ(Spawner->GetSpawnedCameras().Num(), 1);
    EXPECT_EQ(Camera(0), B) << "B's actor stays";
    EXPECT_TRUE(A->IsPendingKill() || A->IsActorBeingDestroyed());

    SdkData::VirtualCameras = {Record("C"), Record("C")};
    Spawner->SynchronizeSpawnedCameras();
    ASSERT_EQ(Spawner->GetSpawnedCameras().Num(), 1) << "one actor for a duplicated identifier";
    EXPECT_EQ(Camera(0)->identifier, "C");

    SdkData::VirtualCameras.clear();
    Spawner->SynchronizeSpawnedCameras();
    EXPECT_EQ(Spawner->GetSpawnedCameras().Num(), 0);
}

TEST_F(ExpCameras, ACameraClassThatNoLongerExistsFallsBackToTheBaseClass)
{
    GetMutableDefault<UPluginProjectSettings>()->CameraClass = FSoftClassPath(FString(TEXT("/Game/Gone.Gone_C")));
    SdkData::VirtualCameras = {Record("A")};
    Spawner->SynchronizeSpawnedCameras();
    ASSERT_EQ(Spawner->GetSpawnedCameras().Num(), 1);
    EXPECT_EQ(Camera(0)->GetClass(), AExpCamera::StaticClass());
}

namespace
{
struct FLayoutCase
{
    const char* Name;
    const char* Settings;
    bool bFull;
    bool bForeground;
    FLinearColor FullProp;
    FLinearColor FullEmpty;
    FLinearColor ForegroundProp;
    FLinearColor ForegroundEmpty;
};

const FLinearColor ClearColor(0, 0, 0, 1);
const FLinearColor Keyed(0, 0, 0, 0);

const FLayoutCase LayoutCases[] = {
    {"keyed, both layers", "TranslucencyMode=None\n", true, true, Graded(PropColor), ClearColor, Graded(PropColor), Keyed},
    {"keyed, full only", "TranslucencyMode=None\n", true, false, Graded(PropColor), ClearColor, ClearColor, ClearColor},
    {"keyed, foreground only", "TranslucencyMode=None\n", false, true, ClearColor, ClearColor, Graded(PropColor), Keyed},
    {"keyed, neither", "TranslucencyMode=None\n", false, false, ClearColor, ClearColor, ClearColor, ClearColor},
    {"additive", "TranslucencyMode=ForceAdditive\n", true, true, Graded(PropColor), ClearColor, Graded(PropColor, 0.0f), Keyed},
    {"alpha channel", "TranslucencyMode=FromAlpha\n", true, true, Graded(PropColor), ClearColor, Graded(PropColor), Keyed},
};

class CanvasLayout : public ::testing::TestWithParam<FLayoutCase>
{
};

class FLayoutFixture : public ExpCameras
{
public:
    explicit FLayoutFixture(const std::string& Settings) : ExpCameras(Settings) {}
    void TestBody() override {}
    using ExpCameras::At;
    using ExpCameras::Canvas;
    using ExpCameras::Cube;
    using ExpCameras::Frame;
    using ExpCameras::Camera;
    using ExpCameras::Engine;
};
} // namespace

TEST_P(CanvasLayout, EachHalfHoldsItsLayerThroughTheMaterialOfTheMode)
{
    const FLayoutCase& Case = GetParam();
    FLayoutFixture Fixture(Case.Settings);
    Fixture.Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    VirtualCamera Cam = Record("cam");
    Cam.__set_usesFullRender(Case.bFull);
    Cam.__set_usesForeground(Case.bForeground);
    SdkData::VirtualCameras = {Cam};
    Fixture.Frame(0.0);
    Fixture.Frame(1.0 / 30.0);
    const auto Image = Fixture.Canvas(Fixture.Camera());
    ExpectColor(FLayoutFixture::At(Image, 16, 12), Case.FullProp, std::string(Case.Name) + ": full, prop");
    ExpectColor(FLayoutFixture::At(Image, 1, 1), Case.FullEmpty, std::string(Case.Name) + ": full, empty");
    ExpectColor(FLayoutFixture::At(Image, 16, Height + 12), Case.ForegroundProp, std::string(Case.Name) + ": foreground, prop");
    ExpectColor(FLayoutFixture::At(Image, 1, Height + 1), Case.ForegroundEmpty, std::string(Case.Name) + ": foreground, empty");
}

INSTANTIATE_TEST_SUITE_P(Modes, CanvasLayout, ::testing::ValuesIn(LayoutCases),
                         [](const ::testing::TestParamInfo<FLayoutCase>& Info) { return CaseName(Info.param.Name); });

TEST(ExpCameraGrading, WithAlphaLayersThePlayersLookGradesBothColourLayersButNoAlpha)
{
    FLayoutFixture Fixture("TranslucencyMode=FromAlpha\nCanRenderTransparentBg=True\n");
    Fixture.Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    VirtualCamera Cam = Record("cam");
    Cam.__set_isBackgroundTranslucent(true);
    SdkData::VirtualCameras = {Cam};
    AActor* Player = Fixture.Engine.World()->SpawnActor<AActor>();
    auto* View = NewObject<UCameraComponent>(Player);
    Player->SetRootComponent(View);
    View->PostProcessSettings.bOverride_AutoExposureBias = true;
    View->PostProcessSettings.AutoExposureBias = 1.0f;
    View->RegisterComponent();
    Fixture.Engine.World()->SpawnActor<APlayerController>()->SetViewTarget(Player);
    Fixture.Frame(0.0);
    Fixture.Frame(1.0 / 30.0);
    const auto Image = Fixture.Canvas(Fixture.Camera());
    const FLinearColor Brighter = Graded(FLinearColor(PropColor.R * 2, PropColor.G * 2, PropColor.B * 2));
    // Both halves come through the alpha-channel material: colour graded, coverage from the
    // ungraded alpha layer, 1 on the prop and 0 where nothing was drawn.
    ExpectColor(FLayoutFixture::At(Image, 16, 12), Brighter, "full layer, graded, opaque");
    ExpectColor(FLayoutFixture::At(Image, 1, 1), FLinearColor(0, 0, 0, 0), "full layer, transparent background");
    ExpectColor(FLayoutFixture::At(Image, 16, Height + 12), Brighter, "foreground layer, graded, opaque");
    ExpectColor(FLayoutFixture::At(Image, 1, Height + 1), FLinearColor(0, 0, 0, 0), "foreground layer, empty");
}

// ---- Frame publishing: each camera's frames through its ring of shared surfaces ----

namespace
{
std::u16string Wide(const std::string& Text)
{
    return std::u16string(Text.begin(), Text.end());
}

// The service's side of one slot of a camera's ring, opened by name.
struct FServiceSlot
{
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    HANDLE Mapping = nullptr;
    const uint8_t* Block = nullptr;

    FServiceSlot(const std::string& Chain, int Slot)
    {
        const std::string Name = Chain + "[" + std::to_string(Slot) + "]";
        Read = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide("Global\\Quorvel.SharedTex(" + Name + ").ReadStart").c_str());
        Write = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide("Global\\Quorvel.SharedTex(" + Name + ").WriteStart").c_str());
        Mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide("Quorvel-SharedTex(" + Name + ")-Metadata").c_str());
        Block = Mapping ? static_cast<const uint8_t*>(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 32)) : nullptr;
    }
    ~FServiceSlot()
    {
        if (Block)
        {
            UnmapViewOfFile(Block);
        }
        for (HANDLE Handle : {Read, Write, Mapping})
        {
            if (Handle)
            {
                CloseHandle(Handle);
            }
        }
    }
    bool Opened() const { return Read && Write && Block; }
    // Opens the texture whose handle the block holds, as the service does.
    HRESULT OpenTexture(ID3D11Device* Device, ID3D11Texture2D** Out) const
    {
        return Device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(At<uint32_t>(0))), __uuidof(ID3D11Texture2D),
                                          reinterpret_cast<void**>(Out));
    }
    static bool Signalled(HANDLE Event) { return WaitForSingleObject(Event, 0) == WAIT_OBJECT_0; }
    template <typename T>
    T At(int Offset) const
    {
        T Value;
        std::memcpy(&Value, Block + Offset, sizeof Value);
        return Value;
    }
};
} // namespace

TEST_F(ExpCameras, TheFirstFrameMakesTheRingAndNothingIsPublishedUntilTheServiceReleasesASlot)
{
    SdkData::VirtualCameras = {Record("cam1")};
    // The spawner makes the camera, whose first captured frame makes the ring. The canvas's
    // texture is made on the rendering thread: a frame before it is there is not published.
    Frame(0.0);
    Frame(1.0 / 30.0);
    FlushRenderingCommands();
    FExpFrameSender* Sender = Camera()->GetSender();
    ASSERT_NE(Sender, nullptr);
    ASSERT_NE(Sender->GetChain(), nullptr);
    EXPECT_EQ(Sender->GetChain()->Writers.Num(), 3);
    for (int Slot = 0; Slot < 3; ++Slot)
    {
        FServiceSlot Service("cam1_exp_layers", Slot);
        ASSERT_TRUE(Service.Opened()) << Slot;
    }
    for (int Frames = 1; Frames <= 5; ++Frames)
    {
        Frame(1.0 / 30.0);
    }
    FlushRenderingCommands();
    FServiceSlot Slot0("cam1_exp_layers", 0);
    EXPECT_EQ(Sender->GetChain()->FrameCounter, 0) << "no reader: every frame skipped";
    EXPECT_EQ(Slot0.At<uint32_t>(0), 0u) << "nothing made or copied";
    EXPECT_EQ(Slot0.At<uint32_t>(24), 0u);
}

TEST_F(ExpCameras, AReleasedSlotGetsTheNextFrameWithItsClockAndTheServiceReadsTheCanvasFromIt)
{
    Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    SdkData::VirtualCameras = {Record("cam1")};
    // The spawner makes the camera, whose first captured frame makes the ring. The canvas's
    // texture is made on the rendering thread: a frame before it is there is not published.
    Frame(0.0);
    Frame(1.0 / 30.0);
    FlushRenderingCommands();
    SharedSurfaceChain* Chain = Camera()->GetSender()->GetChain();
    ASSERT_NE(Chain, nullptr);
    FServiceSlot Slot0("cam1_exp_layers", 0);
    ASSERT_TRUE(Slot0.Opened());
    SetEvent(Slot0.Write);
    Frame(1.0 / 30.0);
    const FFrameTimer* Timer = Camera()->GetTimer();
    EXPECT_FALSE(FServiceSlot::Signalled(Slot0.Write)) << "the writer takes the slot";
    EXPECT_EQ(Chain->FrameCounter, 1);
    EXPECT_EQ(Chain->GetCurrentWriter(), Chain->Writers[1]);
    EXPECT_EQ(Slot0.At<uint64_t>(8), Timer->LastIdealTime());
    EXPECT_EQ(Slot0.At<uint64_t>(16), Timer->LastUpdateTime());
    EXPECT_EQ(Slot0.At<uint32_t>(24), Timer->LastFrameIndex());
    // The copy's completion is seen by the next frame's fence checks.
    FlushRenderingCommands();
    D3D11StandIn::FinishQueuedWork(static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice()));
    Frame(1.0 / 30.0);
    FlushRenderingCommands();
    ASSERT_TRUE(FServiceSlot::Signalled(Slot0.Read));
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    ID3D11Texture2D* Shared = nullptr;
    ASSERT_EQ(Slot0.OpenTexture(Device, &Shared), S_OK);
    D3D11_TEXTURE2D_DESC Desc;
    Shared->GetDesc(&Desc);
    EXPECT_EQ(Desc.Width, static_cast<UINT>(Width));
    EXPECT_EQ(Desc.Height, static_cast<UINT>(2 * Height));
    EXPECT_EQ(Desc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    unsigned Pitch = 0;
    const uint8* Pixels = D3D11StandIn::TexturePixels(Shared, &Pitch);
    const FMaterialTexture Published(Pixels, Pitch, Width, 2 * Height, DXGI_FORMAT_R16G16B16A16_FLOAT);
    ExpectColor(Published.Load(16, 12), Graded(PropColor), "the published full layer shows the prop");
    ExpectColor(Published.Load(2, Height + 2), FLinearColor(0, 0, 0, 0), "the published foreground is empty around it");
    Shared->Release();
}

TEST_F(ExpCameras, ASlotTheServiceNeverReleasesHoldsTheRingOnIt)
{
    SdkData::VirtualCameras = {Record("cam1")};
    // The spawner makes the camera, whose first captured frame makes the ring. The canvas's
    // texture is made on the rendering thread: a frame before it is there is not published.
    Frame(0.0);
    Frame(1.0 / 30.0);
    FlushRenderingCommands();
    SharedSurfaceChain* Chain = Camera()->GetSender()->GetChain();
    FServiceSlot Slot0("cam1_exp_layers", 0);
    FServiceSlot Slot2("cam1_exp_layers", 2);
    SetEvent(Slot0.Write);
    SetEvent(Slot2.Write);
    for (int Frames = 0; Frames < 6; ++Frames)
    {
        Frame(1.0 / 30.0);
    }
    EXPECT_EQ(Chain->FrameCounter, 1);
    EXPECT_EQ(Chain->GetCurrentWriter(), Chain->Writers[1]);
    EXPECT_TRUE(FServiceSlot::Signalled(Slot2.Write)) << "slot 2 is never reached";
}

TEST_F(ExpCameras, AnotherCamerasFrameLeavesTheRingAloneAndEndPlayUnsubscribes)
{
    SdkData::VirtualCameras = {Record("A"), Record("B", 10)};
    // The spawner makes the camera, whose first captured frame makes the ring. The canvas's
    // texture is made on the rendering thread: a frame before it is there is not published.
    Frame(0.0);
    Frame(1.0 / 30.0);
    FlushRenderingCommands();
    AExpCamera* A = Camera(0);
    AExpCamera* B = Camera(1);
    SharedSurfaceChain* ChainA = A->GetSender()->GetChain();
    ASSERT_NE(ChainA, nullptr);
    FServiceSlot SlotA0("A_exp_layers", 0);
    SetEvent(SlotA0.Write);
    AExpCamera::OnFrameEnded().Broadcast(B);
    EXPECT_EQ(ChainA->FrameCounter, 0);
    EXPECT_TRUE(FServiceSlot::Signalled(SlotA0.Write));
    // Both cameras gone: their senders must no longer hear frames (the sanitizer build sees a
    // call into a deleted sender).
    SdkData::VirtualCameras.clear();
    Frame(1.0 / 30.0);
    EXPECT_EQ(Spawner->GetSpawnedCameras().Num(), 0);
    EXPECT_FALSE(AExpCamera::OnFrameEnded().IsBound());
}

TEST_F(ExpCameras, AnIdentifierNoRingCanBeNamedAfterIsRefusedOnceWithWhyAndNeverPublished)
{
    struct FCase
    {
        std::string Identifier;
        const char* Refusal; // null: the ring is made
    };
    const FCase Cases[] = {
        {std::string(300, 'c'), "its identifier is too long to share its frames under (300 bytes, at most 204)"},
        {std::string(205, 'c'), "its identifier is too long to share its frames under (205 bytes, at most 204)"},
        {std::string(204, 'c'), nullptr},
        {"left\\right", "its identifier holds a backslash, which no name of shared memory may hold"},
        {"left/right", nullptr},
    };
    for (const FCase& Case : Cases)
    {
        FLogCapture Log;
        SdkData::VirtualCameras = {Record(Case.Identifier)};
        for (int Frames = 0; Frames < 4; ++Frames)
        {
            Frame(1.0 / 30.0);
        }
        ASSERT_NE(Camera(), nullptr);
        EXPECT_EQ(Camera()->GetSender()->GetChain() != nullptr, Case.Refusal == nullptr) << Case.Identifier;
        const std::string Shown = Case.Identifier.size() > 96 ? std::string(96, 'c') + "... (" + std::to_string(Case.Identifier.size()) + " bytes in all)"
                                                               : Case.Identifier;
        EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "Camera '" + Shown + "' is not published: " + (Case.Refusal ? Case.Refusal : "")),
                  Case.Refusal ? 1 : 0)
            << Case.Identifier;
        if (Case.Refusal)
        {
            EXPECT_EQ(TCHAR_TO_UTF8(*Camera()->GetLastNotSentReason()), std::string(Case.Refusal));
        }
        SdkData::VirtualCameras.clear();
        Frame(1.0 / 30.0);
    }
}

TEST_F(ExpCameras, ASlotWhoseObjectsCannotBeMadeIsSaidOnceAndFramesGoOnThroughTheOthers)
{
    FLogCapture Log;
    // Another kind of object already holds slot 1's metadata name: the slot cannot be made.
    HANDLE Clash = CreateEventW(nullptr, TRUE, FALSE, u"Quorvel-SharedTex(cam1_exp_layers[1])-Metadata");
    ASSERT_NE(Clash, nullptr);
    SdkData::VirtualCameras = {Record("cam1")};
    Frame(0.0);
    Frame(1.0 / 30.0);
    FlushRenderingCommands();
    SharedSurfaceChain* Chain = Camera()->GetSender()->GetChain();
    ASSERT_NE(Chain, nullptr);
    EXPECT_TRUE(Chain->Writers[0]->IsUsable());
    EXPECT_FALSE(Chain->Writers[1]->IsUsable());
    EXPECT_TRUE(Chain->Writers[2]->IsUsable());
    int Said = 0;
    for (const std::string& Line : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        Said += Line.find("cam1_exp_layers[1]") != std::string::npos;
    }
    EXPECT_EQ(Said, 1);
    FServiceSlot Slot0("cam1_exp_layers", 0);
    FServiceSlot Slot2("cam1_exp_layers", 2);
    SetEvent(Slot0.Write);
    SetEvent(Slot2.Write);
    // Slot 0 takes a frame, the frame that falls on slot 1 is skipped, slot 2 takes the next.
    for (int Frames = 0; Frames < 3; ++Frames)
    {
        Frame(1.0 / 30.0);
    }
    EXPECT_FALSE(FServiceSlot::Signalled(Slot0.Write));
    EXPECT_FALSE(FServiceSlot::Signalled(Slot2.Write));
    EXPECT_EQ(Chain->FrameCounter, 3);
    EXPECT_LT(Slot0.At<uint32_t>(24), Slot2.At<uint32_t>(24));
    CloseHandle(Clash);
}

// ---- The per-pixel foreground cutoff ----

namespace
{
class PerPixelCameras : public ExpCameras
{
protected:
    PerPixelCameras() : ExpCameras("ClipMode=PerPixel\n") {}

    // A cutoff image the service would share for a camera, announced to the game: the left half
    // of the view cut at Left centimetres, the right half at Right.
    void ShareCutoff(const std::string& Camera, float Left, float Right)
    {
        std::vector<float> Pixels(static_cast<size_t>(Width * Height));
        for (int32 Y = 0; Y < Height; ++Y)
        {
            for (int32 X = 0; X < Width; ++X)
            {
                Pixels[static_cast<size_t>(Y * Width + X)] = X < Width / 2 ? Left : Right;
            }
        }
        Announced.push_back(std::make_unique<FAnnouncedTexture>(Camera + "_fg_cutoff", Width, Height, DXGI_FORMAT_R32_FLOAT, Pixels.data(), 4));
    }
    std::vector<std::unique_ptr<FAnnouncedTexture>> Announced;
};
} // namespace

TEST_F(PerPixelCameras, TheCutoffPlaneSitsJustBeyondTheNearPlaneAndFillsTheView)
{
    VirtualCamera Wide = Record("cam1");
    Wide.__set_fieldOfView(90.0);
    Wide.__set_renderResolutionWidth(1920);
    Wide.__set_renderResolutionHeight(1080);
    SdkData::VirtualCameras = {Wide};
    Frame(0.0);
    Frame(1.0 / 30.0);
    UForegroundCutoffMeshComponent* Cutoff = Camera()->GetForegroundCutoffMesh();
    ASSERT_NE(Cutoff, nullptr);
    EXPECT_EQ(Cutoff->GetName(), FString(TEXT("Foreground Cutoff")));
    EXPECT_FLOAT_EQ(GNearClippingPlane, 10.0f);
    EXPECT_FLOAT_EQ(Cutoff->GetDistance(), 10.01f);
    EXPECT_FLOAT_EQ(Cutoff->RelativeLocation.X, 10.01f);
    EXPECT_FLOAT_EQ(Cutoff->GetCutoffMaterial()->GetScalarParameterValue(FName(TEXT("NearClip"))), 10.01f);
    const FVector Scale = Cutoff->RelativeScale3D;
    EXPECT_NEAR(Scale.X, 0.3559f, 1e-4f);
    EXPECT_NEAR(Scale.Y, 0.2002f, 1e-4f);
    EXPECT_FLOAT_EQ(Scale.Z, 1.0f);
    EXPECT_EQ(Cutoff->GetCutoffMaterial()->GetVectorParameterValue(FName(TEXT("BackgroundColor"))), FLinearColor(0, 0, 0, 1));
    EXPECT_EQ(Cutoff->GetReceiver()->Name, FString(TEXT("cam1_fg_cutoff")));
    EXPECT_EQ(Cutoff->GetCutoffMaterial()->GetTextureParameterValue(FName(TEXT("DepthCutoff"))), nullptr) << "no image yet";
}

TEST_F(PerPixelCameras, TheCutoffMaterialOutlivesGameCodeThatPutsAnotherMaterialOnThePlane)
{
    SdkData::VirtualCameras = {Record("cam1")};
    Frame(0.0);
    UForegroundCutoffMeshComponent* Cutoff = Camera()->GetForegroundCutoffMesh();
    ASSERT_NE(Cutoff, nullptr);
    const TWeakObjectPtr<UMaterialInstanceDynamic> Material = Cutoff->GetCutoffMaterial();
    ASSERT_TRUE(Material.IsValid());
    // The plane's slot no longer holds the cutoff material; the collector runs, as at a frame's end.
    Cutoff->SetMaterial(0, nullptr);
    CollectGarbage();
    Frame(1.0 / 30.0);
    ASSERT_TRUE(Material.IsValid()) << "the component keeps its cutoff material for the collector";
    EXPECT_EQ(Cutoff->GetCutoffMaterial(), Material.Get());
    EXPECT_FLOAT_EQ(Material->GetScalarParameterValue(FName(TEXT("NearClip"))), 10.01f);
}

TEST_F(PerPixelCameras, EveryCameraHasItsPlaneAndAnEndedCameraLeavesTheActiveList)
{
    SdkData::VirtualCameras = {Record("A"), Record("B")};
    Frame(0.0);
    ASSERT_EQ(UForegroundCutoffMeshComponent::Active.Num(), 2);
    EXPECT_EQ(UForegroundCutoffMeshComponent::Active[0], Camera(0)->GetForegroundCutoffMesh());
    EXPECT_EQ(UForegroundCutoffMeshComponent::Active[1], Camera(1)->GetForegroundCutoffMesh());
    UForegroundCutoffMeshComponent* Kept = Camera(1)->GetForegroundCutoffMesh();
    SdkData::VirtualCameras = {Record("B")};
    Frame(1.0 / 30.0);
    ASSERT_EQ(UForegroundCutoffMeshComponent::Active.Num(), 1);
    EXPECT_EQ(UForegroundCutoffMeshComponent::Active[0], Kept);
    SdkData::VirtualCameras.clear();
    Frame(1.0 / 30.0);
    EXPECT_EQ(UForegroundCutoffMeshComponent::Active.Num(), 0);
}

TEST_F(PerPixelCameras, TheForegroundKeepsWhatIsNearerThanTheCutoffImageAndLosesWhatIsFarther)
{
    // A prop 1.5 m from the camera in the middle; two 3 m from it, left and right.
    Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    Cube(FVector(50, -100, 160), FVector(0.6f), WallColor);
    Cube(FVector(50, 100, 160), FVector(0.6f), WallColor);
    SdkData::VirtualCameras = {Record("cam1")};
    Frame(0.0);
    // The left half of the view is cut 100 m away, the right half 2 m away.
    ShareCutoff("cam1", 10000.0f, 200.0f);
    UForegroundCutoffMeshComponent* Cutoff = Camera()->GetForegroundCutoffMesh();
    UTexture* Image = Cutoff->GetCutoffMaterial()->GetTextureParameterValue(FName(TEXT("DepthCutoff")));
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->SRGB, 0) << "the cutoff image is read as data";
    Frame(1.0 / 30.0);
    const auto Image0 = Canvas(Camera());
    ExpectColor(At(Image0, 16, Height + 12), Graded(PropColor), "foreground: the near prop stays, across both halves");
    ExpectColor(At(Image0, 9, Height + 12), Graded(WallColor), "foreground: the far prop on the left, before its cutoff");
    ExpectColor(At(Image0, 23, Height + 12), FLinearColor(0, 0, 0, 0), "foreground: the far prop on the right, beyond its cutoff");
    ExpectColor(At(Image0, 23, 12), Graded(WallColor), "full layer: the far prop on the right, and no plane over it");
    ExpectColor(At(Image0, 9, 12), Graded(WallColor), "full layer: the far prop on the left");
}

TEST_F(PerPixelCameras, UntilItsCutoffImageComesTheForegroundCutsNothingNotEvenGlassBeforeTheEmptyBackground)
{
    // Glass 1.5 m from the camera with nothing behind it: the scene's depth there is endless,
    // farther than any cutoff, yet without an image nothing may be cut.
    Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor, TEXT("/Test/CameraGlass.CameraGlass"));
    SdkData::VirtualCameras = {Record("cam1")};
    Frame(0.0);
    Frame(1.0 / 30.0);
    const auto Image = Canvas(Camera());
    ASSERT_EQ(Camera()->GetForegroundCutoffMesh()->GetCutoffMaterial()->GetTextureParameterValue(FName(TEXT("DepthCutoff"))), nullptr);
    const FLinearColor Glass = At(Image, 16, Height + 12);
    EXPECT_GT(Glass.A, 0.0f) << "the glass is kept in the foreground";
    EXPECT_NEAR(Glass.R, ToneMapped(PropColor.R * 0.5f), 0.02f);
    ExpectColor(At(Image, 2, Height + 2), FLinearColor(0, 0, 0, 0), "the empty background stays keyed out");
}


// A camera's canvas is filled from its layers by the transfer materials; where a layer falls texel
// for pixel on the canvas, they copy packed rows. That must give the bits their programs give
// pixel by pixel: layers of colours of every kind (the key and colours within a hair of it, black
// geometry, negative and very large values, -0), copied whole and into a rectangle that does not
// fall texel for pixel.
TEST_F(ExpCameras, TheTransfersOverPackedRowsGiveTheBitsOfTheirProgramsPixelByPixel)
{
    constexpr int32 LayerWidth = 77;
    constexpr int32 LayerHeight = 9;
    UTextureRenderTarget2D* Layer = NewObject<UTextureRenderTarget2D>();
    Layer->AddToRoot();
    Layer->InitCustomFormat(LayerWidth, LayerHeight, PF_FloatRGBA, true);
    Layer->UpdateResourceImmediate(true);
    FlushRenderingCommands();
    {
        auto* Texture = static_cast<ID3D11Texture2D*>(Layer->GameThread_GetRenderTargetResource()->TextureRHI->GetNativeResource());
        unsigned Pitch = 0;
        uint8* Pixels = D3D11StandIn::TexturePixelsOfRows(Texture, &Pitch, 0, LayerHeight, true);
        const uint16 Kinds[] = {0x0000, 0x8000, 0x1000, 0x17FF, 0x1800, 0x1801, 0x9800, 0x9801, 0x3C00, 0xBC00, 0x7BFF, 0x3555, 0x0001, 0x2E66, 0x7C00, 0xFC00};
        // Channels around the key (0.5, 0, 0.25, 0): within 1/512 of it, most of them exactly on
        // the edge, and just past the edge, where "within" must be decided as the program decides.
        const uint16 Within[4][3] = {{0x3804, 0x37F8, 0x3800}, {0x1800, 0x9800, 0x0000}, {0x3408, 0x33F0, 0x3400}, {0x1800, 0x9800, 0x0000}};
        const uint16 Past[4][2] = {{0x3805, 0x37F7}, {0x1801, 0x9801}, {0x3409, 0x33EF}, {0x1801, 0x7E00}};
        uint32 Seed = 99;
        for (int32 Y = 0; Y < LayerHeight; ++Y)
        {
            uint16* Row = reinterpret_cast<uint16*>(Pixels + static_cast<size_t>(Y) * Pitch);
            for (int32 I = 0; I < LayerWidth * 4; ++I)
            {
                Seed = Seed * 1103515245u + 12345u;
                // Whole pixels of the key now and then, so that some are keyed out.
                Row[I] = (Seed >> 28) == 0 ? 0x0000 : Kinds[(Seed >> 16) % (sizeof Kinds / sizeof Kinds[0])];
            }
            for (int32 X = Y % 3; X < LayerWidth; X += 3)
            {
                for (int32 C = 0; C < 4; ++C)
                {
                    Seed = Seed * 1103515245u + 12345u;
                    Row[X * 4 + C] = (Seed >> 29) == 0 ? Past[C][(Seed >> 16) % 2] : Within[C][(Seed >> 16) % 3];
                }
            }
        }
    }
    // The keyed transfer three times: with its default key, and with two others.
    struct FTransfer
    {
        const TCHAR* Name;
        const FLinearColor* Key;
    };
    const FLinearColor OtherKey(1.0f, 0.0f, 0.001f, 1.0f);
    const FLinearColor EdgesKey(0.5f, 0.0f, 0.25f, 0.0f);
    for (const FTransfer& Transfer : {FTransfer{TEXT("TransferOpaque"), nullptr}, FTransfer{TEXT("TransferKeyed"), nullptr},
                                      FTransfer{TEXT("TransferKeyed"), &OtherKey}, FTransfer{TEXT("TransferKeyed"), &EdgesKey},
                                      FTransfer{TEXT("TransferAsAdditive"), nullptr}})
    {
        const TCHAR* Name = Transfer.Name;
        const FString Path = FString(TEXT("/Quorvel/")) + Name + TEXT(".") + Name;
        UMaterialInterface* Packed = LoadObject<UMaterialInterface>(nullptr, *Path);
        ASSERT_NE(Packed, nullptr) << TCHAR_TO_UTF8(*Path);
        FMaterialDescription PixelByPixel = *Packed->GetRenderProxy().Description;
        ASSERT_TRUE(PixelByPixel.PackedRow) << TCHAR_TO_UTF8(Name) << " copies packed rows";
        PixelByPixel.PackedRow = nullptr;
        PixelByPixel.Path = FString(TEXT("/Test/")) + Name + TEXT("ByBatch.") + Name + TEXT("ByBatch");
        if (!LoadObject<UMaterialInterface>(nullptr, *PixelByPixel.Path))
        {
            RegisterMaterial(PixelByPixel);
        }
        std::vector<uint16> Images[2];
        int32 Index = 0;
        for (UMaterialInterface* Material : {Packed, LoadObject<UMaterialInterface>(nullptr, *PixelByPixel.Path)})
        {
            auto* Canvas = NewObject<UCanvasRenderTarget2D>();
            Canvas->AddToRoot();
            Canvas->InitCustomFormat(LayerWidth, LayerHeight * 2, PF_FloatRGBA, true);
            UCanvas* Drawer = NewObject<UCanvas>(Canvas);
            Drawer->Target = Canvas;
            Canvas->UpdateResourceImmediate(true);
            UMaterialInstanceDynamic* Copy = UMaterialInstanceDynamic::Create(Material, Canvas);
            Copy->SetTextureParameterValue(FName(TEXT("MainTex")), Layer);
            if (Transfer.Key)
            {
                Copy->SetVectorParameterValue(FName(TEXT("KeyColor")), *Transfer.Key);
            }
            const FVector2D Size(LayerWidth, LayerHeight);
            Drawer->K2_DrawMaterial(Copy, FVector2D(0, 0), Size, FVector2D(0, 0), FVector2D(1, 1));
            Drawer->K2_DrawMaterial(Copy, FVector2D(3.3f, LayerHeight + 0.7f), FVector2D(LayerWidth * 0.9f, LayerHeight * 0.9f), FVector2D(0, 0), FVector2D(1, 1));
            Images[Index++] = ReadTargetHalfs(Canvas);
            Canvas->RemoveFromRoot();
        }
        EXPECT_TRUE(Images[0] == Images[1]) << TCHAR_TO_UTF8(Name) << ": packed rows and the program give different bits";
        size_t Keyed = 0;
        for (size_t I = 3; I < static_cast<size_t>(LayerWidth) * 4; I += 4)
        {
            Keyed += Images[0][I] == 0x0000;
        }
        if (FString(Name) == TEXT("TransferKeyed") && Transfer.Key != &OtherKey)
        {
            EXPECT_GT(Keyed, 0u) << "some pixels of the first row are keyed out";
        }
    }
    Layer->RemoveFromRoot();
}

// Clears and canvas draws queued right after a camera's layer captures are drawn by the captures'
// tiles, from each row as it is written, where that is the same as running them in their order:
// the canvas, both layers and every pixel must hold the bits they hold when each command draws
// on its own, with one worker and with two. Where it is not the same (a rectangle that does not
// fall texel for pixel, another command between, a clear after a copy into the same canvas,
// rows written twice, a copy into a layer or into the layer captured next, a copy of a layer
// captured again after), what follows is left to its own command.
struct FQueuedAfterLayers
{
    UTextureRenderTarget2D* Full = nullptr;
    UTextureRenderTarget2D* Fore = nullptr;
    UCanvasRenderTarget2D* Canvas = nullptr;
    UCanvas* Drawer = nullptr;
    UCanvas* IntoFull = nullptr;
    UCanvas* IntoFore = nullptr;
    std::map<std::string, UMaterialInstanceDynamic*> Transfers;

    // A transfer of the layer, by material name and layer ("TransferKeyed/Fore").
    UMaterialInstanceDynamic* Transfer(const std::string& Name) const { return Transfers.at(Name); }
    void Clear() const { Canvas->UpdateResourceImmediate(true); }
    void Top(const std::string& Name) const { Drawer->K2_DrawMaterial(Transfer(Name), FVector2D(0, 0), Size(), FVector2D(0, 0), FVector2D(1, 1)); }
    void Bottom(const std::string& Name) const
    {
        Drawer->K2_DrawMaterial(Transfer(Name), FVector2D(0, static_cast<float>(Full->SizeY)), Size(), FVector2D(0, 0), FVector2D(1, 1));
    }
    FVector2D Size() const { return FVector2D(static_cast<float>(Full->SizeX), static_cast<float>(Full->SizeY)); }
};

// The captures queued before the clears and the draws.
enum class EQueuedCaptures
{
    // Both layers, drawn together tile by tile.
    BothTogether,
    ForegroundAlone,
    // A clip plane in the foreground: the layers are drawn one after the other.
    ClipPlaneInTheForeground,
    // The full layer twice, a prop moved between: the second capture's rows are the ones copied.
    FullLayerTwice,
};

struct FQueuedCase
{
    const char* Name;
    EQueuedCaptures Captures;
    std::function<void(const FQueuedAfterLayers&)> Queue;
    int32 DrawnByTiles;
};

TEST_F(ExpCameras, CanvasDrawsQueuedRightAfterTheLayersAreDrawnByTheirTilesWithTheBitsTheyGiveOnTheirOwn)
{
    // Rows with a prop, with black geometry (which the default key keeps), and rows with nothing
    // (the background row); a size that is no multiple of the tiles'.
    AActor* Prop = Cube(FVector(-100, 0, 165), FVector(0.3f), PropColor);
    Cube(FVector(-100, 60, 150), FVector(0.2f), FLinearColor(0, 0, 0, 1));
    Cube(FVector(200, 0, 240), FVector(0.2f, 20, 1), WallColor);
    constexpr int32 LayerWidth = 100;
    constexpr int32 LayerHeight = 45;
    FQueuedAfterLayers Q;
    Q.Full = MakeHalfTarget(LayerWidth, LayerHeight);
    Q.Fore = MakeHalfTarget(LayerWidth, LayerHeight);
    Q.Canvas = NewObject<UCanvasRenderTarget2D>();
    Q.Canvas->AddToRoot();
    Q.Canvas->ClearColor = FLinearColor(0.2f, 0.4f, 0.6f, 1.0f);
    Q.Canvas->InitCustomFormat(LayerWidth, LayerHeight * 2, PF_FloatRGBA, true);
    Q.Drawer = NewObject<UCanvas>(Q.Canvas);
    Q.Drawer->Target = Q.Canvas;
    Q.IntoFull = NewObject<UCanvas>(Q.Canvas);
    Q.IntoFull->Target = Q.Full;
    Q.IntoFore = NewObject<UCanvas>(Q.Canvas);
    Q.IntoFore->Target = Q.Fore;
    for (const char* Name : {"TransferOpaque", "TransferKeyed", "TransferAsAdditive"})
    {
        const FString Path = FString(TEXT("/Quorvel/")) + UTF8_TO_TCHAR(Name) + TEXT(".") + UTF8_TO_TCHAR(Name);
        for (UTextureRenderTarget2D* Layer : {Q.Full, Q.Fore})
        {
            UMaterialInstanceDynamic* Material = UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, *Path), Q.Canvas);
            ASSERT_NE(Material, nullptr) << Name;
            Material->SetTextureParameterValue(FName(TEXT("MainTex")), Layer);
            Q.Transfers[std::string(Name) + (Layer == Q.Full ? "/Full" : "/Fore")] = Material;
        }
    }
    // A keyed copy of the full layer whose key is the sky's colour as graded, which is no pixel's:
    // the key is read from the material's own parameters.
    UMaterialInstanceDynamic* OtherKey =
        UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, TEXT("/Quorvel/TransferKeyed.TransferKeyed")), Q.Canvas);
    OtherKey->SetTextureParameterValue(FName(TEXT("MainTex")), Q.Full);
    OtherKey->SetVectorParameterValue(FName(TEXT("KeyColor")), FLinearColor(0.5f, 0.25f, 0.125f, 1.0f));
    Q.Transfers["KeyedOther/Full"] = OtherKey;
    USceneCaptureComponent2D* Full = SpawnSceneCapture(Engine.World(), Q.Full);
    USceneCaptureComponent2D* Fore = SpawnSceneCapture(Engine.World(), Q.Fore);
    for (USceneCaptureComponent2D* Capture : {Full, Fore})
    {
        Capture->CaptureSource = SCS_FinalColorLDR;
        Capture->SetWorldLocationAndRotation(FVector(-250.0f, 0.0f, 160.0f), FQuat::Identity);
    }
    Fore->ShowFlags.SetFog(false);
    Fore->ShowFlags.SetAtmosphericFog(false);
    // The full layer graded otherwise, so that the layers differ in every pixel that shows
    // anything; they still share what each pixel shows, and are drawn together.
    Full->PostProcessSettings.bOverride_AutoExposureBias = true;
    Full->PostProcessSettings.AutoExposureBias = -0.5f;
    Full->PostProcessBlendWeight = 1.0f;
    Fore->ClipPlaneBase = FVector(-90, 0, 0);
    Fore->ClipPlaneNormal = FVector(-1, 0, 0);
    FlushRenderingCommands();

    using E = EQueuedCaptures;
    const FQueuedCase Cases[] = {
        {"OpaqueAndKeyed", E::BothTogether, [](const FQueuedAfterLayers& Q) { Q.Clear(); Q.Top("TransferOpaque/Full"); Q.Bottom("TransferKeyed/Fore"); }, 2},
        {"AnotherKeyAndAdditive", E::BothTogether,
         [](const FQueuedAfterLayers& Q) { Q.Clear(); Q.Top("KeyedOther/Full"); Q.Bottom("TransferAsAdditive/Fore"); }, 2},
        {"NoClear", E::BothTogether, [](const FQueuedAfterLayers& Q) { Q.Top("TransferKeyed/Full"); Q.Bottom("TransferOpaque/Fore"); }, 2},
        {"TheForegroundAlone", E::ForegroundAlone, [](const FQueuedAfterLayers& Q) { Q.Clear(); Q.Bottom("TransferKeyed/Fore"); }, 1},
        {"AClipPlaneInTheForeground", E::ClipPlaneInTheForeground,
         [](const FQueuedAfterLayers& Q) { Q.Clear(); Q.Top("TransferOpaque/Full"); Q.Bottom("TransferKeyed/Fore"); }, 2},
        {"IntoTheLayerDrawnAfter", E::ClipPlaneInTheForeground,
         [](const FQueuedAfterLayers& Q) {
             Q.Top("TransferOpaque/Full");
             Q.IntoFore->K2_DrawMaterial(Q.Transfer("TransferKeyed/Full"), FVector2D(0, 0), Q.Size(), FVector2D(0, 0), FVector2D(1, 1));
         },
         1},
        {"TheFullLayerTwice", E::FullLayerTwice, [](const FQueuedAfterLayers& Q) { Q.Clear(); Q.Top("TransferOpaque/Full"); }, 1},
        {"AScaledRectangle", E::BothTogether,
         [](const FQueuedAfterLayers& Q) {
             Q.Clear();
             Q.Top("TransferOpaque/Full");
             Q.Drawer->K2_DrawMaterial(Q.Transfer("TransferKeyed/Fore"), FVector2D(3.3f, 45.7f), FVector2D(90, 40), FVector2D(0, 0), FVector2D(1, 1));
         },
         1},
        {"ACommandBetween", E::BothTogether,
         [](const FQueuedAfterLayers& Q) {
             ENQUEUE_RENDER_COMMAND(Between)([](FRHICommandListImmediate&) {});
             Q.Clear();
             Q.Top("TransferOpaque/Full");
         },
         0},
        {"ClearedAgainBetween", E::BothTogether,
         [](const FQueuedAfterLayers& Q) { Q.Clear(); Q.Top("TransferOpaque/Full"); Q.Clear(); Q.Bottom("TransferKeyed/Fore"); }, 1},
        {"TheSameRowsTwice", E::BothTogether, [](const FQueuedAfterLayers& Q) { Q.Clear(); Q.Top("TransferKeyed/Fore"); Q.Top("TransferOpaque/Full"); }, 1},
        {"IntoALayer", E::BothTogether,
         [](const FQueuedAfterLayers& Q) {
             Q.Top("TransferOpaque/Full");
             Q.IntoFull->K2_DrawMaterial(Q.Transfer("TransferKeyed/Fore"), FVector2D(0, 0), Q.Size(), FVector2D(0, 0), FVector2D(1, 1));
             Q.Bottom("TransferKeyed/Full");
         },
         1},
    };
    struct FResult
    {
        std::vector<uint16> Canvas;
        std::vector<uint16> Full;
        std::vector<uint16> Fore;
        Renderer::FPhaseTimes Times;
    };
    for (const FQueuedCase& Case : Cases)
    {
        auto Run = [&](bool bByTiles, int32 Workers) {
            Renderer::SetDrawingRectanglesWithCaptures(bByTiles);
            Renderer::SetWorkerCount(Workers);
            // Each run starts from canvas and layers full of NaNs, which no pixel drawn holds, and
            // from no capture before.
            ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
            FlushRenderingCommands();
            for (UTextureRenderTarget2D* Target : {Q.Full, Q.Fore, static_cast<UTextureRenderTarget2D*>(Q.Canvas)})
            {
                auto* Texture = static_cast<ID3D11Texture2D*>(Target->GameThread_GetRenderTargetResource()->TextureRHI->GetNativeResource());
                unsigned Pitch = 0;
                uint8* Pixels = D3D11StandIn::TexturePixelsOfRows(Texture, &Pitch, 0, static_cast<unsigned>(Target->SizeY), true);
                if (!Pixels)
                {
                    ADD_FAILURE() << "the target's memory";
                    continue;
                }
                for (int32 Y = 0; Y < Target->SizeY; ++Y)
                {
                    std::fill_n(reinterpret_cast<uint16*>(Pixels + static_cast<size_t>(Y) * Pitch), Target->SizeX * 4, uint16{0x7E00});
                }
            }
            Renderer::TakePhaseTimes();
            // Everything queued before the rendering thread reaches the first capture, as a game
            // frame queues it while the rendering thread draws the frame before.
            std::promise<void> Release;
            std::shared_future<void> Released = Release.get_future().share();
            ENQUEUE_RENDER_COMMAND(Hold)([Released](FRHICommandListImmediate&) { Released.wait(); });
            switch (Case.Captures)
            {
            case E::BothTogether:
                Full->CaptureScene();
                Fore->CaptureScene();
                break;
            case E::ForegroundAlone:
                Fore->CaptureScene();
                break;
            case E::ClipPlaneInTheForeground:
                Full->CaptureScene();
                Fore->bEnableClipPlane = true;
                Fore->CaptureScene();
                Fore->bEnableClipPlane = false;
                break;
            case E::FullLayerTwice:
                Full->CaptureScene();
                Prop->SetActorLocation(FVector(-100, -40, 175));
                Full->CaptureScene();
                Prop->SetActorLocation(FVector(-100, 0, 165));
                break;
            }
            Case.Queue(Q);
            Release.set_value();
            FResult Result;
            Result.Canvas = ReadTargetHalfs(Q.Canvas);
            Result.Full = ReadTargetHalfs(Q.Full);
            Result.Fore = ReadTargetHalfs(Q.Fore);
            Result.Times = Renderer::TakePhaseTimes();
            return Result;
        };
        const FResult OnTheirOwn = Run(false, 2);
        const FResult ByOneTile = Run(true, 1);
        const FResult ByTwoTiles = Run(true, 2);
        Renderer::SetDrawingRectanglesWithCaptures(true);
        Renderer::SetWorkerCount(0);
        EXPECT_EQ(OnTheirOwn.Times.RectanglesWithCaptures, 0) << Case.Name;
        EXPECT_EQ(ByOneTile.Times.RectanglesWithCaptures, Case.DrawnByTiles) << Case.Name << ", one worker";
        EXPECT_EQ(ByTwoTiles.Times.RectanglesWithCaptures, Case.DrawnByTiles) << Case.Name << ", two workers";
        EXPECT_EQ(ByTwoTiles.Times.DrawnWithTheCaptureBefore, Case.Captures == E::BothTogether ? 1 : 0) << Case.Name;
        for (const FResult* Result : {&ByOneTile, &ByTwoTiles})
        {
            const char* Workers = Result == &ByOneTile ? ", one worker" : ", two workers";
            EXPECT_TRUE(Result->Canvas == OnTheirOwn.Canvas) << Case.Name << Workers << ": the canvas differs";
            EXPECT_TRUE(Result->Full == OnTheirOwn.Full) << Case.Name << Workers << ": the full layer differs";
            EXPECT_TRUE(Result->Fore == OnTheirOwn.Fore) << Case.Name << Workers << ": the foreground layer differs";
        }
        if (std::string(Case.Name) != "OpaqueAndKeyed")
        {
            continue;
        }
        // What the copies are, apart from agreeing: the full layer's colours with alpha 1 above;
        // below, the foreground's where anything shows, and all zero where nothing does.
        size_t Shown = 0;
        size_t KeyedOut = 0;
        for (size_t Pixel = 0; Pixel < static_cast<size_t>(LayerWidth * LayerHeight); ++Pixel)
        {
            const size_t At = Pixel * 4;
            const size_t Below = At + static_cast<size_t>(LayerWidth * LayerHeight) * 4;
            ASSERT_TRUE(std::equal(&ByTwoTiles.Full[At], &ByTwoTiles.Full[At] + 3, &ByTwoTiles.Canvas[At])) << "pixel " << Pixel;
            ASSERT_EQ(ByTwoTiles.Canvas[At + 3], 0x3C00) << "pixel " << Pixel;
            const bool bNothing = std::all_of(&ByTwoTiles.Fore[At], &ByTwoTiles.Fore[At] + 4, [](uint16 Half) { return Half == 0; });
            Shown += !bNothing;
            KeyedOut += bNothing;
            ASSERT_EQ(ByTwoTiles.Canvas[Below + 3], bNothing ? 0x0000 : 0x3C00) << "pixel " << Pixel;
        }
        EXPECT_GT(Shown, 100u) << "the props show in the foreground";
        EXPECT_GT(KeyedOut, 100u) << "the empty background is keyed out";
    }
    for (UTextureRenderTarget2D* Target : {Q.Full, Q.Fore, static_cast<UTextureRenderTarget2D*>(Q.Canvas)})
    {
        Target->RemoveFromRoot();
    }
}

// In a session, the rendering thread a frame behind the game: each frame's layers are drawn into the
// canvas by their tiles, frame after frame, across a change of resolution and a prop that moves
// and then goes; each frame's canvas holds the bits of the same frame drawn by the canvas draws on
// their own. Both layers drawn together (no clip plane in the foreground), and one after the
// other (a clip plane), where the full layer draws its copy past the foreground's capture.
void ExpCameras::DrawFramesByTilesAndOnTheirOwn()
{
    AActor* Prop = Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    Cube(FVector(200, 0, 160), FVector(0.2f, 20, 20), WallColor);
    SdkData::VirtualCameras = {Record("front")};
    Frame(0.0);
    auto DrawnFrame = [&](bool bByTiles) {
        Renderer::SetDrawingRectanglesWithCaptures(bByTiles);
        Renderer::TakePhaseTimes();
        std::promise<void> Release;
        std::shared_future<void> Released = Release.get_future().share();
        ENQUEUE_RENDER_COMMAND(Hold)([Released](FRHICommandListImmediate&) { Released.wait(); });
        Frame(1.0 / 30.0, /*bWaitForRendering=*/false);
        Release.set_value();
        FlushRenderingCommands();
        const std::vector<uint16> Image = ReadTargetHalfs(Camera()->GetLayersCanvas());
        EXPECT_EQ(Renderer::TakePhaseTimes().RectanglesWithCaptures, bByTiles ? 2 : 0);
        Renderer::SetDrawingRectanglesWithCaptures(true);
        return Image;
    };
    for (int32 Step = 0; Step < 4; ++Step)
    {
        if (Step == 1)
        {
            SdkData::VirtualCameras[0].__set_renderResolutionWidth(70);
            SdkData::VirtualCameras[0].__set_renderResolutionHeight(66);
        }
        if (Step == 2)
        {
            Prop->SetActorLocation(FVector(-100, 30, 150));
        }
        if (Step == 3)
        {
            Prop->Destroy();
        }
        const std::vector<uint16> ByTiles = DrawnFrame(true);
        const std::vector<uint16> OnTheirOwn = DrawnFrame(false);
        const UTextureRenderTarget2D* Canvas = Camera()->GetLayersCanvas();
        EXPECT_EQ(ByTiles.size(), static_cast<size_t>(Canvas->SizeX * Canvas->SizeY * 4)) << "step " << Step;
        EXPECT_TRUE(ByTiles == OnTheirOwn) << "step " << Step << ": the canvas differs";
        // The pixels do change between the steps: the prop in the middle of the full layer.
        const FLinearColor Middle = ReadTargetColours(Camera()->GetLayersCanvas())[static_cast<size_t>(Canvas->SizeY / 4 * Canvas->SizeX + Canvas->SizeX / 2)];
        EXPECT_EQ(Middle.A, 1.0f) << "step " << Step;
    }
}

TEST_F(ExpCameras, FrameAfterFrameTheLayersTilesDrawTheCanvasWithTheBitsOfTheCanvasDrawsOnTheirOwn)
{
    DrawFramesByTilesAndOnTheirOwn();
}

TEST_F(PerPixelCameras, FrameAfterFrameTheLayersTilesDrawTheCanvasWithTheBitsOfTheCanvasDrawsOnTheirOwn)
{
    DrawFramesByTilesAndOnTheirOwn();
}

TEST_F(ExpCameras, AVideoInputIsDrawnIntoTheCamerasItNamesOnly)
{
    AActor* Owner = Engine.World()->SpawnActor<AActor>();
    auto* Inputs = NewObject<UExpVideoInputSpawner>(Owner);
    Owner->SetRootComponent(Inputs);
    Inputs->RegisterComponent();
    // The input's lens where the cameras stand, looking the same way; the real scene it sees is
    // green everywhere, 2 m away.
    quorvel::data::VideoInput Input;
    Input.__set_identifier("webcam");
    Input.__set_fieldOfView(60.0);
    Input.currentPosition.y = 1.6;
    Input.currentPosition.z = -2.5;
    Input.currentRotation.w = 1.0;
    Input.__set_projectToCameras({"A"});
    SdkData::VideoInputs = {Input};
    Inputs->SynchronizeSpawnedVideoInputs();
    std::vector<float> Green(16 * 16 * 4);
    for (size_t I = 0; I < Green.size(); I += 4)
    {
        Green[I + 1] = 1.0f;
        Green[I + 3] = 1.0f;
    }
    std::vector<float> Depth(8 * 8, 2.0f);
    FAnnouncedTexture Color("webcam_latest_color", 16, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, Green.data(), 16);
    FAnnouncedTexture Distance("webcam_latest_depth", 8, 8, DXGI_FORMAT_R32_FLOAT, Depth.data(), 4);
    AExpVideoInput* Projection = Inputs->GetSpawnedVideoInputs()[0];
    ASSERT_NE(Projection->ColorTexture(), nullptr);
    ASSERT_NE(Projection->DepthTexture(), nullptr);
    SdkData::VirtualCameras = {Record("A"), Record("B")};
    Frame(0.0);
    Projection->Tick(0.0f);
    Frame(1.0 / 30.0);
    ExpectColor(At(Canvas(Camera(0)), 16, 12), Graded(FLinearColor(0, 1, 0, 1)), "camera A shows the video");
    ExpectColor(At(Canvas(Camera(1)), 16, 12), FLinearColor(0, 0, 0, 1), "camera B does not: its opaque empty background");
    SdkData::VideoInputs.clear();
    Inputs->ClearSpawnedVideoInputs();
}

TEST_F(ExpCameras, VisibilityRulesKeepAPropOutOfTheCamerasTheyChoose)
{
    AActor* Prop = Cube(FVector(-100, 0, 160), FVector(0.3f), PropColor);
    // Drawn into first-person cameras only.
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Prop, true, true, EQuorvelCameraMode::IfAnyConditionMet,
                                                            ERenderTypeCondition::NotUsed, EPerspectiveCondition::First);
    VirtualCamera First = Record("first");
    First.__set_isFirstPerson(true);
    VirtualCamera Third = Record("third");
    Third.__set_isFirstPerson(false);
    SdkData::VirtualCameras = {First, Third};
    Frame(0.0);
    Frame(1.0 / 30.0);
    ExpectColor(At(Canvas(Camera(0)), 16, 12), Graded(PropColor), "the first-person camera draws it");
    ExpectColor(At(Canvas(Camera(1)), 16, 12), FLinearColor(0, 0, 0, 1), "the third-person camera does not");
}

namespace
{
// A service that reads every ready slot of a ring: it checks each frame's size against the one
// asked and, once read, fills the slot's texture with a poison no render can make, so a slot
// signalled without a fresh copy (stale pixels) is caught at its next read.
struct FRingReader
{
    static constexpr uint8_t Poison = 0xFF; // half-float NaN in every channel
    std::vector<std::unique_ptr<FServiceSlot>> Slots;

    explicit FRingReader(const std::string& Chain)
    {
        for (int Slot = 0; Slot < 3; ++Slot)
        {
            Slots.push_back(std::make_unique<FServiceSlot>(Chain, Slot));
            SetEvent(Slots.back()->Write);
        }
    }

    struct FRead
    {
        uint32_t Index;
        UINT Width;
        UINT Height;
        bool bStale;
    };

    std::vector<FRead> ReadReady()
    {
        FlushRenderingCommands();
        auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
        D3D11StandIn::FinishQueuedWork(Device);
        std::vector<FRead> Reads;
        for (auto& Slot : Slots)
        {
            if (!FServiceSlot::Signalled(Slot->Read))
            {
                continue;
            }
            ID3D11Texture2D* Shared = nullptr;
            EXPECT_EQ(Slot->OpenTexture(Device, &Shared), S_OK);
            if (!Shared)
            {
                continue;
            }
            D3D11_TEXTURE2D_DESC Desc;
            Shared->GetDesc(&Desc);
            unsigned Pitch = 0;
            const uint8* Pixels = D3D11StandIn::TexturePixels(Shared, &Pitch);
            Reads.push_back({Slot->At<uint32_t>(24), Desc.Width, Desc.Height, Pixels[0] == Poison && Pixels[7] == Poison});
            const std::vector<uint8_t> Filled(static_cast<size_t>(Pitch) * Desc.Height, Poison);
            ID3D11DeviceContext* Context = nullptr;
            Device->GetImmediateContext(&Context);
            Context->UpdateSubresource(Shared, 0, nullptr, Filled.data(), Pitch, 0);
            Context->Release();
            D3D11StandIn::FinishQueuedWork(Device);
            Shared->Release();
            ResetEvent(Slot->Read);
            SetEvent(Slot->Write);
        }
        return Reads;
    }
};
} // namespace

TEST_F(ExpCameras, EveryFrameAfterAResolutionChangeReachesTheServiceAtTheNewSizeWithFreshPixels)
{
    SdkData::VirtualCameras = {Record("cam1")};
    Frame(0.0);
    Frame(1.0 / 30.0);
    FlushRenderingCommands();
    FRingReader Reader("cam1_exp_layers");
    // Down, up, and back to a size seen before: each new canvas may land where the old one was.
    const std::pair<int32, int32> Sizes[] = {{320, 180}, {240, 136}, {400, 224}, {320, 180}, {Width, Height}};
    for (const auto& [W, H] : Sizes)
    {
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
        const uint32_t LastOldFrame = Camera()->GetTimer()->LastFrameIndex();
        SdkData::VirtualCameras[0].__set_renderResolutionWidth(W);
        SdkData::VirtualCameras[0].__set_renderResolutionHeight(H);
        int NewFrames = 0;
        for (int Frames = 0; Frames < 6; ++Frames)
        {
            Frame(1.0 / 30.0);
            for (const FRingReader::FRead& Read : Reader.ReadReady())
            {
                EXPECT_FALSE(Read.bStale) << "frame " << Read.Index << " was signalled without being copied";
                if (Read.Index > LastOldFrame)
                {
                    ++NewFrames;
                    EXPECT_EQ(Read.Width, static_cast<UINT>(W)) << "frame " << Read.Index;
                    EXPECT_EQ(Read.Height, static_cast<UINT>(2 * H)) << "frame " << Read.Index;
                }
            }
        }
        EXPECT_GE(NewFrames, 4) << "frames of the new size flow";
    }
}

TEST_F(ExpCameras, ARecordWithoutASizeIsNeitherCapturedNorPublishedUntilItHasOne)
{
    VirtualCamera Unsized = Record("cam1");
    Unsized.__set_renderResolutionWidth(0);
    Unsized.__set_renderResolutionHeight(0);
    SdkData::VirtualCameras = {Unsized};
    int32 Captures = 0;
    const FDelegateHandle Listener = AExpCamera::OnFrameStarted().AddLambda([&](AExpCamera*, VirtualCamera*) { ++Captures; });
    for (int Frames = 0; Frames < 4; ++Frames)
    {
        Frame(1.0 / 30.0);
    }
    EXPECT_EQ(Captures, 0);
    EXPECT_EQ(Camera()->GetLayersCanvas(), nullptr);
    EXPECT_EQ(Camera()->GetSender()->GetChain(), nullptr) << "nothing published";
    SdkData::VirtualCameras[0].__set_renderResolutionWidth(Width);
    SdkData::VirtualCameras[0].__set_renderResolutionHeight(Height);
    for (int Frames = 0; Frames < 4; ++Frames)
    {
        Frame(1.0 / 30.0);
    }
    AExpCamera::OnFrameStarted().Remove(Listener);
    EXPECT_GE(Captures, 2);
    ASSERT_NE(Camera()->GetLayersCanvas(), nullptr);
    EXPECT_EQ(Camera()->GetLayersCanvas()->GetLayerWidth(), Width);
    TArray<USceneCaptureComponent2D*> Captures2D;
    Camera()->GetComponents(Captures2D);
    for (USceneCaptureComponent2D* Capture : Captures2D)
    {
        EXPECT_TRUE(std::isfinite(Capture->FOVAngle));
    }
}
