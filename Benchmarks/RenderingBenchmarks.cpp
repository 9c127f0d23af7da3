// Speed of the camera path: a capture that is not due, a spawner pass over unchanged cameras, one
// captured frame of the demo scene at 1280 × 720 (both layers and the composition), split into
// the game thread's part and the rendering thread's, and one scene capture on its own. Then the
// demo's real scene (the demo level with the plugin active against a real quorvel-service, so
// the video input's grid and the viewfinder's picture are in it), captured at four sizes with
// one thread and two, beside Mesa's llvmpipe drawing the same triangles with the same shading.
#include "DemoScene.h"
#include "DemoSession.h"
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

namespace
{
// A frame's phases, in milliseconds a frame; within the tiles, in thread time (every thread's
// milliseconds added).
void ReportPhases(benchmark::State& State, const Renderer::FPhaseTimes& Phases, double Frames)
{
    State.counters["setup_ms"] = Phases.SetupSeconds / Frames * 1e3;
    State.counters["tiles_ms"] = Phases.TileSeconds / Frames * 1e3;
    State.counters["visibility_cpu_ms"] = Phases.VisibilityThreadSeconds / Frames * 1e3;
    State.counters["shading_cpu_ms"] = Phases.ShadingThreadSeconds / Frames * 1e3;
    State.counters["blending_cpu_ms"] = Phases.BlendingThreadSeconds / Frames * 1e3;
    State.counters["output_cpu_ms"] = Phases.OutputThreadSeconds / Frames * 1e3;
    State.counters["masked_pixels"] = static_cast<double>(Phases.MaskedPixels) / Frames;
    State.counters["rectangles_with_captures"] = static_cast<double>(Phases.RectanglesWithCaptures) / Frames;
}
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
// The argument: 1 where the layers' tiles draw them into the canvas as they are written, 0 where
// the canvas draws read them back afterwards.
static void BM_CapturedFrame1280x720(benchmark::State& State)
{
    Renderer::SetDrawingRectanglesWithCaptures(State.range(0) != 0);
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
    ReportPhases(State, Phases, Frames);
    State.counters["compose_ms"] = Phases.RectangleSeconds / Frames * 1e3;
    // Of each frame's two layers, how often the second took the first's triangles and visibility.
    State.counters["shared_layers"] = Phases.SharedVisibility / Frames;
    // And how often the two were drawn together, tile by tile (both queued before the rendering
    // thread reached the first).
    State.counters["layers_together"] = Phases.DrawnWithTheCaptureBefore / Frames;
    // Two layers of 1280 × 720 drawn, then composed into 1280 × 1440.
    State.counters["Mpixel_per_s"] = benchmark::Counter(Frames * 1280.0 * 720.0 * 4.0 / 1e6 / RenderSeconds);
    Renderer::SetDrawingRectanglesWithCaptures(true);
}
BENCHMARK(BM_CapturedFrame1280x720)->Unit(benchmark::kMillisecond)->Iterations(30)->Arg(1)->Arg(0);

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
double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

} // namespace

// The spread of a set of figures: its least and greatest.
struct FFigures
{
    std::vector<double> Values;
    double Median() const { return ::Median(Values); }
    double Least() const { return Values.empty() ? 0.0 : *std::min_element(Values.begin(), Values.end()); }
    double Most() const { return Values.empty() ? 0.0 : *std::max_element(Values.begin(), Values.end()); }
};

// The demo's real scene captured by this renderer alone at one size and worker count, with its
// phases: what to profile when the comparison below moves.
static void BM_DemoSceneCapture(benchmark::State& State)
{
    static FDemoSession* Session = new FDemoSession;
    if (!Session->bReady)
    {
        State.SkipWithError("the video input's grid and the viewfinder's picture never came from the service");
        return;
    }
    const int32_t Width = static_cast<int32_t>(State.range(0));
    const int32_t Height = static_cast<int32_t>(State.range(1));
    Renderer::SetWorkerCount(static_cast<int32_t>(State.range(2)));
    Renderer::SetNarrowingToMasks(State.range(3) != 0);
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    Target->AddToRoot();
    Target->InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height), PF_FloatRGBA, true);
    Target->UpdateResourceImmediate(true);
    Session->Capture->TextureTarget = Target;
    Session->Capture->FOVAngle = Session->Geometry().HorizontalFOV;
    Renderer::TakePhaseTimes();
    // On this shared machine the quickest frame is the steadiest figure to compare builds by.
    double Least = 1e9;
    for (auto _ : State)
    {
        ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
        const auto Start = std::chrono::steady_clock::now();
        Session->Capture->CaptureScene();
        FlushRenderingCommands();
        Least = std::min(Least, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() * 1e3);
    }
    const double Frames = static_cast<double>(State.iterations());
    const Renderer::FPhaseTimes Phases = Renderer::TakePhaseTimes();
    State.counters["least_ms"] = Least;
    ReportPhases(State, Phases, Frames);
    Session->Capture->TextureTarget = nullptr;
    Target->RemoveFromRoot();
    Renderer::SetWorkerCount(0);
    Renderer::SetNarrowingToMasks(true);
}
// Width, height, threads, and whether the video grid's triangles are narrowed to where its mask
// may keep pixels (0: drawn whole, as a GPU draws them).
BENCHMARK(BM_DemoSceneCapture)
    ->Unit(benchmark::kMillisecond)
    ->Args({640, 480, 1, 1})
    ->Args({640, 480, 1, 0})
    ->Args({1920, 1080, 1, 1})
    ->Args({1280, 720, 2, 1})
    ->Iterations(15);

