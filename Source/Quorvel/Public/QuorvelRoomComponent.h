#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"

#include "QuorvelRoomComponent.generated.h"

// Says where the service's tracking space lies in the world when no headset runtime the plugin
// knows drives the view: every active frame, just before the SDK actor moves its tracking origin,
// the component's world transform becomes the service-to-world transform.
//
// With SteamVR or the Oculus runtime running, the headset's runtime already places the tracking
// space: the component then steps aside at begin-play and does nothing, wherever it stands. Put
// it where the room's floor centre is, facing the way the room's forward axis should face.
UCLASS(meta = (BlueprintSpawnableComponent, DisplayName = "Quorvel Room"), ClassGroup = (Quorvel),
       hidecategories = (Activation, Actor, Collision, Cooking, HLOD, Input, LOD, Physics, Rendering, Replication, Tags, AssetUserData,
                         Trigger, PhysicsVolume))
class QUORVEL_API UQuorvelRoomComponent : public USceneComponent
{
    GENERATED_BODY()

protected:
    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;

private:
    void HandleQuorvelAboutToRender();

    FDelegateHandle BeforeFrameHandle;
};
