#pragma once

#include "HAL/Platform.h"

enum EPixelFormat : uint8
{
    PF_Unknown = 0,
    PF_A32B32G32R32F = 1,
    PF_B8G8R8A8 = 2,
    PF_G8 = 3,
    PF_G16 = 4,
    PF_FloatRGBA = 10,
    PF_R32_FLOAT = 13,
    PF_G16R16F = 15,
    PF_G32R32F = 17,
    PF_A2B10G10R10 = 18,
    PF_A16B16G16R16 = 19,
    PF_R16F = 21,
    PF_A8 = 27,
    PF_R8G8B8A8 = 37,
};

// The Direct3D 11 format behind a pixel format (what the engine's D3D11 RHI creates).
uint32 RHIGetPlatformFormat(EPixelFormat Format);
// Bytes of one pixel; 0 for formats without a fixed size.
uint32 GetPixelFormatBytes(EPixelFormat Format);
