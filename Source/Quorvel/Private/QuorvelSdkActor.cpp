#include "QuorvelSdkActor.h"

#include "Engine/World.h"
#include "Quorvel.h"
#include "Rendering/ExpCameraSpawner.h"
#include "Rendering/Projections/ExpVideoInputSpawner.h"
#include "Service/ServiceCommunicator.h"
#include "Viewfinders/ExpViewfinderSpawner.h"

FTransform AQuorvelSdkActor::QuorvelToWorld = FTransform::Identity;

namespace
{
template <typename T>
T* CreateComponent(AActor* Owner, const TCHAR* Name, USceneComponent* Parent)
{
    T* Component = NewObject<T>(Owner);
    Component->Rename(Name);
    Component->RegisterComponent();
    Component->AttachTo(Parent);
    return Component;
}
} // namespace

AQuorvelSdkActor::AQuorvelSdkActor()
{
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bStartWithTickEnabled = true;
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;
}

void AQuorvelSdkActor::UpdateQuorvelToWorldTransform(FTransform Transform)
{
    QuorvelToWorld = Transform;
}

void AQuorvelSdkActor::BeginPlay()
{
    Super::BeginPlay();
    if (StaticDedicatedServerCheck() == 1 || GetWorld()->InternalGetNetMode() == NM_DedicatedServer)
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

    Module->RegisterSdkActor(this);
    if (!Module->IsActive())
    {
        VideoInputs->ClearSpawnedVideoInputs();
        CameraGroup->ClearSpawnedCameras();
    }
}

void AQuorvelSdkActor::Tick(float DeltaSeconds)
{
    if (!Module || !Module->IsActive())
    {
        return;
    }
    Module->OnBeforeFrame().Broadcast();
    TrackingOrigin->SetWorldTransform(QuorvelToWorld);
    FServiceCommunicator* Communicator = Module->GetClientConnection();
    if (Communicator)
    {
        Communicator->SendSharedTextures();
        Communicator->TrackedObjectMediator.UpdateClientIfChanged(Communicator);
    }
    Viewfinders->SynchronizeSpawnedViewfinders();
    VideoInputs->SynchronizeSpawnedVideoInputs();
    CameraGroup->SynchronizeSpawnedCameras();
    CameraGroup->RenderCameras();
}

void AQuorvelSdkActor::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    Super::EndPlay(EndPlayReason);
    if (!Module)
    {
        return;
    }
    Module->OnCommandReceived().Remove(CommandBinding);
    Module->OnActiveChanged().Remove(ActivationBinding);

    CameraGroup->ClearSpawnedCameras();
    CameraGroup->DestroyComponent();
    CameraGroup = nullptr;
    VideoInputs->ClearSpawnedVideoInputs();
    VideoInputs->DestroyComponent();
    VideoInputs = nullptr;
    Viewfinders->ClearSpawnedViewfinders();
    Viewfinders->DestroyComponent();
    Viewfinders = nullptr;
    TrackingOrigin->DestroyComponent();
    TrackingOrigin = nullptr;

    Module->UnregisterSdkActor(this);
}

void AQuorvelSdkActor::HandleActiveChanged()
{
    if (Module && !Module->IsActive())
    {
        VideoInputs->ClearSpawnedVideoInputs();
        CameraGroup->ClearSpawnedCameras();
    }
}

void AQuorvelSdkActor::HandleCommandReceived(FString Command)
{
    OnCommandReceived(Command);
}

void AQuorvelSdkActor::OnCommandReceived_Implementation(const FString& commandStr) {}
