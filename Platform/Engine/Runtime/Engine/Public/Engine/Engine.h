#pragma once

#include "Engine/World.h"
#include "Templates/SharedPointer.h"

#include "Engine.generated.h"

class APlayerController;
class IXRTrackingSystem;
class UGameViewportClient;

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
    TSharedPtr<IXRTrackingSystem, ESPMode::ThreadSafe> XRSystem;
};

extern UEngine* GEngine;
