/*
 * Tests the level actor that ties the plugin into a world: the scene components it builds, the
 * order of the steps it runs each frame while the module is active, how commands reach its script
 * event, and how it cleans up on leaving. It also covers the actor's reflection data, its
 * behaviour on dedicated servers and how a room component places the tracking space. Steps are
 * observed through FStatRecorder, which lists the stat scopes entered while it exists, so each
 * test creates its recorder just before the calls it means to watch.
 */
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Engine/World.h"
#include "EngineStandIn/StatRecorder.h"
#include "QuorvelSdkActor.h"
#include "Rendering/ExpCameraSpawner.h"
#include "Rendering/Projections/ExpVideoInputSpawner.h"
#include "Service/ServiceCommunicator.h"
#include "Viewfinders/ExpViewfinderSpawner.h"

#include "Engine/Engine.h"
#include "IXRTrackingSystem.h"
#include "QuorvelRoomComponent.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace QuorvelTest;

namespace
{
using StatsStandIn::FStatRecorder;

// How many times a step was entered; for example, 2 when two actors each render their cameras in
// one tick.
int Count(const FStatRecorder& Stats, const std::string& Step)
{
    const std::vector<std::string> Steps = Stats.Entered();
    return static_cast<int>(std::count(Steps.begin(), Steps.end(), Step));
}

class SdkActor : public ::testing::Test
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    // A running service, so that an activated plugin stays active.
    FServiceProcess Service;

    SdkActor()
    {
        EXPECT_TRUE(Service.WaitUntilRunning());
        // QuorvelToWorld is static and outlives each test, so it is reset to identity before any
        // actor reads it.
        AQuorvelSdkActor::UpdateQuorvelToWorldTransform(FTransform::Identity);
        Engine.World()->BeginPlay();
    }

    USceneComponent* Find(AActor* Actor, const TCHAR* Name)
    {
        // Looks a component up by its object name, not by the property that holds it. Returns null
        // when no component has that name or when the match is not a scene component.
        for (UActorComponent* Component : Actor->GetComponents())
        {
            if (Component->GetFName() == FName(Name))
            {
                return Cast<USceneComponent>(Component);
            }
        }
        return nullptr;
    }
};
} // namespace

TEST_F(SdkActor, BuildsItsComponentTreeAndStaysIdleWithoutTheService)
{
    // Created before the spawn, so the clears run while the actor sets itself up are recorded too.
    FStatRecorder Stats;
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    USceneComponent* Origin = Find(Actor, TEXT("Tracking Origin"));
    ASSERT_NE(Origin, nullptr);
    ASSERT_TRUE(Origin->IsRegistered());
    for (const TCHAR* Name : {TEXT("Cameras"), TEXT("VideoInputs"), TEXT("Viewfinders")})
    {
        USceneComponent* Spawner = Find(Actor, Name);
        ASSERT_NE(Spawner, nullptr) << ToUtf8String(FString(Name));
        EXPECT_EQ(Spawner->GetAttachParent(), Origin);
        EXPECT_TRUE(Spawner->IsRegistered());
    }
    EXPECT_TRUE(Find(Actor, TEXT("Cameras"))->IsA<UExpCameraSpawner>());
    EXPECT_TRUE(Find(Actor, TEXT("VideoInputs"))->IsA<UExpVideoInputSpawner>());
    EXPECT_TRUE(Find(Actor, TEXT("Viewfinders"))->IsA<UExpViewfinderSpawner>());
    EXPECT_FALSE(Module.IsActive());
    // The actor connects on spawn, but nothing activated the module, so it stays inactive.
    EXPECT_NE(Module.GetClientConnection(), nullptr);
    EXPECT_EQ(Stats.Entered(), (std::vector<std::string>{"STAT_Quorvel_ClearVideoInputs", "STAT_Quorvel_ClearCameras"}));

    // Inactive ticks enter no step, so the count stays at the two clears from the spawn.
    Engine.Tick(3);
    EXPECT_EQ(Stats.Entered().size(), 2u) << "inactive ticks do nothing";
}

