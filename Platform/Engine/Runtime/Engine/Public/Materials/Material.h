#pragma once

#include "Materials/MaterialInterface.h"

#include "Material.generated.h"

// A material asset: made from a registered description when first loaded by its path.
UCLASS()
class ENGINE_API UMaterial : public UMaterialInterface
{
    GENERATED_BODY()

public:
    UMaterial* GetMaterial() override { return this; }
    FMaterialRenderProxy GetRenderProxy() const override;
    EBlendMode GetBlendMode() const { return Description ? Description->BlendMode : BLEND_Opaque; }

    std::shared_ptr<const FMaterialDescription> Description;
};
