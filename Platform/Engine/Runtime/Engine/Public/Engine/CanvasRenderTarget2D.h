#pragma once

#include "Engine/TextureRenderTarget2D.h"

#include "CanvasRenderTarget2D.generated.h"

class UCanvas;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_ThreeParams(FOnCanvasRenderTargetUpdate, UCanvas*, Canvas, int32, Width, int32, Height);

// A render target whose content a callback draws through a canvas.
UCLASS()
class ENGINE_API UCanvasRenderTarget2D : public UTextureRenderTarget2D
{
    GENERATED_BODY()

public:
    // Clears the target to its clear colour, then raises the update event, now.
    void FastUpdateResource();
    // The same: this target is not kept between updates.
    void UpdateResource() { FastUpdateResource(); }

    FOnCanvasRenderTargetUpdate OnCanvasRenderTargetUpdate;

private:
    UPROPERTY()
    UCanvas* Canvas = nullptr;
};
