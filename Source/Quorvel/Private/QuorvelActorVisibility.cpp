/*
 * Hides the owning actor from the local player's ordinary view at begin-play when
 * showForRegularCameras is off. It also subscribes to each camera's frame start, so any camera
 * whose record fails the rules hides the owner for that frame. The render-type, backdrop and
 * perspective conditions are judged through one visitor and combined by the chosen any or all
 * mode. EndPlay removes the hidden entry and the subscription that BeginPlay added.
 */
#include "QuorvelActorVisibility.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Rendering/ExpCamera.h"

namespace
{
// Each condition in use, in the order render type, backdrop, perspective: whether it holds for
// the camera. Conditions not in use are left out.
template <typename TVisit>
void ForEachCondition(const UQuorvelActorVisibility& Rules, const quorvel::data::VirtualCamera& Record, const TVisit& Visit)
{
    switch (Rules.renderTypeCondition)
    {
    // Mixed holds when the camera uses a foreground; Virtual holds when it does not. Any other
    // value puts no condition in use.
    case ERenderTypeCondition::Mixed:
        Visit(Record.usesForeground);
        break;
    case ERenderTypeCondition::Virtual:
        Visit(!Record.usesForeground);
        break;
    default:
        break;
    }
    switch (Rules.backdropStyleCondition)
    {
    case EBackdropStyleCondition::Virtual:
        Visit(!Record.isBackgroundTranslucent);
        break;
    case EBackdropStyleCondition::Physical:
        Visit(Record.isBackgroundTranslucent);
        break;
    default:
        break;
    }
    switch (Rules.perspectiveCondition)
    {
    case EPerspectiveCondition::First:
        Visit(Record.isFirstPerson);
        break;
    case EPerspectiveCondition::Third:
        Visit(!Record.isFirstPerson);
        break;
    default:
        break;
    }
}

APlayerController* LocalPlayer(const UActorComponent& Component)
{
    UWorld* World = Component.GetWorld();
    // Null when the component has no world or there is no engine.
    return World && GEngine ? GEngine->GetFirstLocalPlayerController(World) : nullptr;
}
} // namespace

void UQuorvelActorVisibility::BeginPlay()
{
    Super::BeginPlay();
    if (!showForRegularCameras)
    {
        if (APlayerController* Player = LocalPlayer(*this))
        {
            Player->HiddenActors.Add(GetOwner());
            // The controller is remembered, so EndPlay removes the owner from the same one.
            HiddenFromPlayer = Player;
        }
    }
    // The handle is kept so that EndPlay can remove exactly this binding.
    FrameStartedHandle = AExpCamera::OnFrameStarted().AddUObject(this, &UQuorvelActorVisibility::HandleFrameStarted);
}

void UQuorvelActorVisibility::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    Super::EndPlay(EndPlayReason);
    // What begin-play added, whatever showForRegularCameras reads now.
    if (APlayerController* Player = HiddenFromPlayer.Get())
    {
        // RemoveSingle takes out one entry, so any other addition of the same owner stays.
        Player->HiddenActors.RemoveSingle(GetOwner());
    }
    HiddenFromPlayer.Reset();
    AExpCamera::OnFrameStarted().Remove(FrameStartedHandle);
}

void UQuorvelActorVisibility::HandleFrameStarted(AExpCamera* Camera, quorvel::data::VirtualCamera* Record)
{
    // Only hiding is done here; a camera that should show the owner is left alone.
    if (Camera && Record && !ShouldShowToCamera(Record))
    {
        Camera->SetActorHidden(GetOwner());
    }
}

bool UQuorvelActorVisibility::HasAnyFlag(const quorvel::data::VirtualCamera* Record) const
{
    bool bAny = false;
    // With no condition in use, this is false while HasAllFlags is true: the any mode then gives
    // !showForQuorvelCameras and the all mode gives showForQuorvelCameras.
    ForEachCondition(*this, *Record, [&bAny](bool bHolds) { bAny = bAny || bHolds; });
    return bAny;
}

bool UQuorvelActorVisibility::HasAllFlags(const quorvel::data::VirtualCamera* Record) const
{
    bool bAll = true;
    ForEachCondition(*this, *Record, [&bAll](bool bHolds) { bAll = bAll && bHolds; });
    return bAll;
}

bool UQuorvelActorVisibility::ShouldShowToCamera(const quorvel::data::VirtualCamera* Record) const
{
    switch (quorvelCameraMode)
    {
    case EQuorvelCameraMode::IfAnyConditionMet:
        // Example: show is true, the mode is any, and perspective is Third. A third-person camera
        // then shows the owner, and a first-person one hides it.
        return HasAnyFlag(Record) ? showForQuorvelCameras : !showForQuorvelCameras;
    case EQuorvelCameraMode::IfAllConditionsMet:
        return HasAllFlags(Record) ? showForQuorvelCameras : !showForQuorvelCameras;
    default:
        // Any other mode ignores the conditions.
        return showForQuorvelCameras;
    }
}
