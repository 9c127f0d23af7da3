#include "Engine/Canvas.h"
#include "Engine/CanvasRenderTarget2D.h"
#include "Materials/MaterialInterface.h"
#include "RenderingThread.h"
#include "RendererInterface/SceneRenderer.h"

void UCanvas::K2_DrawMaterial(UMaterialInterface* RenderMaterial, FVector2D ScreenPosition, FVector2D ScreenSize,
                              FVector2D CoordinatePosition, FVector2D CoordinateSize, float, FVector2D)
{
    if (!RenderMaterial || !Target)
    {
        return;
    }
    FTextureRenderTargetResource* Resource = Target->GameThread_GetRenderTargetResource();
    if (!Resource)
    {
        return;
    }
    auto Proxy = std::make_shared<FMaterialRenderProxy>(RenderMaterial->GetRenderProxy());
    ENQUEUE_RENDER_COMMAND(CanvasDrawMaterial)
    ([Proxy, Resource, ScreenPosition, ScreenSize, CoordinatePosition, CoordinateSize](FRHICommandListImmediate&) {
        Renderer::DrawMaterialRect(*Proxy, Resource, ScreenPosition.X, ScreenPosition.Y, ScreenSize.X, ScreenSize.Y, CoordinatePosition.X,
                                   CoordinatePosition.Y, CoordinateSize.X, CoordinateSize.Y);
    });
}

void UCanvasRenderTarget2D::FastUpdateResource()
{
    UpdateResourceImmediate(true);
    if (!Canvas)
    {
        Canvas = NewObject<UCanvas>(this);
    }
    Canvas->Target = this;
    OnCanvasRenderTargetUpdate.Broadcast(Canvas, SizeX, SizeY);
}
