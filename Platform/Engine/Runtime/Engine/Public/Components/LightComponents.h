// The lights and atmosphere the stand-in renderer knows: a directional light, an ambient sky
// term, exponential height fog and atmospheric fog (the sky colour behind everything).
#pragma once

#include "Components/SceneComponent.h"

#include "LightComponents.generated.h"

// Light from one direction: the component's forward vector.
UCLASS()
class ENGINE_API UDirectionalLightComponent : public USceneComponent
{
    GENERATED_BODY()

public:
    UPROPERTY(EditAnywhere, Category = "Light")
    float Intensity = 3.0f;
    UPROPERTY(EditAnywhere, Category = "Light")
    FLinearColor LightColor = FLinearColor(1.0f, 1.0f, 1.0f, 1.0f);
};

// Light from every direction, added to every lit surface.
UCLASS()
class ENGINE_API USkyLightComponent : public USceneComponent
{
    GENERATED_BODY()

public:
    UPROPERTY(EditAnywhere, Category = "Light")
    float Intensity = 1.0f;
    UPROPERTY(EditAnywhere, Category = "Light")
    FLinearColor LightColor = FLinearColor(0.2f, 0.2f, 0.25f, 1.0f);
};

// Fog that thickens with distance and thins with height above the component.
UCLASS()
class ENGINE_API UExponentialHeightFogComponent : public USceneComponent
{
    GENERATED_BODY()

public:
    // Per centimetre at the component's height.
    UPROPERTY(EditAnywhere, Category = "Fog")
    float FogDensity = 0.0002f;
    // Per centimetre of height.
    UPROPERTY(EditAnywhere, Category = "Fog")
    float FogHeightFalloff = 0.002f;
    UPROPERTY(EditAnywhere, Category = "Fog")
    FLinearColor FogInscatteringColor = FLinearColor(0.45f, 0.5f, 0.6f, 1.0f);
};

// The colour of the sky, seen where no geometry is.
UCLASS()
class ENGINE_API UAtmosphericFogComponent : public USceneComponent
{
    GENERATED_BODY()

public:
    UPROPERTY(EditAnywhere, Category = "Atmosphere")
    FLinearColor SkyColor = FLinearColor(0.3f, 0.45f, 0.7f, 1.0f);
};
