/*
 * Abstract UTexture base whose only addition is a gamma value.
 */
#pragma once

#include "Engine/Texture.h"

#include "TextureRenderTarget.generated.h"

UCLASS(Abstract)
class UTextureRenderTarget : public UTexture
{
    GENERATED_BODY()

public:
    UPROPERTY()
    float TargetGamma = 0.0f;
};
