#pragma once

#include "Engine/TextureRenderTarget.h"

#include "TextureRenderTarget2D.generated.h"

UENUM()
enum class ETextureRenderTargetFormat : uint8
{
    RTF_R8,
    RTF_RG8,
    RTF_RGBA8,
    RTF_R16f,
    RTF_RG16f,
    RTF_RGBA16f,
    RTF_R32f,
    RTF_RG32f,
    RTF_RGBA32f,
    RTF_RGB10A2,
};

UCLASS()
class UTextureRenderTarget2D : public UTextureRenderTarget
{
    GENERATED_BODY()

public:
    UPROPERTY(EditAnywhere, Category = "TextureRenderTarget2D")
    int32 SizeX = 1;
    UPROPERTY(EditAnywhere, Category = "TextureRenderTarget2D")
    int32 SizeY = 1;
    UPROPERTY(EditAnywhere, Category = "TextureRenderTarget2D")
    FLinearColor ClearColor = FLinearColor(0.0f, 1.0f, 0.0f, 1.0f);
    UPROPERTY(EditAnywhere, Category = "TextureRenderTarget2D")
    ETextureRenderTargetFormat RenderTargetFormat = ETextureRenderTargetFormat::RTF_RGBA16f;
    // The texture can be opened by other processes through its shared handle.
    UPROPERTY(EditAnywhere, Category = "TextureRenderTarget2D")
    bool bGPUSharedFlag = false;
    UPROPERTY()
    bool bForceLinearGamma = true;
    EPixelFormat OverrideFormat = PF_Unknown;

    // Size and an explicit pixel format; recreates the resource.
    void InitCustomFormat(uint32 InSizeX, uint32 InSizeY, EPixelFormat InOverrideFormat, bool bInForceLinearGamma);
    // Size with the format of RenderTargetFormat; recreates the resource.
    void InitAutoFormat(uint32 InSizeX, uint32 InSizeY);
    // Queues a clear of the current resource to ClearColor (when asked), creating it if missing.
    void UpdateResourceImmediate(bool bClearRenderTarget = true);
    FTextureRenderTargetResource* GameThread_GetRenderTargetResource();
    EPixelFormat GetFormat() const;

    FTextureResource* CreateResource() override;
    float GetSurfaceWidth() const override { return static_cast<float>(SizeX); }
    float GetSurfaceHeight() const override { return static_cast<float>(SizeY); }
};
