// Speed of the service's textures in the game: the game thread's cost per frame of two video
// inputs and two viewfinders with nothing announced, the receiver's copy of a 1280 × 720 colour
// texture beside memcpy of the same bytes, and the stall an announcement costs the game thread
// (the receiver waits for the rendering thread) while four cameras render.
#include "AnnouncedTexture.h"
#include "DemoScene.h"
#include "DemoSetting.h"
#include "TestSupport.h"

#include "D3D11StandIn/GpuQueue.h"
#include "Data/SdkData.h"
#include "DynamicRHI.h"
#include "Engine/World.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Rendering/Projections/ExpVideoInputSpawner.h"
#include "RenderingThread.h"
#include "Sharing/SharedTextureReceiver.h"
#include "Viewfinders/ExpViewfinder.h"
#include "Viewfinders/ExpViewfinderSpawner.h"
#include "Win32StandIn/SystemTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

using namespace QuorvelTest;

namespace
{
template <typename TSpawner>
TSpawner* MakeSpawner(UWorld* World)
{
    AActor* Owner = World->SpawnActor<AActor>();
    auto* Spawner = NewObject<TSpawner>(Owner);
    Owner->SetRootComponent(Spawner);
    Spawner->RegisterComponent();
    return Spawner;
}
} // namespace

static void BM_TwoVideoInputsAndTwoViewfindersWithNothingAnnounced(benchmark::State& State)
{
    FTestEngine Engine;
    Engine.World()->BeginPlay();
    QuorvelBenchmarks::AddTwoVideoInputsAndTwoViewfinders();
    auto* Inputs = MakeSpawner<UExpVideoInputSpawner>(Engine.World());
    auto* Viewfinders = MakeSpawner<UExpViewfinderSpawner>(Engine.World());
    Viewfinders->SynchronizeSpawnedViewfinders();
    Inputs->SynchronizeSpawnedVideoInputs();
    for (auto _ : State)
    {
        // What a frame does for them: both spawners' passes, then each actor's tick.
        Viewfinders->SynchronizeSpawnedViewfinders();
        Inputs->SynchronizeSpawnedVideoInputs();
        for (AExpViewfinder* Viewfinder : Viewfinders->GetSpawnedViewfinders())
        {
            Viewfinder->Tick(0.011f);
        }
        for (AExpVideoInput* Input : Inputs->GetSpawnedVideoInputs())
        {
            Input->Tick(0.011f);
        }
    }
    SdkData::VideoInputs.clear();
    SdkData::Viewfinders.clear();
}
BENCHMARK(BM_TwoVideoInputsAndTwoViewfindersWithNothingAnnounced);

namespace
{
constexpr UINT CopyWidth = 1280;
constexpr UINT CopyHeight = 720;
} // namespace

// The receiver's copy of a 1280 × 720 half-float colour texture on the device queue.
static void BM_ReceiverCopy1280x720(benchmark::State& State)
{
    FTestEngine Engine;
    std::vector<uint16_t> Texels(static_cast<size_t>(CopyWidth) * CopyHeight * 4, 0x3C00);
    // No service to ask: the receiver waits for the announcement of its name.
    SharedTextureReceiver Color(TEXT("bench_latest_color"));
    FAnnouncedTexture Shared("bench_latest_color", CopyWidth, CopyHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, Texels.data(), 8);
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    for (auto _ : State)
    {
        Color.EnqueueUpdate();
        FlushRenderingCommands();
        D3D11StandIn::FinishQueuedWork(Device);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * CopyWidth * CopyHeight * 8);
}
BENCHMARK(BM_ReceiverCopy1280x720)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

static void BM_MemcpySameBytes1280x720(benchmark::State& State)
{
    std::vector<uint8_t> From(static_cast<size_t>(CopyWidth) * CopyHeight * 8, 0x3C);
    std::vector<uint8_t> To(From.size(), 0);
    for (auto _ : State)
    {
        std::memcpy(To.data(), From.data(), From.size());
        benchmark::DoNotOptimize(To.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * CopyWidth * CopyHeight * 8);
}
BENCHMARK(BM_MemcpySameBytes1280x720)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

namespace
{
uint64_t FakeTime = 130000000000000000ULL;
uint64_t FakeClock()
{
    return FakeTime;
}
} // namespace

// An announcement of a receiver's name while four 640 × 360 cameras of the demo level have just
// queued their frames: the game thread waits for the rendering thread to drain.
static void BM_AnnouncementStallWithFourCamerasRendering(benchmark::State& State)
{
    Win32StandIn::SetSystemTimeOverride(&FakeClock);
    {
        FTestEngine Engine;
        QuorvelDemo::BuildDemoScene(Engine.World());
        Engine.World()->BeginPlay();
        for (const char* Id : {"a", "b", "c", "d"})
        {
            quorvel::data::VirtualCamera Record;
            Record.__set_identifier(Id);
            Record.__set_fieldOfView(60.0);
            Record.currentPosition.y = 1.6;
            Record.currentPosition.z = -2.5;
            Record.currentRotation.w = 1.0;
            Record.__set_renderResolutionWidth(640);
            Record.__set_renderResolutionHeight(360);
            Record.__set_renderFramerate(30);
            Record.__set_usesFullRender(true);
            Record.__set_usesForeground(true);
            SdkData::VirtualCameras.push_back(Record);
        }
        auto* Cameras = MakeSpawner<UExpCameraSpawner>(Engine.World());
        Cameras->SynchronizeSpawnedCameras();
        Cameras->RenderCameras();
        std::vector<uint16_t> Texels(64 * 64 * 4, 0x3C00);
        SharedTextureReceiver View(TEXT("stall_view"));
        std::vector<double> Stalls;
        for (auto _ : State)
        {
            FakeTime += 333334;
            Cameras->RenderCameras();
            const auto Start = std::chrono::steady_clock::now();
            FAnnouncedTexture Announced("stall_view", 64, 64, DXGI_FORMAT_R16G16B16A16_FLOAT, Texels.data(), 8);
            Stalls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
            FlushRenderingCommands();
        }
        std::sort(Stalls.begin(), Stalls.end());
        State.counters["stall_ms_median"] = Stalls[Stalls.size() / 2];
        State.counters["stall_ms_max"] = Stalls.back();
        SdkData::VirtualCameras.clear();
    }
    Win32StandIn::SetSystemTimeOverride(nullptr);
}
BENCHMARK(BM_AnnouncementStallWithFourCamerasRendering)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
