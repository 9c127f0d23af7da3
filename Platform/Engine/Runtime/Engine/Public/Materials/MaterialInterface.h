#pragma once

#include "CoreMinimal.h"
#include "Materials/MaterialShading.h"
#include "UObject/UnrealType.h"

#include <memory>

#include "MaterialInterface.generated.h"

class UMaterial;
class UTexture;

// What the renderer needs of a material to draw with it: the program and the parameter values
// of this moment, textures as their resources. Made on the game thread, used on the rendering
// thread; holds no object.
struct ENGINE_API FMaterialRenderProxy
{
    std::shared_ptr<const FMaterialDescription> Description;
    // The textures' resources, read on the rendering thread; null where unset, where the
    // default colours stand in for them.
    TArray<class FTextureResource*> TextureResources;
    TArray<FLinearColor> TextureDefaults;
    TArray<FLinearColor> Vectors;
    TArray<float> Scalars;
};

UCLASS(Abstract)
class ENGINE_API UMaterialInterface : public UObject
{
    GENERATED_BODY()

public:
    virtual UMaterial* GetMaterial() { return nullptr; }
    // Game thread: the values to draw with now.
    virtual FMaterialRenderProxy GetRenderProxy() const { return FMaterialRenderProxy(); }
};
