// The plugin's cost to the game thread per frame in the demo's setting: four cameras, two video
// inputs, two viewfinders and eight tracked objects, active, with a real quorvel-service process
// holding its mutex. Each figure is a whole engine frame (tasks, world tick, end of frame); the
// same frame of the same level without the plugin is the baseline. The time of day is the
// benchmark's own, so which cameras are due is exact:
//   nothing due       the clock moves within every camera's frame;
//   one camera        the 60 fps camera is due, the three 30 fps cameras are not;
//   metadata arrived  the service's camera list (new poses) came in before the frame.
// The rendering the captured camera queued is timed apart, on the rendering thread.
#include "DemoScene.h"
#include "DemoSetting.h"
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "CustomTrackedObjectComponent.h"
#include "Data/SdkData.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "QuorvelSdkActor.h"
#include "RenderingThread.h"
#include "Service/ServiceSDKHandler.h"
#include "Stats/Stats.h"
#include "Win32StandIn/SystemTime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace QuorvelTest;

namespace
{
constexpr uint64_t TicksPerSecond = 10000000;
// A whole second: every camera's frame starts here.
constexpr uint64_t StartTime = 130000000000000000ULL;
uint64_t FakeTime = StartTime;
uint64_t FakeClock()
{
    return FakeTime;
}

// The clock at the n-th 60 fps frame from the start: half a frame away from every frame change.
void SetSixtiethFrame(uint64_t N)
{
    FakeTime = StartTime + N * TicksPerSecond / 60;
}

std::vector<quorvel::data::VirtualCamera> DemoCameras(double Shift)
{
    std::vector<quorvel::data::VirtualCamera> Cameras;
    const char* Ids[] = {"cam_fast", "cam_b", "cam_c", "cam_d"};
    for (int Index = 0; Index < 4; ++Index)
    {
        quorvel::data::VirtualCamera Record;
        Record.__set_identifier(Ids[Index]);
        Record.__set_fieldOfView(60.0);
        Record.currentPosition.x = -1.0 + Index * 0.6 + Shift;
        Record.currentPosition.y = 1.6;
        Record.currentPosition.z = -2.5;
        Record.currentRotation.w = 1.0;
        Record.__set_renderResolutionWidth(640);
        Record.__set_renderResolutionHeight(360);
        Record.__set_renderFramerate(Index == 0 ? 60 : 30);
        Record.__set_usesFullRender(true);
        Record.__set_usesForeground(true);
        Cameras.push_back(Record);
    }
    return Cameras;
}

// The demo level, and with the plugin its setting.
class FDemoFrame
{
public:
    explicit FDemoFrame(bool bPlugin)
    {
        Win32StandIn::SetSystemTimeOverride(&FakeClock);
        SetSixtiethFrame(0);
        Engine = std::make_unique<FTestEngine>();
        QuorvelDemo::BuildDemoScene(Engine->World());
        Engine->World()->BeginPlay();
        if (!bPlugin)
        {
            return;
        }
        Service = std::make_unique<FServiceProcess>();
        Service->WaitUntilRunning();
        SdkData::VirtualCameras = DemoCameras(0.0);
        QuorvelBenchmarks::AddTwoVideoInputsAndTwoViewfinders();
        for (int Index = 0; Index < 8; ++Index)
        {
            AActor* Carrier = Engine->World()->SpawnActor<AActor>();
            auto* Tracked = NewObject<UCustomTrackedObjectComponent>(Carrier);
            Tracked->ObjectIdentifier = FString::Printf(TEXT("prop_%d"), Index);
            Tracked->ObjectName = FString::Printf(TEXT("Prop %d"), Index);
            Carrier->SetRootComponent(Tracked);
            Tracked->RegisterComponent();
            Tracked->SetWorldLocation(FVector(100.0f * Index, 50.0f, 100.0f));
        }
        Engine->World()->SpawnActor<AQuorvelSdkActor>();
        QuorvelModule().SetActive(true);
        // Everything spawned, every camera captured once, the tracked objects sent.
        for (uint64_t N = 1; N <= 4; ++N)
        {
            SetSixtiethFrame(N);
            Frame();
        }
    }
    ~FDemoFrame()
    {
        FlushRenderingCommands();
        Engine.reset();
        SdkData::VirtualCameras.clear();
        SdkData::VideoInputs.clear();
        SdkData::Viewfinders.clear();
        SdkData::TrackedObjects.clear();
        Win32StandIn::SetSystemTimeOverride(nullptr);
    }
    // One engine frame after the rendering of the last one has finished.
    void Frame()
    {
        Engine->Tick();
        FlushRenderingCommands();
    }
    // The frame's wall time; its game-thread CPU time (the wall time less any wait for another
    // thread, the end-of-frame fence among them) adds up in GameThreadCpu.
    double TimedFrame()
    {
        const double CpuStart = ThreadCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        Engine->Tick();
        const double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        GameThreadCpu += ThreadCpuSeconds() - CpuStart;
        return Wall;
    }
    static double ThreadCpuSeconds()
    {
        timespec Now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
        return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
    }
    void ReportCpu(benchmark::State& State) const
    {
        State.counters["game_thread_cpu_us"] = GameThreadCpu * 1e6 / static_cast<double>(State.iterations());
    }
    double GameThreadCpu = 0.0;

