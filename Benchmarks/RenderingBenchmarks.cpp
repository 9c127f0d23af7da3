// Speed of the camera path: a capture that is not due, a spawner pass over unchanged cameras, one
// captured frame of the demo scene at 1280 × 720 (both layers and the composition), split into
// the game thread's part and the rendering thread's, and one scene capture on its own.
#include "DemoScene.h"
#include "TestSupport.h"

#include "Data/SdkData.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "QuorvelSdkActor.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
#include "EngineStandIn/RenderWorkers.h"
#include "RenderingThread.h"
#include "Win32StandIn/SystemTime.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace QuorvelTest;

namespace
{
uint64_t FakeTime = 130000000000000000ULL;
uint64_t FakeClock()
{
    return FakeTime;
}

quorvel::data::VirtualCamera Camera(const std::string& Id, int32 Width, int32 Height, int32 Rate)
{
    quorvel::data::VirtualCamera Record;
    Record.__set_identifier(Id);
    Record.__set_fieldOfView(60.0);
    quorvel::thrift::Vector3 Position;
    Position.y = 1.6;
    Position.z = -2.5;
    Record.__set_currentPosition(Position);
    quorvel::thrift::Quaternion Rotation;
    Rotation.w = 1.0;
    Record.__set_currentRotation(Rotation);
    Record.__set_renderResolutionWidth(Width);
    Record.__set_renderResolutionHeight(Height);
    Record.__set_renderFramerate(Rate);
    Record.__set_usesFullRender(true);
    Record.__set_usesForeground(true);
    return Record;
}

// The engine with the plugin, the demo level, and a spawner holding the given cameras.
struct FScene
{
    FTestEngine Engine;
    UExpCameraSpawner* Spawner = nullptr;

    explicit FScene(std::vector<quorvel::data::VirtualCamera> Records)
    {
        Win32StandIn::SetSystemTimeOverride(&FakeClock);
        QuorvelDemo::BuildDemoScene(Engine.World());
        Engine.World()->BeginPlay();
        SdkData::VirtualCameras = std::move(Records);
        quorvel::data::TrackedObject Headset;
        Headset.identifier = "hmd";
        Headset.__set_objectType(quorvel::data::ObjectType::HMD);
        Headset.__set_connected(true);
        Headset.position.y = 1.7;
        SdkData::TrackedObjects = {Headset};
        AActor* Owner = Engine.World()->SpawnActor<AActor>();
        Spawner = NewObject<UExpCameraSpawner>(Owner);
        Owner->SetRootComponent(Spawner);
        Spawner->RegisterComponent();
        Spawner->SynchronizeSpawnedCameras();
    }
    ~FScene() { Win32StandIn::SetSystemTimeOverride(nullptr); }
};
} // namespace

static void BM_CaptureIfNeededWhenNoFrameIsDue(benchmark::State& State)
{
    FScene Scene({Camera("cam", 64, 36, 30)});
    AExpCamera* Cam = Scene.Spawner->GetSpawnedCameras()[0];
    Cam->CaptureIfNeeded();
    for (auto _ : State)
    {
        Cam->CaptureIfNeeded();
    }
}
BENCHMARK(BM_CaptureIfNeededWhenNoFrameIsDue);

static void BM_SynchronizeFourUnchangedCameras(benchmark::State& State)
{
    FScene Scene({Camera("a", 64, 36, 30), Camera("b", 64, 36, 30), Camera("c", 64, 36, 30), Camera("d", 64, 36, 30)});
    for (auto _ : State)
    {
        Scene.Spawner->SynchronizeSpawnedCameras();
    }
}
BENCHMARK(BM_SynchronizeFourUnchangedCameras);

// One captured frame of the demo scene: the game thread queues it, the rendering thread draws it.
static void BM_CapturedFrame1280x720(benchmark::State& State)
{
    FScene Scene({Camera("cam", 1280, 720, 30)});
    AExpCamera* Cam = Scene.Spawner->GetSpawnedCameras()[0];
    Cam->CaptureIfNeeded();
    FlushRenderingCommands();
    double GameSeconds = 0.0;
    double RenderSeconds = 0.0;
    Renderer::TakePhaseTimes();
    for (auto _ : State)
    {
        FakeTime += 333334;
        const auto Start = std::chrono::steady_clock::now();
        Cam->CaptureIfNeeded();
        const auto Queued = std::chrono::steady_clock::now();
        FlushRenderingCommands();
        const auto Drawn = std::chrono::steady_clock::now();
        GameSeconds += std::chrono::duration<double>(Queued - Start).count();
        RenderSeconds += std::chrono::duration<double>(Drawn - Queued).count();
    }
    const double Frames = static_cast<double>(State.iterations());
    State.counters["game_ms"] = GameSeconds / Frames * 1e3;
    State.counters["render_ms"] = RenderSeconds / Frames * 1e3;
    const Renderer::FPhaseTimes Phases = Renderer::TakePhaseTimes();
    State.counters["setup_ms"] = Phases.SetupSeconds / Frames * 1e3;
    State.counters["tiles_ms"] = Phases.TileSeconds / Frames * 1e3;
    State.counters["compose_ms"] = Phases.RectangleSeconds / Frames * 1e3;
    // Two layers of 1280 × 720 drawn, then composed into 1280 × 1440.
    State.counters["Mpixel_per_s"] = benchmark::Counter(Frames * 1280.0 * 720.0 * 4.0 / 1e6 / RenderSeconds);
}
BENCHMARK(BM_CapturedFrame1280x720)->Unit(benchmark::kMillisecond)->Iterations(10);

// One scene capture of the demo scene at 1280 × 720 from the front camera's place, as the
// camera's full layer is made (final colour, graded, fog and sky): the rendering thread's time.
static void BM_SceneCapture1280x720(benchmark::State& State)
{
    FScene Scene({});
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    Target->AddToRoot();
    Target->InitCustomFormat(1280, 720, PF_FloatRGBA, true);
    Target->UpdateResourceImmediate(true);
    AActor* Camera = Scene.Engine.World()->SpawnActor<AActor>();
    auto* Capture = NewObject<USceneCaptureComponent2D>(Camera);
    Camera->SetRootComponent(Capture);
    Capture->RegisterComponent();
    Capture->bCaptureEveryFrame = false;
    Capture->CaptureSource = SCS_FinalColorLDR;
    Capture->TextureTarget = Target;
    Capture->FOVAngle = 60.0f;
    // The front camera: 2.5 m behind the headset, 1.6 m up, looking forward.
    Capture->SetWorldLocationAndRotation(FVector(-250.0f, 0.0f, 160.0f), FQuat::Identity);
    for (auto _ : State)
    {
        Capture->CaptureScene();
        FlushRenderingCommands();
    }
    Target->RemoveFromRoot();
}
BENCHMARK(BM_SceneCapture1280x720)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
