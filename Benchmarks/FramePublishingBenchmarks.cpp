// Speed of frame publishing: the game thread's part of publishing one frame (fence checks, the
// event test, the metadata writes, queuing the copy) at two canvas sizes, and the copy of a
// 1920 × 2160 half-float canvas into a shared slot on the device queue beside memcpy of the same
// bytes.
#include "DemoScene.h"
#include "TestSupport.h"

#include "D3D11StandIn/GpuQueue.h"
#include "Data/SdkData.h"
#include "DynamicRHI.h"
#include "Engine/World.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
#include "Rendering/ExpFrameSender.h"
#include "RenderingThread.h"
#include "Sharing/SharedSurfaceChain.h"
#include "Win32StandIn/SystemTime.h"

#include <Windows.h>
#include <benchmark/benchmark.h>
#include <d3d11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <vector>

using namespace QuorvelTest;

namespace
{
uint64_t FakeTime = 130000000000000000ULL;
uint64_t FakeClock()
{
    return FakeTime;
}

// A camera of the demo level at the given size whose ring exists and whose canvas is made.
struct FPublishingScene
{
    FTestEngine Engine;
    UExpCameraSpawner* Spawner = nullptr;
    AExpCamera* Camera = nullptr;

    FPublishingScene(int32 Width, int32 Height)
    {
        Win32StandIn::SetSystemTimeOverride(&FakeClock);
        QuorvelDemo::BuildDemoScene(Engine.World());
        Engine.World()->BeginPlay();
        quorvel::data::VirtualCamera Record;
        Record.__set_identifier("bench");
        Record.__set_fieldOfView(60.0);
        Record.currentPosition.y = 1.6;
        Record.currentPosition.z = -2.5;
        Record.currentRotation.w = 1.0;
        Record.__set_renderResolutionWidth(Width);
        Record.__set_renderResolutionHeight(Height);
        Record.__set_renderFramerate(30);
        Record.__set_usesFullRender(true);
        Record.__set_usesForeground(true);
        SdkData::VirtualCameras = {Record};
        AActor* Owner = Engine.World()->SpawnActor<AActor>();
        Spawner = NewObject<UExpCameraSpawner>(Owner);
        Owner->SetRootComponent(Spawner);
        Spawner->RegisterComponent();
        Spawner->SynchronizeSpawnedCameras();
        Camera = Spawner->GetSpawnedCameras()[0];
        Camera->CaptureIfNeeded();
        FakeTime += 333334;
        Camera->CaptureIfNeeded();
        FlushRenderingCommands();
    }
    ~FPublishingScene()
    {
        SdkData::VirtualCameras.clear();
        Win32StandIn::SetSystemTimeOverride(nullptr);
    }
};

void PublishOneFrame(benchmark::State& State, int32 Width, int32 Height)
{
    FPublishingScene Scene(Width, Height);
    FExpFrameSender* Sender = Scene.Camera->GetSender();
    SharedSurfaceChain* Chain = Sender->GetChain();
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    std::vector<double> Samples;
    for (auto _ : State)
    {
        // The service has released the slot the frame falls on.
        SetEvent(Chain->GetCurrentWriter()->WriteStartEvent);
        // As in a game frame, the rendering thread is busy with the frame's captures, queued just
        // before the frame ends: the commands publishing queues wait behind them.
        std::atomic<bool> bRendering{true};
        std::atomic<bool> bStarted{false};
        ENQUEUE_RENDER_COMMAND(FrameCaptures)([&bRendering, &bStarted](FRHICommandListImmediate&) {
            bStarted = true;
            while (bRendering.load())
            {
                std::this_thread::yield();
            }
        });
        while (!bStarted.load())
        {
            std::this_thread::yield();
        }
        const auto Start = std::chrono::steady_clock::now();
        Sender->HandleFrameUpdated(Scene.Camera);
        Samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
        bRendering = false;
        // Outside the measured part: the queued copies run, as the rendering thread and the GPU
        // would between frames.
        FlushRenderingCommands();
        D3D11StandIn::FinishQueuedWork(Device);
    }
    // The machine is shared: the median is the figure, the mean shows the interference.
    double Total = 0.0;
    for (const double Sample : Samples)
    {
        Total += Sample;
    }
    std::nth_element(Samples.begin(), Samples.begin() + static_cast<std::ptrdiff_t>(Samples.size() / 2), Samples.end());
    State.counters["publish_us_median"] = Samples[Samples.size() / 2] * 1e6;
    State.counters["publish_us_mean"] = Total / static_cast<double>(Samples.size()) * 1e6;
}
} // namespace

static void BM_PublishOneFrame320x180(benchmark::State& State)
{
    PublishOneFrame(State, 320, 180);
}
BENCHMARK(BM_PublishOneFrame320x180)->Iterations(300);

static void BM_PublishOneFrame1920x1080(benchmark::State& State)
{
    PublishOneFrame(State, 1920, 1080);
}
BENCHMARK(BM_PublishOneFrame1920x1080)->Iterations(100);

namespace
{
constexpr UINT CopyWidth = 1920;
constexpr UINT CopyHeight = 2160;
constexpr double CopyBytes = CopyWidth * CopyHeight * 8.0;
} // namespace

// The copy a published frame costs on the device queue, into a shared texture.
static void BM_CopyCanvasIntoSharedSlot(benchmark::State& State)
{
    FScopedRuntimeDir Runtime;
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, &Context);
    D3D11_TEXTURE2D_DESC Desc{};
    Desc.Width = CopyWidth;
    Desc.Height = CopyHeight;
    Desc.MipLevels = 1;
    Desc.ArraySize = 1;
    Desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    Desc.SampleDesc.Count = 1;
    Desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    std::vector<uint8_t> Pixels(static_cast<size_t>(CopyBytes), 0x3C);
    const D3D11_SUBRESOURCE_DATA Initial{Pixels.data(), CopyWidth * 8, 0};
    ID3D11Texture2D* Source = nullptr;
    Device->CreateTexture2D(&Desc, &Initial, &Source);
    Desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    ID3D11Texture2D* Shared = nullptr;
    Device->CreateTexture2D(&Desc, nullptr, &Shared);
    for (auto _ : State)
    {
        Context->CopyResource(Shared, Source);
        D3D11StandIn::FinishQueuedWork(Device);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * CopyBytes));
    Shared->Release();
    Source->Release();
    Context->Release();
    Device->Release();
}
BENCHMARK(BM_CopyCanvasIntoSharedSlot)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// The same bytes with memcpy, between two buffers already touched: the bound for the copy.
static void BM_MemcpySameBytes(benchmark::State& State)
{
    std::vector<uint8_t> From(static_cast<size_t>(CopyBytes), 0x3C);
    std::vector<uint8_t> To(static_cast<size_t>(CopyBytes), 0);
    for (auto _ : State)
    {
        std::memcpy(To.data(), From.data(), From.size());
        benchmark::DoNotOptimize(To.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * CopyBytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
