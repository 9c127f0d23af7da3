/*
 * Links a level to the module. Begin-play builds a tracking origin with camera, video input and
 * viewfinder spawners beneath it, binds to the module's activation and command events, and
 * registers with the module. While the module is active, each tick broadcasts before-frame so room
 * components can set QuorvelToWorld, then places the origin and sends textures and tracked
 * objects. It then synchronizes the spawners and renders the cameras. EndPlay tears this down in
 * reverse and unregisters.
 */
#include "QuorvelSdkActor.h"
#include "QuorvelStats.h"

#include "Engine/World.h"
#include "Misc/CoreMisc.h"
#include "Quorvel.h"
#include "Rendering/ExpCameraSpawner.h"
#include "Rendering/Projections/ExpVideoInputSpawner.h"
#include "Service/ServiceCommunicator.h"
#include "Viewfinders/ExpViewfinderSpawner.h"

// Static: one value for all instances and room components, kept between levels.
FTransform AQuorvelSdkActor::QuorvelToWorld = FTransform::Identity;

namespace
{
template <typename T>
T* CreateComponent(AActor* Owner, const TCHAR* Name, USceneComponent* Parent)
{
    T* Component = NewObject<T>(Owner);
    // The fixed name keeps the component identifiable among the actor's subobjects.
    Component->Rename(Name);
    Component->RegisterComponent();
    // Each child keeps its own relative transform and follows the parent, so moving the tracking
    // origin moves all three spawners.
    Component->AttachToComponent(Parent, FAttachmentTransformRules::KeepRelativeTransform);
    return Component;
}
} // namespace

AQuorvelSdkActor::AQuorvelSdkActor()
{
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bStartWithTickEnabled = true;
    // Runs in the late tick group, after the frame's ordinary updates, so cameras see this frame's
    // positions.
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;
}

void AQuorvelSdkActor::UpdateQuorvelToWorldTransform(FTransform Transform)
{
    QuorvelToWorld = Transform;
}

void AQuorvelSdkActor::BeginPlay()
{
    Super::BeginPlay();
    // On a dedicated server Module stays null, so Tick and EndPlay return early and nothing is
    // created.
    if (IsRunningDedicatedServer() || GetWorld()->IsNetMode(NM_DedicatedServer))
    {
        return;
    }
    Module = &FModuleManager::LoadModuleChecked<FQuorvel>(TEXT("Quorvel"));

    TrackingOrigin = CreateComponent<USceneComponent>(this, TEXT("Tracking Origin"), GetRootComponent());
    CameraGroup = CreateComponent<UExpCameraSpawner>(this, TEXT("Cameras"), TrackingOrigin);
    VideoInputs = CreateComponent<UExpVideoInputSpawner>(this, TEXT("VideoInputs"), TrackingOrigin);
    Viewfinders = CreateComponent<UExpViewfinderSpawner>(this, TEXT("Viewfinders"), TrackingOrigin);

    ActivationBinding = Module->OnActiveChanged().AddUObject(this, &AQuorvelSdkActor::HandleActiveChanged);
    CommandBinding = Module->OnCommandReceived().AddUObject(this, &AQuorvelSdkActor::HandleCommandReceived);

    // The first registered actor makes the module create the service connection.
    Module->RegisterSdkActor(this);
    // While inactive, nothing from an earlier session stays spawned.
    if (!Module->IsActive())
    {
        ClearSpawnedCamerasAndVideoInputs();
    }
}

void AQuorvelSdkActor::ClearSpawnedCamerasAndVideoInputs()
{
    if (VideoInputs)
    {
        VideoInputs->ClearSpawnedVideoInputs();
    }
    if (CameraGroup)
    {
        CameraGroup->ClearSpawnedCameras();
    }
}

void AQuorvelSdkActor::Tick(float DeltaSeconds)
{
    // Tallies are totalled on every tick, even while inactive.
    FQuorvelTallies::Get().SetTotals();
    if (!Module || !Module->IsActive())
    {
        return;
    }
    // A component that game code destroyed makes its step do nothing, as any missing object does.
    Module->OnBeforeFrame().Broadcast();
    // Set after the before-frame broadcast, so a room component's transform for this frame is
    // used.
    if (TrackingOrigin)
    {
        TrackingOrigin->SetWorldTransform(QuorvelToWorld);
    }
    FServiceCommunicator* Communicator = Module->GetClientConnection();
    if (Communicator)
    {
        Communicator->SendSharedTextures();
        // The counter measures until the end of this block, so it covers only the tracked-object
        // update.
        SCOPE_CYCLE_COUNTER(STAT_QuorvelTrackedObjects);
        Communicator->TrackedObjectMediator.UpdateClientIfChanged(Communicator);
    }
    if (Viewfinders)
    {
        Viewfinders->SynchronizeSpawnedViewfinders();
    }
    if (VideoInputs)
    {
        VideoInputs->SynchronizeSpawnedVideoInputs();
    }
    if (CameraGroup)
    {
        // Cameras are synchronized with the service before they render.
        CameraGroup->SynchronizeSpawnedCameras();
        CameraGroup->RenderCameras();
    }
}

void AQuorvelSdkActor::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    Super::EndPlay(EndPlayReason);
    if (!Module)
    {
        return;
    }
    // Unbinding comes first, so the broadcast from UnregisterSdkActor cannot call back into this
    // actor while it is being torn down.
    Module->OnCommandReceived().Remove(CommandBinding);
    Module->OnActiveChanged().Remove(ActivationBinding);

    if (CameraGroup)
    {
        CameraGroup->ClearSpawnedCameras();
        CameraGroup->DestroyComponent();
        CameraGroup = nullptr;
    }
    if (VideoInputs)
    {
        VideoInputs->ClearSpawnedVideoInputs();
        VideoInputs->DestroyComponent();
        VideoInputs = nullptr;
    }
    if (Viewfinders)
    {
        Viewfinders->ClearSpawnedViewfinders();
        Viewfinders->DestroyComponent();
        Viewfinders = nullptr;
    }
    if (TrackingOrigin)
    {
        TrackingOrigin->DestroyComponent();
        TrackingOrigin = nullptr;
    }

    // The last actor to leave deactivates the module and drops the connection.
    Module->UnregisterSdkActor(this);
}

void AQuorvelSdkActor::HandleActiveChanged()
{
    // Only deactivation clears; after activation, Tick does the spawning.
    if (Module && !Module->IsActive())
    {
        ClearSpawnedCamerasAndVideoInputs();
    }
}

void AQuorvelSdkActor::HandleCommandReceived(FString Command)
{
    // Forwards to the Blueprint event, whose native default does nothing.
    OnCommandReceived(Command);
}

void AQuorvelSdkActor::OnCommandReceived_Implementation(const FString& commandStr) {}
