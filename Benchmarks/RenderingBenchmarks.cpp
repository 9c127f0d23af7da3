// Speed of the camera path: a capture that is not due, a spawner pass over unchanged cameras, one
// captured frame of the demo scene at 1280 × 720 (both layers and the composition), split into
// the game thread's part and the rendering thread's, and one scene capture on its own. Then the
// demo's real scene (the demo level with the plugin active against a real quorvel-service, so
// the video input's grid and the viewfinder's picture are in it), captured at four sizes with
// one thread and two, beside Mesa's llvmpipe drawing the same triangles with the same shading.
#include "DemoScene.h"
#include "LlvmpipeReference.h"
#include "TestSupport.h"

#include "Data/SdkData.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "QuorvelSdkActor.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
#include "EngineStandIn/CaptureGeometry.h"
#include "EngineStandIn/RenderWorkers.h"
#include "D3D11StandIn/GpuQueue.h"
#include "DynamicRHI.h"
#include "Materials/MaterialShading.h"
#include "Rendering/ForegroundCutoffMeshComponent.h"
#include "RenderingThread.h"
#include "Win32StandIn/SystemTime.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <d3d11.h>
#include <thread>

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
    // Two frames first: the first sets up what every later one reuses (the canvas, the renderer's
    // buffers), which is not what a frame costs in a session.
    for (int32 Warm = 0; Warm < 2; ++Warm)
    {
        FakeTime += 333334;
        Cam->CaptureIfNeeded();
        FlushRenderingCommands();
    }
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
    // Within the tiles, in thread time: both threads' milliseconds added.
    State.counters["visibility_cpu_ms"] = Phases.VisibilityThreadSeconds / Frames * 1e3;
    State.counters["shading_cpu_ms"] = Phases.ShadingThreadSeconds / Frames * 1e3;
    State.counters["blending_cpu_ms"] = Phases.BlendingThreadSeconds / Frames * 1e3;
    State.counters["output_cpu_ms"] = Phases.OutputThreadSeconds / Frames * 1e3;
    // Of each frame's two layers, how often the second took the first's triangles and visibility.
    State.counters["shared_layers"] = Phases.SharedVisibility / Frames;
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
        // Kept apart from the capture before, which would otherwise lend it its work.
        ENQUEUE_RENDER_COMMAND(Between)([](FRHICommandListImmediate&) {});
        Capture->CaptureScene();
        FlushRenderingCommands();
    }
    Target->RemoveFromRoot();
}
BENCHMARK(BM_SceneCapture1280x720)->Unit(benchmark::kMillisecond)->Iterations(20);