    std::unique_ptr<FTestEngine> Engine;
    std::unique_ptr<FServiceProcess> Service;
    FServiceSDKHandler Handler;
};

void NothingDue(benchmark::State& State, bool bPlugin, bool bStats = false)
{
    FDemoFrame Demo(bPlugin);
    // "stat Quorvel" shown: every counted scope reads the clock and every counter is kept.
    if (bStats)
    {
        GEngine->Exec(nullptr, TEXT("stat Quorvel"));
    }
    for (auto _ : State)
    {
        // The rendering thread has finished the frame before, as it has long since in a game whose
        // frame takes milliseconds: the end-of-frame fence does not wait, and the figure is the
        // game thread's own work, not the other thread's wake-up.
        FlushRenderingCommands();
        ++FakeTime;
        State.SetIterationTime(Demo.TimedFrame());
    }
    Demo.ReportCpu(State);
    State.counters["active"] = QuorvelModule().IsActive() ? 1 : 0;
    if (bStats)
    {
        GEngine->Exec(nullptr, TEXT("stat none"));
    }
}
} // namespace

static void BM_EngineFrameWithoutThePlugin(benchmark::State& State)
{
    NothingDue(State, false);
}
BENCHMARK(BM_EngineFrameWithoutThePlugin)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

static void BM_FrameNothingDue(benchmark::State& State)
{
    NothingDue(State, true);
}
BENCHMARK(BM_FrameNothingDue)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

static void BM_FrameNothingDueWithStatQuorvel(benchmark::State& State)
{
    NothingDue(State, true, true);
}
BENCHMARK(BM_FrameNothingDueWithStatQuorvel)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What the plugin's stats cost while no group is shown: the counted scopes and the counters one
// frame of the demo's setting passes through (seven scopes, thirteen counters set or added to).
DECLARE_STATS_GROUP(TEXT("Bench"), STATGROUP_WholeFrameBench, STATCAT_Advanced);
DECLARE_CYCLE_STAT(TEXT("Scope"), STAT_WholeFrameBenchScope, STATGROUP_WholeFrameBench);
DECLARE_DWORD_COUNTER_STAT(TEXT("Counter"), STAT_WholeFrameBenchCounter, STATGROUP_WholeFrameBench);
static void BM_StatsOfAFrameWhileHidden(benchmark::State& State)
{
    for (auto _ : State)
    {
        for (int32 Scope = 0; Scope < 7; ++Scope)
        {
            SCOPE_CYCLE_COUNTER(STAT_WholeFrameBenchScope);
            benchmark::ClobberMemory();
        }
        for (int32 Counter = 0; Counter < 13; ++Counter)
        {
            INC_DWORD_STAT_BY(STAT_WholeFrameBenchCounter, Counter);
        }
    }
}
BENCHMARK(BM_StatsOfAFrameWhileHidden);

static void BM_FrameOneCameraCaptures(benchmark::State& State)
{
    FDemoFrame Demo(true);
    uint64_t N = 4;
    double Rendering = 0.0;
    for (auto _ : State)
    {
        // An odd frame: all four cameras are due (not timed).
        SetSixtiethFrame(++N);
        Demo.Frame();
        // An even frame: only the 60 fps camera.
        SetSixtiethFrame(++N);
        State.SetIterationTime(Demo.TimedFrame());
        const auto Start = std::chrono::steady_clock::now();
        FlushRenderingCommands();
        Rendering += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    }
    State.counters["rendering_ms"] = Rendering / static_cast<double>(State.iterations());
    Demo.ReportCpu(State);
    State.counters["active"] = QuorvelModule().IsActive() ? 1 : 0;
}
BENCHMARK(BM_FrameOneCameraCaptures)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);

static void BM_FrameMetadataArrived(benchmark::State& State)
{
    FDemoFrame Demo(true);
    double Shift = 0.0;
    int64_t Applied = 0;
    for (auto _ : State)
    {
        // As the server thread does: the list arrives and is handed to the game thread.
        Shift = Shift > 0.0 ? 0.0 : 0.01;
        Demo.Handler.UpdateCameraMetadata(DemoCameras(Shift));
        ++FakeTime;
        State.SetIterationTime(Demo.TimedFrame());
        Applied += SdkData::VirtualCameras.size() == 4 && SdkData::VirtualCameras[0].currentPosition.x == -1.0 + Shift ? 1 : 0;
        FlushRenderingCommands();
    }
    // The share of frames that merged the list they were given (1 when the benchmark is sound).
    State.counters["merged"] = static_cast<double>(Applied) / static_cast<double>(State.iterations());
    Demo.ReportCpu(State);
    State.counters["active"] = QuorvelModule().IsActive() ? 1 : 0;
}
BENCHMARK(BM_FrameMetadataArrived)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
