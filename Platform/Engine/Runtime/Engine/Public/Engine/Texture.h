#pragma once

#include "TextureResource.h"
#include "UObject/UnrealType.h"

#include "Texture.generated.h"

UCLASS(Abstract)
class UTexture : public UObject
{
    GENERATED_BODY()

public:
    // Owned; made on the game thread, initialised and released on the rendering thread.
    FTextureResource* Resource = nullptr;
    // Whether the texels are sRGB-encoded colour. The stand-in renderer samples every format as it
    // is stored; for the float formats that is what a GPU does too, whatever this says.
    uint8 SRGB = 1;

    virtual FTextureResource* CreateResource() { return nullptr; }
    // Releases the old resource and queues the creation of a new one.
    void UpdateResource();
    void ReleaseResource();
    void BeginDestroy() override;
    virtual float GetSurfaceWidth() const { return 0.0f; }
    virtual float GetSurfaceHeight() const { return 0.0f; }
};
