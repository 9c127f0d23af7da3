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
    // Shadows are not drawn by the stand-in renderer; the flag is kept for what reads it.
    void SetCastShadow(bool bNewCastShadow) { CastShadow = bNewCastShadow; }

    UPROPERTY()
    bool CastShadow = true;
};
