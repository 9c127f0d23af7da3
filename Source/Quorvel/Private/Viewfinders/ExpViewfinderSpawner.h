#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"

#include "ExpViewfinderSpawner.generated.h"

class AExpViewfinder;

// Keeps one viewfinder actor per viewfinder of the service.
UCLASS()
class QUORVEL_API UExpViewfinderSpawner : public USceneComponent
{
    GENERATED_BODY()

public:
    void SynchronizeSpawnedViewfinders();
    void ClearSpawnedViewfinders();

    const TArray<AExpViewfinder*>& GetSpawnedViewfinders() const { return SpawnedViewfinders; }

private:
    TArray<AExpViewfinder*> SpawnedViewfinders;
};