namespace
{
// The demo's setting as the service lists it, without the steps that later change it: one camera
// at the front with the video input projected into it, the video input, the viewfinder, the
// headset.
const char* const SessionScenario = R"({"steps": [
  {"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
    {"identifier": "cam_front", "fieldOfView": 60.0,
     "currentPosition": {"x": 0.0, "y": 1.6, "z": -2.5}, "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0},
     "renderResolutionWidth": 640, "renderResolutionHeight": 360, "renderFramerate": 30,
     "usesForeground": true, "usesFullRender": true, "videoInputIds": ["webcam_1"]}]},
  {"at": 0.1, "call": "UpdateVideoInputMetadata", "videoInputs": [
    {"identifier": "webcam_1", "fieldOfView": 44.0,
     "currentPosition": {"x": 0.0, "y": 1.0, "z": -2.5}, "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0},
     "projectToUser": false, "projectToCameras": ["cam_front"]}]},
  {"at": 0.1, "call": "UpdateViewfinderMetadata", "viewfinders": [
    {"identifier": "monitor", "currentPosition": {"x": -1.3, "y": 1.9, "z": 1.5},
     "currentRotation": {"w": 0.0, "x": 0.0, "y": 1.0, "z": 0.0}, "currentScale": {"x": 0.9, "y": 0.9, "z": 0.9}}]},
  {"at": 0.1, "call": "UpdateTrackedObjectMetadata", "trackedObjects": [
    {"identifier": "hmd", "objectType": 1, "connected": true,
     "position": {"x": 0.0, "y": 1.7, "z": 0.0}, "rotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0}}]}]})";

// How many triangles a material draws in the scene, and the widest texture it reads.
void CountScene(const Renderer::FCaptureGeometry& Scene, const char* Material, size_t& Triangles, int32_t& TextureWidth)
{
    Triangles = 0;
    TextureWidth = 0;
    for (const Renderer::FCapturePrimitive& Primitive : Scene.Primitives)
    {
        if (Primitive.Material.Path.find(Material) != std::string::npos)
        {
            Triangles += Primitive.Indices.size() / 3;
            for (const Renderer::FCaptureTexture& Texture : Primitive.Material.Textures)
            {
                TextureWidth = std::max(TextureWidth, Texture.Width);
            }
        }
    }
}

// The demo level with the plugin active against a real service playing the setting above,
// ticked until the video input's grid and the viewfinder's picture have come.
struct FDemoSession
{
    FTestEngine Engine;
    FTempDir Work;
    std::unique_ptr<FServiceProcess> Service;
    USceneCaptureComponent2D* Capture = nullptr;
    bool bReady = false;

    FDemoSession()
    {
        QuorvelDemo::BuildDemoScene(Engine.World());
        Engine.World()->SpawnActor<AQuorvelSdkActor>();
        Engine.World()->BeginPlay();
        WriteFile(Work / "scenario.json", SessionScenario);
        Service = std::make_unique<FServiceProcess>(std::vector<std::string>{"--scenario", Work / "scenario.json"});
        Service->WaitUntilRunning();
        AActor* Camera = Engine.World()->SpawnActor<AActor>();
        Capture = NewObject<USceneCaptureComponent2D>(Camera);
        Camera->SetRootComponent(Capture);
        Capture->RegisterComponent();
        Capture->bCaptureEveryFrame = false;
        Capture->CaptureSource = SCS_FinalColorLDR;
        Capture->FOVAngle = 90.0f;
        // The front camera's place, as its full layer is made: graded as the player's view.
        Capture->SetWorldLocationAndRotation(FVector(-250.0f, 0.0f, 160.0f), FQuat::Identity);
        Capture->PostProcessSettings.bOverride_AutoExposureBias = true;
        Capture->PostProcessSettings.AutoExposureBias = 0.3f;
        Capture->PostProcessSettings.bOverride_ColorSaturation = true;
        Capture->PostProcessSettings.ColorSaturation = FVector4(1.0f, 1.0f, 1.0f, 1.25f);
        Capture->PostProcessBlendWeight = 1.0f;
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bReady && std::chrono::steady_clock::now() < Deadline)
        {
            Engine.Tick(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            size_t Grid = 0;
            size_t Screen = 0;
            int32_t VideoWidth = 0;
            int32_t PictureWidth = 0;
            const Renderer::FCaptureGeometry Scene = Geometry();
            CountScene(Scene, "/ProjectVideo.", Grid, VideoWidth);
            CountScene(Scene, "/DisplayViewfinder.", Screen, PictureWidth);
            bReady = Grid > 1000 && VideoWidth > 1 && PictureWidth > 1;
        }
        // The service writes its video into shared memory as it plays: paused, every draw below
        // sees the same pictures.
        Service->Signal(SIGSTOP);
    }

    ~FDemoSession() { Service->Signal(SIGCONT); }

    // What the capture draws, without the camera's own cutoff plane (a full layer has none).
    Renderer::FCaptureGeometry Geometry()
    {
        Capture->HiddenActors.Empty();
        for (UForegroundCutoffMeshComponent* Cutoff : UForegroundCutoffMeshComponent::Active)
        {
            Capture->HiddenActors.Add(Cutoff->GetOwner());
        }
        return Renderer::GatherCaptureGeometry(*Capture);
    }
};

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

// The capture's pixels as floats, top row first.
std::vector<float> ReadTarget(UTextureRenderTarget2D* Target, int32_t Width, int32_t Height)
{
    FlushRenderingCommands();
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    D3D11StandIn::FinishQueuedWork(Device);
    auto* Texture = static_cast<ID3D11Texture2D*>(Target->GameThread_GetRenderTargetResource()->TextureRHI->GetNativeResource());
    unsigned Pitch = 0;
    const uint8* Pixels = D3D11StandIn::TexturePixels(Texture, &Pitch);
    const FMaterialTexture Read(Pixels, Pitch, Width, Height, DXGI_FORMAT_R16G16B16A16_FLOAT);
    std::vector<float> Out;
    Out.reserve(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4);
    for (int32_t Y = 0; Y < Height; ++Y)
    {
        for (int32_t X = 0; X < Width; ++X)
        {
            const FLinearColor C = Read.Load(X, Y);
            Out.insert(Out.end(), {C.R, C.G, C.B, C.A});
        }
    }
    return Out;
}

// With QUORVEL_BENCHMARK_IMAGES set to a folder, both renderers' pictures go there as PNG, to be
// looked at side by side.
void WriteImage(const char* Name, const std::vector<float>& Pixels, int32_t Width, int32_t Height)
{
    const char* Folder = std::getenv("QUORVEL_BENCHMARK_IMAGES");
    if (!Folder)
    {
        return;
    }
    std::vector<uint8_t> Bytes;
    for (const float V : Pixels)
    {
        Bytes.push_back(static_cast<uint8_t>(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)));
    }
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    Image.width = static_cast<png_uint_32>(Width);
    Image.height = static_cast<png_uint_32>(Height);
    Image.format = PNG_FORMAT_RGBA;
    const std::string Path = std::string(Folder) + "/" + Name + ".png";
    if (!png_image_write_to_file(&Image, Path.c_str(), 0, Bytes.data(), 0, nullptr))
    {
        std::fprintf(stderr, "cannot write %s\n", Path.c_str());
    }
}

// Pixels whose colour differs by more than 2/255 in a channel (the pictures are tone mapped into
// 0..1), or whose coverage differs.
size_t DifferingPixels(const std::vector<float>& A, const std::vector<float>& B)
{
    size_t Count = 0;
    for (size_t I = 0; I + 3 < A.size() && I + 3 < B.size(); I += 4)
    {
        bool bDiffers = std::abs(A[I + 3] - B[I + 3]) > 0.5f;
        for (size_t C = 0; C < 3; ++C)
        {
            bDiffers |= std::abs(A[I + C] - B[I + C]) > 2.0f / 255.0f;
        }
        Count += bDiffers;
    }
    return Count;
}
} // namespace

// The demo's real scene at each size, one thread against one and two against two: the medians
// of this renderer's captures (with its setup and tile phases) and of llvmpipe's draws of the
// same triangles, the ratio of llvmpipe's time to ours, and how many pixels differ.
static void BM_DemoSceneAgainstLlvmpipe(benchmark::State& State)
{
    constexpr int Runs = 31;
    const int32_t Sizes[][2] = {{640, 480}, {960, 540}, {1280, 720}, {1920, 1080}};
    for (auto _ : State)
    {
        FDemoSession Session;
        if (!Session.bReady)
        {
            State.SkipWithError("the video input's grid and the viewfinder's picture never came from the service");
            return;
        }
        const Renderer::FCaptureGeometry Scene = Session.Geometry();
        size_t Triangles = 0;
        for (const Renderer::FCapturePrimitive& Primitive : Scene.Primitives)
        {
            Triangles += Primitive.Indices.size() / 3;
        }
        size_t Grid = 0;
        int32_t VideoWidth = 0;
        CountScene(Scene, "/ProjectVideo.", Grid, VideoWidth);
        std::printf("\nThe demo's scene: %zu triangles in %zu primitives (the video input's grid %zu, its image %d wide)\n", Triangles,
                    Scene.Primitives.size(), Grid, VideoWidth);
        std::printf("%-10s %-7s %9s %9s %9s %12s %7s %16s\n", "size", "threads", "ours ms", "setup ms", "tiles ms", "llvmpipe ms", "ratio",
                    "pixels differ");
        std::string ReferenceName;
        for (const int Threads : {1, 2})
        {
            QuorvelBenchmarks::FLlvmpipeReference Reference(Threads);
            if (!Reference.Error().empty())
            {
                State.SkipWithError(("llvmpipe: " + Reference.Error()).c_str());
                return;
            }
            ReferenceName = Reference.RendererName();
            Reference.Load(Scene);
            Renderer::SetWorkerCount(Threads);
            for (const auto& Size : Sizes)
            {
                const int32_t Width = Size[0];
                const int32_t Height = Size[1];
                UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
                Target->AddToRoot();
                Target->InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height), PF_FloatRGBA, true);
                Target->UpdateResourceImmediate(true);
                Session.Capture->TextureTarget = Target;
                // The same field of view llvmpipe is given.
                Session.Capture->FOVAngle = Scene.HorizontalFOV;
                std::vector<double> Ours;
                std::vector<double> Setup;
                std::vector<double> Tiles;
                std::vector<double> TheirTimes;
                int32_t Shared = 0;
                for (int Run = 0; Run < Runs; ++Run)
                {
                    // Each capture on its own, as llvmpipe's draws are: one right after another of
                    // the same scene would take its triangles and visibility.
                    ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
                    FlushRenderingCommands();
                    Renderer::TakePhaseTimes();
                    const auto Start = std::chrono::steady_clock::now();
                    Session.Capture->CaptureScene();
                    FlushRenderingCommands();
                    Ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
                    const Renderer::FPhaseTimes Phases = Renderer::TakePhaseTimes();
                    Shared += Phases.SharedTriangles;
                    Setup.push_back(Phases.SetupSeconds);
                    Tiles.push_back(Phases.TileSeconds);
                    TheirTimes.push_back(Reference.Draw(Width, Height));
                }
                if (Shared != 0)
                {
                    State.SkipWithError("a capture shared the one before's work: the figures would not compare equal work");
                    return;
                }
                const std::vector<float> Mine = ReadTarget(Target, Width, Height);
                const std::vector<float> Theirs = Reference.ReadPixels();
                const size_t Differ = DifferingPixels(Mine, Theirs);
                const std::string Name = std::to_string(Width) + "x" + std::to_string(Height) + "-" + std::to_string(Threads);
                WriteImage(("ours-" + Name).c_str(), Mine, Width, Height);
                WriteImage(("llvmpipe-" + Name).c_str(), Theirs, Width, Height);
                Session.Capture->TextureTarget = nullptr;
                Target->RemoveFromRoot();
                const double OursMs = Median(Ours) * 1e3;
                const double TheirsMs = Median(TheirTimes) * 1e3;
                char Label[32];
                std::snprintf(Label, sizeof Label, "%dx%d", Width, Height);
                std::printf("%-10s %-7d %9.2f %9.2f %9.2f %12.2f %6.2fx %8zu (%.2f%%)\n", Label, Threads, OursMs, Median(Setup) * 1e3,
                            Median(Tiles) * 1e3, TheirsMs, TheirsMs / OursMs, Differ,
                            100.0 * static_cast<double>(Differ) / (static_cast<double>(Width) * Height));
                if (Width == 1280 && Threads == 2)
                {
                    State.counters["ours_ms_1280x720_2"] = OursMs;
                    State.counters["llvmpipe_ms_1280x720_2"] = TheirsMs;
                }
            }
        }
        std::printf("llvmpipe: %s; its thread counts are LP_NUM_THREADS, rasteriser threads beside the calling thread\n",
                    ReferenceName.c_str());
        Renderer::SetWorkerCount(0);
    }
}
BENCHMARK(BM_DemoSceneAgainstLlvmpipe)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
