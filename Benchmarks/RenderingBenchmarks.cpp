// Speed of the camera path: a capture that is not due, a spawner pass over unchanged cameras, and
// one captured frame of the demo scene at 1280 × 720 (both layers and the composition), split
// into the game thread's part and the rendering thread's.
#include "DemoScene.h"
#include "TestSupport.h"

#include "Data/SdkData.h"
#include "Engine/World.h"
#include "QuorvelSdkActor.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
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
    // Two layers of 1280 × 720 drawn, then composed into 1280 × 1440.
    State.counters["Mpixel_per_s"] = benchmark::Counter(Frames * 1280.0 * 720.0 * 4.0 / 1e6 / RenderSeconds);
}
BENCHMARK(BM_CapturedFrame1280x720)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