// The demo's real scene at each size, one thread against one and two against two. Each run draws
// it three times in turn: a capture by this renderer (each on its own, sharing nothing with the
// one before), llvmpipe as the scene is submitted (every fragment that passes the early depth
// test shaded: the same output), and llvmpipe with a depth pre-pass (each visible pixel shaded
// once, as this renderer shades: the same work). Medians of the runs with their least and
// greatest, the ratios of the medians, and how many pixels differ.
static void BM_DemoSceneAgainstLlvmpipe(benchmark::State& State)
{
    const char* RunsText = std::getenv("QUORVEL_LLVMPIPE_RUNS");
    const int Runs = std::max(5, RunsText ? std::atoi(RunsText) : 15);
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
        std::printf("\nThe demo's scene: %zu triangles in %zu primitives (the video input's grid %zu, its image %d wide); %d runs each, "
                    "taken in turn\n",
                    Triangles, Scene.Primitives.size(), Grid, VideoWidth, Runs);
        std::printf("%-9s %-3s %-22s %-9s %-22s %-22s %-7s %-7s %s\n", "size", "thr", "ours ms (least-most)", "setup ms",
                    "llvmpipe ms", "llvmpipe+prepass ms", "ratio", "ratio+p", "pixels differ (coverage; off edges)");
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
                FFigures Ours;
                FFigures Setup;
                FFigures Theirs;
                FFigures TheirsPrePass;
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
                    Ours.Values.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() * 1e3);
                    const Renderer::FPhaseTimes Phases = Renderer::TakePhaseTimes();
                    Shared += Phases.SharedTriangles;
                    Setup.Values.push_back(Phases.SetupSeconds * 1e3);
                    Theirs.Values.push_back(Reference.Draw(Width, Height, false) * 1e3);
                    TheirsPrePass.Values.push_back(Reference.Draw(Width, Height, true) * 1e3);
                }
                if (Shared != 0)
                {
                    State.SkipWithError("a capture shared the one before's work: the figures would not compare equal work");
                    return;
                }
                Session.Capture->TextureTarget = nullptr;
                Target->RemoveFromRoot();
                const std::vector<float> Mine = Session.CaptureAt(Width, Height);
                Reference.Draw(Width, Height, false);
                const std::vector<float> Submitted = Reference.ReadPixels();
                Reference.Draw(Width, Height, true);
                const std::vector<float> PrePassed = Reference.ReadPixels();
                const FPictureComparison Compared = ComparePictures(Mine, Submitted, Width, Height);
                const FPictureComparison Passes = ComparePictures(Submitted, PrePassed, Width, Height);
                const std::string Name = std::to_string(Width) + "x" + std::to_string(Height) + "-" + std::to_string(Threads);
                WriteImage("ours-" + Name, Mine, Width, Height);
                WriteImage("llvmpipe-" + Name, Submitted, Width, Height);
                char Label[32];
                std::snprintf(Label, sizeof Label, "%dx%d", Width, Height);
                char Columns[3][48];
                const FFigures* Sets[3] = {&Ours, &Theirs, &TheirsPrePass};
                for (int I = 0; I < 3; ++I)
                {
                    std::snprintf(Columns[I], sizeof Columns[I], "%.2f (%.2f-%.2f)", Sets[I]->Median(), Sets[I]->Least(), Sets[I]->Most());
                }
                std::printf("%-9s %-3d %-22s %-9.2f %-22s %-22s %5.2fx  %5.2fx  %zu of %zu (%zu; %zu)%s\n", Label, Threads, Columns[0],
                            Setup.Median(), Columns[1], Columns[2], Theirs.Median() / Ours.Median(), TheirsPrePass.Median() / Ours.Median(),
                            Compared.Differ, Compared.Pixels, Compared.CoverageDiffers, Compared.DifferOffEdges,
                            Passes.Differ == 0 ? "" : " (llvmpipe's two ways differ!)");
                // Out whole now: buffered, a line could be split by the log lines the engine and
                // the service write to the terminal meanwhile.
                std::fflush(stdout);
                if (Width == 1280 && Threads == 2)
                {
                    State.counters["ours_ms_1280x720_2"] = Ours.Median();
                    State.counters["llvmpipe_ms_1280x720_2"] = Theirs.Median();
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
