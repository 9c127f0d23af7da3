#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"

#include "ExpCameraSpawner.generated.h"

class AExpCamera;

// Keeps one camera actor per virtual camera of the service, under the SDK actor's tracking origin.
UCLASS()
class QUORVEL_API UExpCameraSpawner : public USceneComponent
{
    GENERATED_BODY()

public:
    void SynchronizeSpawnedCameras();
    void RenderCameras();
    void ClearSpawnedCameras();

    const TArray<AExpCamera*>& GetSpawnedCameras() const { return SpawnedCameras; }

private:
    TArray<AExpCamera*> SpawnedCameras;
};
