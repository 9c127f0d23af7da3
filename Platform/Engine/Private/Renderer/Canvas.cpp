/*
 * Draws a material into a canvas's render target by queuing a rectangle job for the render thread.
 * Also readies a canvas render target before broadcasting its update event. FastUpdateResource
 * sets the canvas's Target to the render target, which is what K2_DrawMaterial draws into.
 */
#include "Engine/Canvas.h"
#include "Engine/CanvasRenderTarget2D.h"
#include "Materials/MaterialInterface.h"
#include "RenderingThread.h"
#include "EngineStandIn/RenderCommands.h"
#include "RendererInterface/SceneRenderer.h"

void UCanvas::K2_DrawMaterial(UMaterialInterface* RenderMaterial, FVector2D ScreenPosition, FVector2D ScreenSize,
                              FVector2D CoordinatePosition, FVector2D CoordinateSize, float, FVector2D)
{
    // Nothing is drawn without a material, a target or a target resource, and the last two unnamed
    // parameters are ignored.
    if (!RenderMaterial || !Target)
    {
        return;
    }
    FTextureRenderTargetResource* Resource = Target->GameThread_GetRenderTargetResource();
    if (!Resource)
    {
        return;
    }
    // Announced, so that a capture queued right before may draw it with its own rows.
    std::shared_ptr<Renderer::FRectangleJob> Job = Renderer::MakeRectangleJob(
        std::make_shared<FMaterialRenderProxy>(RenderMaterial->GetRenderProxy()), Resource, ScreenPosition.X, ScreenPosition.Y, ScreenSize.X,
        ScreenSize.Y, CoordinatePosition.X, CoordinatePosition.Y, CoordinateSize.X, CoordinateSize.Y);
    // The job holds a render proxy taken at this call, so later parameter changes leave this draw
    // as it is. The render command shares the job by copying the pointer.
    RenderCommandStandIn::EnqueueNumbered([Job](FRHICommandListImmediate&) { Renderer::RunRectangleJob(*Job); },
                                          [&Job](uint64_t Number) { Renderer::AnnounceRectangleJob(Job, Number); });
}

void UCanvasRenderTarget2D::FastUpdateResource()
{
    // The resource is updated before the broadcast so that draws made from the event find a target
    // resource.
    UpdateResourceImmediate(true);
    if (!Canvas)
    {
        Canvas = NewObject<UCanvas>(this);
    }
    Canvas->Target = this;
    OnCanvasRenderTargetUpdate.Broadcast(Canvas, SizeX, SizeY);
}
