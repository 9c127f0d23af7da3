#pragma once

#include "Engine/GameViewportClient.h"
#include "Engine/World.h"

#include "Engine.generated.h"

UCLASS()
class UEngine : public UObject
{
    GENERATED_BODY()

public:
    UPROPERTY()
    UGameViewportClient* GameViewport = nullptr;
};

extern UEngine* GEngine;
