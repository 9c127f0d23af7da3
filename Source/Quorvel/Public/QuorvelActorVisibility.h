#pragma once

#include "Components/ActorComponent.h"
#include "CoreMinimal.h"
#include "GameFramework/PlayerController.h"
#include "UObject/WeakObjectPtr.h"

#include "QuorvelActorVisibility.generated.h"

class AExpCamera;
namespace quorvel
{
namespace data
{
class VirtualCamera;
}
} // namespace quorvel

// Which of the service's cameras the rules below choose.
UENUM()
enum class EQuorvelCameraMode : uint8
{
    // Every camera: the conditions are not looked at.
    Always = 0,
    // The cameras for which at least one condition in use holds (none, if no condition is in use).
    IfAnyConditionMet = 1,
    // The cameras for which every condition in use holds (all, if no condition is in use).
    IfAllConditionsMet = 2,
};

// What the camera makes of the real person.
UENUM()
enum class ERenderTypeCondition : uint8
{
    NotUsed = 0,
    // A mixed-reality camera: the service lays the live video of the person between the game's
    // layers (the camera renders a foreground layer).
    Mixed = 1,
    // A purely virtual camera: no video of the person, only the game (no foreground layer).
    Virtual = 2,
};

// What the person is seen against in the camera's output.
UENUM()
enum class EBackdropStyleCondition : uint8
{
    NotUsed = 0,
    // The game's own scene behind them.
    Virtual = 1,
    // The real room behind them: the game's background is see-through in that camera.
    Physical = 2,
};

// Whose eyes the camera sees through.
UENUM()
enum class EPerspectiveCondition : uint8
{
    NotUsed = 0,
    // The player's own view, as the headset shows it.
    First = 1,
    // A camera looking at the player from outside.
    Third = 2,
};

// Decides whether its actor is drawn in the player's own view and in each of the service's
// cameras.
//
// - showForRegularCameras: whether the player's own view shows the actor. Applied once, when the
//   component begins play (for the component UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel
//   adds to an actor in play, at that call), and taken back when it ends play. Changing it later,
//   through the property or by calling SetActorVisibilityForQuorvel again on an actor that has
//   the component, does not change the player's view: a component registered again does not
//   begin play again.
// - showForQuorvelCameras: whether the cameras the mode and conditions choose show the actor. The
//   other cameras do the opposite: with showForQuorvelCameras false and mode IfAnyConditionMet
//   with renderTypeCondition Mixed, the actor is hidden from mixed-reality cameras and shown in
//   the virtual ones. With mode Always the conditions are not looked at.
// - The conditions are read at each camera frame, against that camera's record from the service,
//   so changes to them (or to the camera) take effect at its next frame.
//
// The demo's avatar is the usual case: shown in the player's view, hidden from mixed-reality
// cameras (where the video of the real person stands in for it).
UCLASS(meta = (BlueprintSpawnableComponent), ClassGroup = (Quorvel),
       hidecategories = (Actor, LOD, HLOD, Input, Cooking, Replication, Collision, Tags, Activation, AssetUserData))
class QUORVEL_API UQuorvelActorVisibility : public UActorComponent
{
    GENERATED_BODY()

public:
    UPROPERTY(EditAnywhere, Category = "Rendering")
    bool showForRegularCameras = true;
    UPROPERTY(EditAnywhere, Category = "Rendering")
    bool showForQuorvelCameras = true;
    UPROPERTY(EditAnywhere, Category = "Rendering")
    EQuorvelCameraMode quorvelCameraMode = EQuorvelCameraMode::Always;
    UPROPERTY(EditAnywhere, AdvancedDisplay, Category = "Rendering")
    ERenderTypeCondition renderTypeCondition = ERenderTypeCondition::NotUsed;
    UPROPERTY(EditAnywhere, AdvancedDisplay, Category = "Rendering")
    EBackdropStyleCondition backdropStyleCondition = EBackdropStyleCondition::NotUsed;
    UPROPERTY(EditAnywhere, AdvancedDisplay, Category = "Rendering")
    EPerspectiveCondition perspectiveCondition = EPerspectiveCondition::NotUsed;

    void HandleFrameStarted(AExpCamera* Camera, quorvel::data::VirtualCamera* Record);
    bool ShouldShowToCamera(const quorvel::data::VirtualCamera* Record) const;

protected:
    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;

    bool HasAnyFlag(const quorvel::data::VirtualCamera* Record) const;
    bool HasAllFlags(const quorvel::data::VirtualCamera* Record) const;

private:
    FDelegateHandle FrameStartedHandle;
    // The player whose view begin-play hid the owner from, so end-play takes back exactly that
    // hide and none that other code added.
    TWeakObjectPtr<APlayerController> HiddenFromPlayer;
};
