#pragma once

#include "Engine/Texture.h"

#include "Texture2D.generated.h"

UCLASS()
class UTexture2D : public UTexture
{
    GENERATED_BODY()

public:
    // A texture made at run time; its resource still has to be created with UpdateResource.
    static UTexture2D* CreateTransient(int32 InSizeX, int32 InSizeY, EPixelFormat InFormat = PF_B8G8R8A8);

    int32 GetSizeX() const { return SizeX; }
    int32 GetSizeY() const { return SizeY; }
    EPixelFormat GetPixelFormat() const { return Format; }
    FTextureResource* CreateResource() override;
    float GetSurfaceWidth() const override { return static_cast<float>(SizeX); }
    float GetSurfaceHeight() const override { return static_cast<float>(SizeY); }

private:
    int32 SizeX = 0;
    int32 SizeY = 0;
    EPixelFormat Format = PF_Unknown;
};
