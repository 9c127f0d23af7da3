#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"
#include "GameFramework/Actor.h"

#include "CustomTrackedObjectComponent.generated.h"

// The form factor of a tracked object the game provides.
UENUM()
enum class EObjectType : uint8
{
    Unknown = 0,
    Hmd = 1,
    Controller = 2,
    Tracker = 3,
    BaseStation = 4,
    Virtual = 5,
};

// The part of the user a tracked object stands for, where the headset runtime does not say.
UENUM()
enum class EAssignedRole : uint8
{
    Unknown = 0,
    Head = 1,
    LeftHand = 2,
    RightHand = 3,
};

// Attached to any actor, reports the component's pose to the compositing service as a tracked
// object the experience provides. The component sends nothing itself: while in play it is listed in
// Active, and each active frame the plugin sends the whole list when something changed enough:
// a component began or ended play, an identifier, name, type, role or hide flag changed, a pose
// moved more than 0.1 cm or turned more than 0.01 rad (about 0.6 degrees) from the one last sent.
//
// ObjectIdentifier is how the service tells objects apart and finds one again on the next run:
// give each its own. An empty one is sent as it is, and the service cannot tell two such objects
// apart. Text is sent as UTF-8.
UCLASS(meta = (BlueprintSpawnableComponent), ClassGroup = (Quorvel),
       hidecategories = (Activation, Actor, Collision, Cooking, HLOD, Input, LOD, Physics, Rendering, Replication, Tags, AssetUserData,
                         Trigger, PhysicsVolume))
class QUORVEL_API UCustomTrackedObjectComponent : public USceneComponent
{
    GENERATED_BODY()

public:
    UPROPERTY(EditAnywhere, Category = "Quorvel Info",
              meta = (Tooltip = "This should be a unique identifier for the tracked object, which can be referenced on successive application runs"))
    FString ObjectIdentifier;
    UPROPERTY(EditAnywhere, Category = "Quorvel Info", meta = (Tooltip = "This should be a human-readable name for the tracked object"))
    FString ObjectName;
    UPROPERTY(EditAnywhere, AdvancedDisplay, Category = "Quorvel Info",
              meta = (Tooltip = "This describes the form factor of the tracked object, which may be used in determining if/how Quorvel uses it"))
    EObjectType ObjectType = EObjectType::Virtual;
    UPROPERTY(EditAnywhere, AdvancedDisplay, Category = "Quorvel Info",
              meta = (Tooltip = "Should only be set if the head or hands aren't already specified through OpenVR or Oculus"))
    EAssignedRole ObjectRole = EAssignedRole::Unknown;
    UPROPERTY(EditAnywhere, AdvancedDisplay, Category = "Quorvel Info",
              meta = (Tooltip = "Should be false unless you are creating tracked objects that will be programmatically accessed"))
    bool HideFromUser = false;
    UPROPERTY(EditInstanceOnly, AdvancedDisplay, Category = "Quorvel Info",
              meta = (Tooltip = "If this is set, poses reported to Quorvel will be relative to the origin's root component transform rather than being in world space"))
    AActor* Origin = nullptr;

    // The components in play, in the order they began play.
    static TArray<UCustomTrackedObjectComponent*> Active;

    // The pose to report, in engine units: in the world, or in Origin's frame when it is set.
    FVector GetSharedPosition() const;
    FQuat GetSharedRotation() const;

protected:
    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;
};
