#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"

#include "ExpVideoInputSpawner.generated.h"

class AExpVideoInput;

// Keeps one video input actor per video input of the service.
UCLASS()
class QUORVEL_API UExpVideoInputSpawner : public USceneComponent
{
    GENERATED_BODY()

public:
    void SynchronizeSpawnedVideoInputs();
    void ClearSpawnedVideoInputs();

    const TArray<AExpVideoInput*>& GetSpawnedVideoInputs() const { return SpawnedVideoInputs; }

private:
    TArray<AExpVideoInput*> SpawnedVideoInputs;
};
