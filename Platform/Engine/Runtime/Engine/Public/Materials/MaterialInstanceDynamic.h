/*
 * A material that stores texture, vector and scalar values by name in three maps, over a parent
 * material it defers to. The Set and Get calls write and read those maps, and GetRenderProxy is
 * how the values reach the renderer.
 */
#pragma once

#include "Materials/Material.h"

#include "MaterialInstanceDynamic.generated.h"

class UTexture;

// A material with parameter values of its own, set at run time.
UCLASS()
class ENGINE_API UMaterialInstanceDynamic : public UMaterialInterface
{
    GENERATED_BODY()

public:
    static UMaterialInstanceDynamic* Create(UMaterialInterface* ParentMaterial, UObject* InOuter, FName Name = NAME_None);

    void SetTextureParameterValue(FName ParameterName, UTexture* Value);
    void SetVectorParameterValue(FName ParameterName, const FLinearColor& Value);
    void SetScalarParameterValue(FName ParameterName, float Value);
    UTexture* GetTextureParameterValue(FName ParameterName) const;
    FLinearColor GetVectorParameterValue(FName ParameterName) const;
    float GetScalarParameterValue(FName ParameterName) const;

    // Follows Parent, which may itself be an instance, down to a UMaterial, and gives null when
    // any link has no parent.
    UMaterial* GetMaterial() override { return Parent ? Parent->GetMaterial() : nullptr; }
    FMaterialRenderProxy GetRenderProxy() const override;

    UPROPERTY()
    UMaterialInterface* Parent = nullptr;

private:
    // The collector is told of the textures.
    friend struct FEngineReferences;
    TMap<FName, UTexture*> TextureValues;
    TMap<FName, FLinearColor> VectorValues;
    TMap<FName, float> ScalarValues;
};
