#pragma once

#include "RenderResource.h"

class UTextureRenderTarget2D;
class UTexture2D;

class FTextureResource : public FRenderResource
{
public:
    FTextureRHIRef TextureRHI;
    virtual uint32 GetSizeX() const = 0;
    virtual uint32 GetSizeY() const = 0;
};

class FTextureRenderTargetResource : public FTextureResource
{
public:
    FTexture2DRHIRef RenderTargetTextureRHI;
};

// The resource of a 2D render target: an RHI texture of the target's size and format, shareable
// with other processes when the target asks for it.
class FTextureRenderTarget2DResource : public FTextureRenderTargetResource
{
public:
    FTextureRenderTarget2DResource(uint32 InSizeX, uint32 InSizeY, EPixelFormat InFormat, bool bInShared,
                                   const FLinearColor& InClearColor);
    void InitRHI() override;
    void ReleaseRHI() override;
    uint32 GetSizeX() const override { return TargetSizeX; }
    uint32 GetSizeY() const override { return TargetSizeY; }
    // Rendering thread: fills the texture with the clear colour.
    void ClearRenderTarget();

private:
    uint32 TargetSizeX;
    uint32 TargetSizeY;
    EPixelFormat Format;
    bool bShared;
    FLinearColor ClearColor;
};

class FTexture2DResource : public FTextureResource
{
public:
    FTexture2DResource(uint32 InSizeX, uint32 InSizeY, EPixelFormat InFormat) : SizeX(InSizeX), SizeY(InSizeY), Format(InFormat) {}
    void InitRHI() override;
    void ReleaseRHI() override;
    uint32 GetSizeX() const override { return SizeX; }
    uint32 GetSizeY() const override { return SizeY; }

private:
    uint32 SizeX;
    uint32 SizeY;
    EPixelFormat Format;
};
