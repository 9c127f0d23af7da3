/*
 * Declares an abstract scene component whose material accessors default to no material and ignore
 * assignments.
 */
#pragma once

#include "Components/SceneComponent.h"

#include "PrimitiveComponent.generated.h"

class UMaterialInterface;

// A component that puts geometry into the scene.
UCLASS(Abstract)
class ENGINE_API UPrimitiveComponent : public USceneComponent
{
    GENERATED_BODY()

public:
    virtual UMaterialInterface* GetMaterial(int32 ElementIndex) const { return nullptr; }
    virtual void SetMaterial(int32 ElementIndex, UMaterialInterface* Material) {}
};