TEST_F(SdkActor, AnActiveFrameRunsItsStepsInOrder)
{
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    USceneComponent* Origin = Find(Actor, TEXT("Tracking Origin"));
    Module.SetActive(true);
    const FTransform RoomToWorld(FRotator(0.0f, 30.0f, 0.0f), FVector(10.0f, 20.0f, 30.0f));
    FStatRecorder Stats;
    bool bOriginMovedBeforeEvent = true;
    // The handler runs inside the tick before the origin is moved, so a transform set here is
    // applied within the same frame rather than the next.
    Module.OnBeforeFrame().AddLambda([&] {
        bOriginMovedBeforeEvent = Origin->GetComponentTransform().Equals(RoomToWorld);
        Stats.Mark("test: before frame");
        AQuorvelSdkActor::UpdateQuorvelToWorldTransform(RoomToWorld);
    });
    Actor->Tick(0.0f);
    EXPECT_FALSE(bOriginMovedBeforeEvent);
    EXPECT_TRUE(Origin->GetComponentTransform().Equals(RoomToWorld, 1e-4f));
    EXPECT_TRUE(Find(Actor, TEXT("Cameras"))->GetComponentTransform().Equals(RoomToWorld, 1e-4f));
    // Viewfinders, video inputs and cameras are synchronized in that order before the cameras
    // render, and all of it happens after the before-frame event.
    EXPECT_EQ(Stats.Entered(), (std::vector<std::string>{"test: before frame", "STAT_Quorvel_SynchronizeViewfinders",
                                                           "STAT_Quorvel_SynchronizeVideoInputs",
                                                           "STAT_Quorvel_SynchronizeCameras", "STAT_Quorvel_RenderCameras"}));
    EXPECT_EQ(Actor->PrimaryActorTick.TickGroup, TG_PostUpdateWork);
}

TEST_F(SdkActor, DeactivationClearsCamerasAndVideoInputsButNotViewfinders)
{
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    FStatRecorder Stats;
    Module.SetActive(false);
    // Only cameras and video inputs are cleared, video inputs first; viewfinders stay.
    EXPECT_EQ(Stats.Entered(), (std::vector<std::string>{"STAT_Quorvel_ClearVideoInputs", "STAT_Quorvel_ClearCameras"}));
}

TEST_F(SdkActor, CommandsReachTheScriptEventOncePerActor)
{
    // A script subclass whose OnCommandReceived implementation records the command. The native
    // actor has no such implementation, so only the two script actors add entries.
    UClass* Script = UClass::CreateScriptClass(AQuorvelSdkActor::StaticClass(), TEXT("BP_QuorvelSdkActor"));
    std::vector<std::string> Received;
    Script->SetScriptFunction(TEXT("OnCommandReceived"), [&](UObject*, void* Params) {
        Received.push_back(ToUtf8String(*static_cast<FString*>(Params)));
    });
    Engine.World()->SpawnActor(Script, nullptr);
    Engine.World()->SpawnActor(Script, nullptr);
    AQuorvelSdkActor* Native = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.OnCommandReceived().Broadcast(TEXT("StartRecording"));
    EXPECT_EQ(Received, (std::vector<std::string>{"StartRecording", "StartRecording"}));
    Native->Destroy();
    // With the native actor gone, the broadcast still reaches both script actors, which adds two
    // more entries for four in total.
    Module.OnCommandReceived().Broadcast(TEXT("Stop"));
    EXPECT_EQ(Received.size(), 4u);
}

TEST_F(SdkActor, TwoActorsBothWorkAndOneLeavingKeepsTheOtherConnected)
{
    AQuorvelSdkActor* First = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    AQuorvelSdkActor* Second = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    FStatRecorder Stats;
    Engine.Tick();
    // One tick renders once per actor. After the first actor leaves, the module stays active and
    // connected, and the next tick renders once more, for a total of 3.
    EXPECT_EQ(Count(Stats, "STAT_Quorvel_RenderCameras"), 2);
    First->Destroy();
    EXPECT_TRUE(Module.IsActive());
    EXPECT_NE(Module.GetClientConnection(), nullptr);
    Engine.Tick();
    EXPECT_EQ(Count(Stats, "STAT_Quorvel_RenderCameras"), 3);
    Second->Destroy();
    EXPECT_FALSE(Module.IsActive());
}

