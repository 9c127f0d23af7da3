#pragma once

#include "Engine/GameViewportClient.h"
#include "Engine/World.h"

#include "Engine.generated.h"

class APlayerController;

UCLASS()
class UEngine : public UObject
{
    GENERATED_BODY()

public:
    UPROPERTY()
    UGameViewportClient* GameViewport = nullptr;

    // The world's first player controller, or null.
    APlayerController* GetFirstLocalPlayerController(const UWorld* InWorld);
};

extern UEngine* GEngine;
