#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"
#include "Rendering/ExpCamera.h"

#include "ExpCameraSpawner.generated.h"

// Keeps one camera actor per virtual camera of the service, under the SDK actor's tracking origin,
// and lets each capture once a frame.
UCLASS(hidecategories = (Rendering, Tags, Activation, Cooking, Physics, LOD, Collision, Trigger, PhysicsVolume))
class QUORVEL_API UExpCameraSpawner : public USceneComponent
{
    GENERATED_BODY()

public:
    // Destroys the actors whose record has gone, then spawns actors for records that have none.
    void SynchronizeSpawnedCameras();
    void RenderCameras();
    void ClearSpawnedCameras();

    const TArray<AExpCamera*>& GetSpawnedCameras() const { return cameras; }

private:
    UPROPERTY()
    TArray<AExpCamera*> cameras;
};
