/*
 * Static helpers that split actor spawning in two. BeginDeferredActorSpawnFromClass spawns with
 * construction held back, and FinishSpawningActor, given the returned actor and a transform,
 * completes it. Anything set on the actor in between is in place before construction runs.
 */
#pragma once

#include "Engine/World.h"
#include "Kismet/BlueprintFunctionLibrary.h"

#include "GameplayStatics.generated.h"

UCLASS()
class UGameplayStatics : public UBlueprintFunctionLibrary
{
    GENERATED_BODY()

public:
    // Spawns an actor whose construction waits for FinishSpawningActor.
    static AActor* BeginDeferredActorSpawnFromClass(const UObject* WorldContextObject, TSubclassOf<AActor> ActorClass,
                                                    const FTransform& SpawnTransform,
                                                    ESpawnActorCollisionHandlingMethod CollisionHandlingOverride =
                                                        ESpawnActorCollisionHandlingMethod::Undefined,
                                                    AActor* Owner = nullptr);
    static AActor* FinishSpawningActor(AActor* Actor, const FTransform& SpawnTransform);
};