TEST_F(SdkActor, EndPlayRemovesItsComponentsAndItsSubscriptions)
{
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    FStatRecorder Stats;
    Actor->Destroy();
    // Every step recorded during Destroy is a clear.
    for (const std::string& Step : Stats.Entered())
    {
        EXPECT_EQ(Step.find("STAT_Quorvel_Clear"), 0u) << Step;
    }
    // The module's deactivation during unregistration no longer reaches this actor: only the
    // clears of end-play itself appear, each once.
    EXPECT_EQ(Count(Stats, "STAT_Quorvel_ClearCameras"), 1);
    EXPECT_EQ(Count(Stats, "STAT_Quorvel_ClearVideoInputs"), 1);
    EXPECT_EQ(Count(Stats, "STAT_Quorvel_ClearViewfinders"), 1);
    // End play leaves the actor with no components, and after garbage collection the connection is
    // gone as well.
    EXPECT_TRUE(Actor->GetComponents().Num() == 0);
    CollectGarbage();
    EXPECT_EQ(Module.GetClientConnection(), nullptr);
}

TEST_F(SdkActor, ReflectionDescribesTheLevelActor)
{
    // Checks the reflected class: placeable and native, with display metadata, and with four
    // instanced component properties hidden from editing and script. It also checks a protected
    // native script event that takes one const string parameter.
    UClass* Class = AQuorvelSdkActor::StaticClass();
    EXPECT_TRUE(Class->GetPathName().Equals(FString(TEXT("/Script/Quorvel.QuorvelSdkActor"))));
    EXPECT_FALSE(Class->HasAnyClassFlags(CLASS_Abstract | CLASS_NotPlaceable));
    EXPECT_TRUE(Class->IsNative());
    EXPECT_TRUE(Class->FindMetaData(TEXT("DisplayName"))->Equals(FString(TEXT("Quorvel SDK Actor"))));
    EXPECT_TRUE(Class->FindMetaData(TEXT("ToolTip"))->Equals(FString(TEXT("The Core Quorvel SDK Actor"))));
    EXPECT_TRUE(Class->FindMetaData(TEXT("HideCategories"))->Equals(FString(TEXT("Actor LOD HLOD Input Rendering Cooking Replication Collision"))));
    for (const TCHAR* Name : {TEXT("TrackingOrigin"), TEXT("CameraGroup"), TEXT("VideoInputs"), TEXT("Viewfinders")})
    {
        UProperty* Property = Class->FindPropertyByName(Name);
        ASSERT_NE(Property, nullptr);
        EXPECT_TRUE(Property->HasAllPropertyFlags(CPF_InstancedReference | CPF_ExportObject | CPF_NativeAccessSpecifierProtected));
        EXPECT_FALSE(Property->HasAnyPropertyFlags(CPF_Edit | CPF_BlueprintVisible));
        EXPECT_TRUE(Property->GetMetaData(TEXT("EditInline")).Equals(FString(TEXT("true"))));
    }
    UFunction* Event = Class->FindFunctionByName(TEXT("OnCommandReceived"));
    ASSERT_NE(Event, nullptr);
    EXPECT_TRUE(Event->HasAnyFunctionFlags(FUNC_BlueprintEvent | FUNC_Event));
    EXPECT_TRUE(Event->HasAnyFunctionFlags(FUNC_Native));
    EXPECT_TRUE(Event->HasAnyFunctionFlags(FUNC_Protected));
    EXPECT_TRUE(Event->FindMetaData(TEXT("Category"))->Equals(FString(TEXT("Quorvel"))));
    ASSERT_EQ(Event->Parameters.Num(), 1);
    EXPECT_TRUE(Event->Parameters[0].Key == FName(TEXT("commandStr")));
    EXPECT_TRUE(Event->Parameters[0].Value.Contains(FName(TEXT("NativeConst"))));
}

TEST(SdkActorOnDedicatedServer, DoesNothingBeyondTheEngine)
{
    // The -server argument makes the engine a dedicated server. There the actor builds no
    // components and opens no connection, and destroying it leaves the module inactive.
    FEngineOptions Options;
    Options.ExtraArgs = "-server";
    FTestEngine Engine(Options);
    Engine.World()->BeginPlay();
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    EXPECT_EQ(Actor->GetComponents().Num(), 0);
    EXPECT_EQ(QuorvelModule().GetClientConnection(), nullptr);
    Engine.Tick();
    Actor->Destroy();
    EXPECT_FALSE(QuorvelModule().IsActive());
}

