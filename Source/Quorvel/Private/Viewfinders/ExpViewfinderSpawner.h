#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"

#include "ExpViewfinderSpawner.generated.h"

class AExpViewfinder;

// Keeps one viewfinder actor per viewfinder the service lists. Its actors stay in the world while
// the plugin is inactive; they go only at the SDK actor's end-play.
UCLASS(hidecategories = (Rendering, Tags, Activation, Cooking, Physics, LOD, Collision, Trigger, PhysicsVolume),
       meta = (ToolTip = "Coordinator class for scene cameras and controls"))
class QUORVEL_API UExpViewfinderSpawner : public USceneComponent
{
    GENERATED_BODY()

public:
    void SynchronizeSpawnedViewfinders();
    void ClearSpawnedViewfinders();

    const TArray<AExpViewfinder*>& GetSpawnedViewfinders() const { return viewfinders; }

private:
    UPROPERTY()
    TArray<AExpViewfinder*> viewfinders;
};
