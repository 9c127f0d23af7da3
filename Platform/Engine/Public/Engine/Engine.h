#pragma once

#include "Engine/GameViewportClient.h"
#include "Engine/World.h"
#include "IXRTrackingSystem.h"
#include "Templates/SharedPointer.h"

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

    // The head-mounted display runtime in use, if any.
    TSharedPtr<IXRTrackingSystem> XRSystem;
};

extern UEngine* GEngine;
