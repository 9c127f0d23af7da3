#pragma once

#include "GameFramework/Actor.h"

#include "PlayerCameraManager.generated.h"

// Tells which actor the player's view is looking through.
UCLASS()
class ENGINE_API APlayerCameraManager : public AActor
{
    GENERATED_BODY()

public:
    AActor* GetViewTarget() const { return ViewTarget; }
    void SetViewTarget(AActor* NewViewTarget) { ViewTarget = NewViewTarget; }

    UPROPERTY()
    AActor* ViewTarget = nullptr;
};
