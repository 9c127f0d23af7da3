#pragma once

#include "RHIResources.h"

// The rendering hardware interface; here the Direct3D 11 one.
class FDynamicRHI
{
public:
    virtual ~FDynamicRHI() = default;
    virtual const TCHAR* GetName() = 0;
    // The ID3D11Device.
    virtual void* RHIGetNativeDevice() = 0;
    virtual FTexture2DRHIRef RHICreateTexture2D(uint32 SizeX, uint32 SizeY, EPixelFormat Format, uint32 NumMips,
                                               uint32 NumSamples, uint32 Flags, FRHIResourceCreateInfo& CreateInfo) = 0;
};

extern FDynamicRHI* GDynamicRHI;

// Null, with an error logged, when the texture cannot be made.
FTexture2DRHIRef RHICreateTexture2D(uint32 SizeX, uint32 SizeY, EPixelFormat Format, uint32 NumMips, uint32 NumSamples,
                                    uint32 Flags, FRHIResourceCreateInfo& CreateInfo);

// The engine starts and stops its RHI with the engine loop.
void RHIInit();
void RHIExit();
