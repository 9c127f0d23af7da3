/*
 * Binds to the module's before-frame event at begin-play and unbinds at end-play. On each
 * broadcast it writes this component's world transform into the static transform that the SDK
 * actor then applies to its tracking origin. It skips that write under the SteamVR and OculusHMD
 * runtimes.
 */
#include "QuorvelRoomComponent.h"

#include "Engine/Engine.h"
#include "IQuorvel.h"
#include "IXRTrackingSystem.h"
#include "Modules/ModuleManager.h"
#include "QuorvelSdkActor.h"

void UQuorvelRoomComponent::BeginPlay()
{
    Super::BeginPlay();
    IQuorvel& Module = FModuleManager::LoadModuleChecked<IQuorvel>(TEXT("Quorvel"));
    // The handle is kept so that EndPlay removes only this component's binding.
    BeforeFrameHandle = Module.OnBeforeFrame().AddUObject(this, &UQuorvelRoomComponent::HandleQuorvelAboutToRender);
}

void UQuorvelRoomComponent::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    IQuorvel& Module = FModuleManager::LoadModuleChecked<IQuorvel>(TEXT("Quorvel"));
    Module.OnBeforeFrame().Remove(BeforeFrameHandle);
    Super::EndPlay(EndPlayReason);
}

void UQuorvelRoomComponent::HandleQuorvelAboutToRender()
{
    // A headset runtime places the tracking space itself.
    if (GEngine && GEngine->XRSystem)
    {
        const FName System = GEngine->XRSystem->GetSystemName();
        // Under any other XR system, or with none, the component still sets the transform.
        if (System == FName(TEXT("SteamVR")) || System == FName(TEXT("OculusHMD")))
        {
            return;
        }
    }
    // The value is shared by every instance, so with several room components the last one to run
    // decides.
    AQuorvelSdkActor::QuorvelToWorld = GetComponentTransform();
}
