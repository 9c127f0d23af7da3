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
    Always = 0,
    IfAnyConditionMet = 1,
    IfAllConditionsMet = 2,
};

UENUM()
enum class ERenderTypeCondition : uint8
{
    NotUsed = 0,
    Mixed = 1,
    Virtual = 2,
};

UENUM()
enum class EBackdropStyleCondition : uint8
{
    NotUsed = 0,
    Virtual = 1,
    Physical = 2,
};

UENUM()
enum class EPerspectiveCondition : uint8
{
    NotUsed = 0,
    First = 1,
    Third = 2,
};

// Decides whether its actor is drawn in the player's own view and in each of the service's
// cameras: showForQuorvelCameras applies to the cameras the mode and conditions choose, the
// opposite to all others. The cameras are decided anew at each of their frames; the player's view
// at begin-play.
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
