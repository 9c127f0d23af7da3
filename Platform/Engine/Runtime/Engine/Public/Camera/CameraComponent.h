/*
 * A scene component holding a camera's field of view, default 90, and post-process settings
 * blended in at PostProcessBlendWeight, default full weight.
 */
#pragma once

#include "Components/SceneComponent.h"
#include "Engine/Scene.h"

#include "CameraComponent.generated.h"

UCLASS()
class ENGINE_API UCameraComponent : public USceneComponent
{
    GENERATED_BODY()

public:
    UPROPERTY(EditAnywhere, Category = "CameraSettings")
    float FieldOfView = 90.0f;
    UPROPERTY(EditAnywhere, Category = "PostProcess")
    float PostProcessBlendWeight = 1.0f;
    FPostProcessSettings PostProcessSettings;
};
