/*
 * Blueprint entry points that send an experience event through a loaded and active module, and
 * that create or reconfigure an actor's visibility rules component.
 */
#include "QuorvelBPFunctionLibrary.h"

#include "GameFramework/Actor.h"
#include "IQuorvel.h"
#include "Modules/ModuleManager.h"
#include "Quorvel.h"

void UQuorvelBPFunctionLibrary::SendExperienceEvent(FString eventStr)
{
    // Returning early here keeps a Blueprint call from loading the module; LoadModuleChecked below
    // then only fetches the loaded one.
    if (!FModuleManager::Get().IsModuleLoaded(FName(TEXT("Quorvel"))))
    {
        return;
    }
    IQuorvel& Module = FModuleManager::LoadModuleChecked<IQuorvel>(TEXT("Quorvel"));
    if (!Module.IsActive())
    {
        return;
    }
    // Whether the event was sent is not reported to the caller.
    Module.SendExperienceEvent(eventStr);
}

void UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(AActor* actor, bool showForRegularCameras, bool showForQuorvelCameras,
                                                             EQuorvelCameraMode quorvelCameraMode, ERenderTypeCondition renderTypeCondition,
                                                             EPerspectiveCondition perspectiveCondition)
{
    if (!actor)
    {
        UE_LOG(LogQuorvelSDK, Log, TEXT("Error: Called SetActorVisibilityForQuorvel without specifying the actor!"));
        return;
    }
    UQuorvelActorVisibility* Rules = actor->FindComponentByClass<UQuorvelActorVisibility>();
    // An existing component is unregistered, changed and registered again; an actor without one
    // gets a new component.
    if (Rules)
    {
        Rules->UnregisterComponent();
    }
    else
    {
        Rules = NewObject<UQuorvelActorVisibility>(actor);
    }
    Rules->showForRegularCameras = showForRegularCameras;
    Rules->showForQuorvelCameras = showForQuorvelCameras;
    Rules->quorvelCameraMode = quorvelCameraMode;
    Rules->renderTypeCondition = renderTypeCondition;
    // backdropStyleCondition is not a parameter, so it keeps its present value, which for a new
    // component is its default.
    Rules->perspectiveCondition = perspectiveCondition;
    Rules->RegisterComponent();
}
