// The game-facing API's per-frame costs on the game thread:
//   the tracked-object pass over 8 components when nothing moved (and the heap allocations it makes);
//   the visibility decision of one camera frame over 100 actors with rules: the camera's reset of
//   its hidden lists and the frame-started event every rule component answers.
#include "TestSupport.h"

#include "CustomTrackedObjectComponent.h"
#include "Data/SdkData.h"
#include "Engine/World.h"
#include "QuorvelActorVisibility.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
#include "SdkCustomTrackedObjectMediator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <new>

using namespace QuorvelTest;

namespace
{
// Heap allocations made by this thread: the figure the "no allocation" goal is about.
thread_local uint64_t Allocations = 0;
} // namespace

void* operator new(std::size_t Size)
{
    ++Allocations;
    if (void* Block = std::malloc(Size ? Size : 1))
    {
        return Block;
    }
    throw std::bad_alloc();
}

void operator delete(void* Block) noexcept
{
    std::free(Block);
}

void operator delete(void* Block, std::size_t) noexcept
{
    std::free(Block);
}

static void BM_TrackedObjectPassNothingMoved(benchmark::State& State)
{
    FTestEngine Engine;
    Engine.World()->BeginPlay();
    for (int Index = 0; Index < 8; ++Index)
    {
        AActor* Carrier = Engine.World()->SpawnActor<AActor>();
        auto* Tracked = NewObject<UCustomTrackedObjectComponent>(Carrier);
        // Longer than a short string's inline storage, and one not ASCII: the costly cases.
        Tracked->ObjectIdentifier = FString::Printf(TEXT("studio_tracked_prop_%d"), Index);
        Tracked->ObjectName = FString::Printf(TEXT("Requisite \u00e9clair\u00e9e n\u00b0%d"), Index);
        Carrier->SetRootComponent(Tracked);
        Tracked->RegisterComponent();
        Tracked->SetWorldLocationAndRotation(FVector(100.0f * Index, 50.0f, 100.0f), FRotator(10.0f * Index, 20.0f, 0.0f).Quaternion());
    }
    SdkCustomTrackedObjectMediator Mediator;
    // The first pass builds the records (and would send them); the measured ones find nothing new.
    Mediator.UpdateClientIfChanged(nullptr);
    const uint64_t Before = Allocations;
    for (auto _ : State)
    {
        Mediator.UpdateClientIfChanged(nullptr);
        benchmark::DoNotOptimize(Mediator.GetRecords().data());
    }
    State.counters["allocations_per_pass"] = static_cast<double>(Allocations - Before) / static_cast<double>(State.iterations());
    State.counters["records"] = static_cast<double>(Mediator.GetRecords().size());
}
BENCHMARK(BM_TrackedObjectPassNothingMoved);

static void BM_VisibilityDecisionPerCameraFrame(benchmark::State& State)
{
    FTestEngine Engine;
    AActor* Owner = Engine.World()->SpawnActor<AActor>();
    auto* Spawner = NewObject<UExpCameraSpawner>(Owner);
    Owner->SetRootComponent(Spawner);
    Spawner->RegisterComponent();
    quorvel::data::VirtualCamera Record;
    Record.__set_identifier("cam_mixed");
    Record.__set_fieldOfView(60.0);
    Record.currentRotation.w = 1.0;
    Record.__set_renderResolutionWidth(320);
    Record.__set_renderResolutionHeight(180);
    Record.__set_renderFramerate(30);
    Record.__set_usesFullRender(true);
    Record.__set_usesForeground(true);
    SdkData::VirtualCameras = {Record};
    Engine.World()->BeginPlay();
    Spawner->SynchronizeSpawnedCameras();
    if (Spawner->GetSpawnedCameras().Num() != 1)
    {
        State.SkipWithError("the camera was not spawned");
        return;
    }
    AExpCamera* Camera = Spawner->GetSpawnedCameras()[0];

    // A hundred actors in three kinds of rules: always shown, kept out of mixed cameras, and kept
    // out of virtual third-person cameras (all conditions).
    for (int Index = 0; Index < 100; ++Index)
    {
        AActor* Actor = Engine.World()->SpawnActor<AActor>();
        auto* Rules = NewObject<UQuorvelActorVisibility>(Actor);
        switch (Index % 3)
        {
        case 1:
            Rules->quorvelCameraMode = EQuorvelCameraMode::IfAnyConditionMet;
            Rules->renderTypeCondition = ERenderTypeCondition::Mixed;
            Rules->showForQuorvelCameras = false;
            break;
        case 2:
            Rules->quorvelCameraMode = EQuorvelCameraMode::IfAllConditionsMet;
            Rules->renderTypeCondition = ERenderTypeCondition::Virtual;
            Rules->perspectiveCondition = EPerspectiveCondition::Third;
            Rules->showForQuorvelCameras = false;
            break;
        default:
            break;
        }
        Rules->RegisterComponent();
    }
    TArray<USceneCaptureComponent2D*> Captures;
    Camera->GetComponents(Captures);
    for (auto _ : State)
    {
        // What the camera does at each frame before its captures: forget the last frame's hidden
        // actors, then ask every rule.
        for (USceneCaptureComponent2D* Capture : Captures)
        {
            Capture->HiddenActors.Reset();
        }
        AExpCamera::OnFrameStarted().Broadcast(Camera, &SdkData::VirtualCameras[0]);
    }
    int32 Hidden = 0;
    for (USceneCaptureComponent2D* Capture : Captures)
    {
        Hidden = std::max(Hidden, Capture->HiddenActors.Num());
    }
    // 33 of the 100 are kept out of this mixed camera.
    State.counters["hidden_actors"] = Hidden;
    State.counters["captures"] = Captures.Num();
    SdkData::VirtualCameras.clear();
}
BENCHMARK(BM_VisibilityDecisionPerCameraFrame);

BENCHMARK_MAIN();
