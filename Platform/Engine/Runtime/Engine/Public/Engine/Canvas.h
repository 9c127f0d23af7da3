#pragma once

#include "CoreMinimal.h"
#include "UObject/UnrealType.h"

#include "Canvas.generated.h"

class UMaterialInterface;
class UTextureRenderTarget2D;

// Draws into a render target: handed to a canvas render target's update event.
UCLASS()
class ENGINE_API UCanvas : public UObject
{
    GENERATED_BODY()

public:
    // Draws the material over the rectangle at ScreenPosition of ScreenSize pixels, with texture
    // coordinates from CoordinatePosition across CoordinateSize. Opaque materials replace what is
    // there, colour and alpha (their opacity); translucent ones blend over it; additive ones add.
    // Queued on the rendering thread in the order drawn. Rotation is not supported and ignored.
    void K2_DrawMaterial(UMaterialInterface* RenderMaterial, FVector2D ScreenPosition, FVector2D ScreenSize,
                         FVector2D CoordinatePosition, FVector2D CoordinateSize = FVector2D(1.0f, 1.0f), float Rotation = 0.0f,
                         FVector2D PivotPoint = FVector2D(0.5f, 0.5f));

    UTextureRenderTarget2D* Target = nullptr;
};
