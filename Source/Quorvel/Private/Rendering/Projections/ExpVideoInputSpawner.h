/*
 * Declares the component that owns, under itself, the spawned video input actors and exposes them
 * read-only.
 */
#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"

#include "ExpVideoInputSpawner.generated.h"

class AExpVideoInput;

// Keeps one video input actor per video input the service lists.
UCLASS(hidecategories = (Rendering, Tags, Activation, Cooking, Physics, LOD, Collision, Trigger, PhysicsVolume))
class QUORVEL_API UExpVideoInputSpawner : public USceneComponent
{
    GENERATED_BODY()

public:
    void SynchronizeSpawnedVideoInputs();
    void ClearSpawnedVideoInputs();

    const TArray<AExpVideoInput*>& GetSpawnedVideoInputs() const { return videoInputs; }

private:
    // A property, so the collector sees these references and may clear one whose actor was
    // destroyed.
    UPROPERTY()
    TArray<AExpVideoInput*> videoInputs;
};
