#pragma once

#include "GameFramework/Actor.h"

#include "PlayerController.generated.h"

class APlayerCameraManager;

// The local player's controller; the engine makes one for the game world when play begins.
UCLASS()
class ENGINE_API APlayerController : public AActor
{
    GENERATED_BODY()

public:
    // Makes the camera manager the first time play begins.
    void BeginPlay() override;
    void SetViewTarget(AActor* NewViewTarget);
    AActor* GetViewTarget() const;

    UPROPERTY()
    APlayerCameraManager* PlayerCameraManager = nullptr;

    // Actors left out of the player's own view.
    UPROPERTY()
    TArray<AActor*> HiddenActors;
};