TEST(SdkActorOnDedicatedServer, AWorldInDedicatedServerModeCountsToo)
{
    FTestEngine Engine;
    // A world set to dedicated-server mode on an ordinary engine makes the actor behave the same
    // way.
    Engine.World()->SetNetMode(NM_DedicatedServer);
    Engine.World()->BeginPlay();
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    EXPECT_EQ(Actor->GetComponents().Num(), 0);
    EXPECT_EQ(QuorvelModule().GetClientConnection(), nullptr);
}

TEST_F(SdkActor, AComponentDestroyedByGameCodeOnlySilencesItsOwnStep)
{
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    // Only the cameras spawner is destroyed and collected. The next tick drops both camera steps,
    // synchronize and render, while the viewfinder and video input steps still run.
    Find(Actor, TEXT("Cameras"))->DestroyComponent();
    CollectGarbage();
    FStatRecorder Stats;
    Actor->Tick(0.0f);
    EXPECT_EQ(Stats.Entered(), (std::vector<std::string>{"STAT_Quorvel_SynchronizeViewfinders",
                                                           "STAT_Quorvel_SynchronizeVideoInputs"}));
    // Deactivation and destruction still complete with the cameras spawner gone, and the
    // connection is released.
    Module.SetActive(false);
    Actor->Destroy();
    EXPECT_EQ(Module.GetClientConnection(), nullptr);
}

namespace
{
// A headset runtime by its name, as the engine reports it.
class FNamedXRSystem : public IXRTrackingSystem
{
public:
    // Only GetSystemName is overridden, so these systems differ from one another only by the name
    // passed in.
    explicit FNamedXRSystem(const TCHAR* InName) : Name(InName) {}
    FName GetSystemName() const override { return Name; }

private:
    FName Name;
};
} // namespace

TEST_F(SdkActor, ARoomComponentPlacesTheTrackingSpaceUnlessAHeadsetRuntimeDoes)
{
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    USceneComponent* Origin = Find(Actor, TEXT("Tracking Origin"));
    Module.SetActive(true);
    AActor* Room = Engine.World()->SpawnActor<AActor>();
    auto* Component = NewObject<UQuorvelRoomComponent>(Room);
    Room->SetRootComponent(Component);
    Component->RegisterComponent();
    // A yaw of 90, an offset and a uniform scale of 2, set before the tick so the first frame
    // already picks them up.
    const FTransform Placed(FRotator(0.0f, 90.0f, 0.0f), FVector(100.0f, 50.0f, 0.0f), FVector(2.0f));
    Component->SetWorldTransform(Placed);
    Actor->Tick(0.0f);
    EXPECT_TRUE(AQuorvelSdkActor::QuorvelToWorld.Equals(Placed, 1e-4f)) << "scale included";
    EXPECT_TRUE(Origin->GetComponentTransform().Equals(Placed, 1e-4f));
    // Moved at run time: the tracking space follows at the next frame.
    const FTransform Moved(FRotator(0.0f, 0.0f, 0.0f), FVector(-30.0f, 0.0f, 10.0f), FVector(1.0f));
    Component->SetWorldTransform(Moved);
    Actor->Tick(0.0f);
    EXPECT_TRUE(Origin->GetComponentTransform().Equals(Moved, 1e-4f));
    for (const TCHAR* Runtime : {TEXT("SteamVR"), TEXT("OculusHMD")})
    {
        // For these two runtime names the actor leaves QuorvelToWorld alone: it is reset to
        // identity first and is still identity after a tick with the room present.
        AQuorvelSdkActor::UpdateQuorvelToWorldTransform(FTransform::Identity);
        GEngine->XRSystem = MakeShared<FNamedXRSystem, ESPMode::ThreadSafe>(Runtime);
        Actor->Tick(0.0f);
        EXPECT_TRUE(AQuorvelSdkActor::QuorvelToWorld.Equals(FTransform::Identity)) << "left to the runtime";
    }
    // Any other runtime name lets the room component place the tracking space again, at its latest
    // transform.
    GEngine->XRSystem = MakeShared<FNamedXRSystem, ESPMode::ThreadSafe>(TEXT("SomeOtherRuntime"));
    Actor->Tick(0.0f);
    EXPECT_TRUE(AQuorvelSdkActor::QuorvelToWorld.Equals(Moved, 1e-4f)) << "a runtime the plugin does not know: the room places it";
    // GEngine is global, so the runtime is removed and the room destroyed before the next test
    // runs.
    GEngine->XRSystem.Reset();
    Room->Destroy();
    Module.SetActive(false);
}
