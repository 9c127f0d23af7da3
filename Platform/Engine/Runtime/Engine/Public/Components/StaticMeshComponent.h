/*
 * A primitive component drawing one static mesh with one OverrideMaterial slot. GetMaterial and
 * SetMaterial override base versions that return null and do nothing.
 */
#pragma once

#include "Components/PrimitiveComponent.h"

#include "StaticMeshComponent.generated.h"

class UStaticMesh;

UCLASS()
class ENGINE_API UStaticMeshComponent : public UPrimitiveComponent
{
    GENERATED_BODY()

public:
    bool SetStaticMesh(UStaticMesh* NewMesh);
    UStaticMesh* GetStaticMesh() const { return StaticMesh; }
    UMaterialInterface* GetMaterial(int32 ElementIndex) const override;
    void SetMaterial(int32 ElementIndex, UMaterialInterface* Material) override;

    UPROPERTY()
    UStaticMesh* StaticMesh = nullptr;
    UPROPERTY()
    UMaterialInterface* OverrideMaterial = nullptr;
};
