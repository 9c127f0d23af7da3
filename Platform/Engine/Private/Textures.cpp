/*
 * Turns a colour or a size into GPU textures and keeps their render-thread resources in step with
 * the game-side texture objects. UTexture::UpdateResource drops the old resource and builds a new
 * one from CreateResource, and ReleaseResource hands the old one to a render command that releases
 * and deletes it. For render targets, GetFormat picks the pixel format, and
 * FTextureRenderTarget2DResource creates one texture that serves both as the render target and as
 * the shader resource. A requested clear is encoded by EncodePixel into one pixel of the target's
 * format and passed on to be written lazily. Half floats are decoded through a 65536-entry table
 * filled during static initialisation.
 */
#include "D3D11StandIn/GpuQueue.h"
#include "EngineStandIn/RenderCommands.h"
#include "RendererInterface/SceneRenderer.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Math/Float16.h"

#include <d3d11.h>

#include <algorithm>
#include <cstring>
#include <vector>

// ---- Half floats ----

namespace
{
// Converts the 16-bit half layout (1 sign, 5 exponent, 10 mantissa bits) to a 32-bit float by
// rebiasing the exponent from 15 to 127 and shifting the mantissa up 13 bits; for example 0x3C00
// has exponent 15 and mantissa 0, giving (15 - 15 + 127) << 23 = 0x3F800000, which is 1.0.
float DecodeHalf(uint16 Encoded)
{
    // Moves the half's sign bit from bit 15 to bit 31 of the float.
    const uint32 Sign = (Encoded & 0x8000u) << 16;
    uint32 Exponent = (Encoded >> 10) & 0x1Fu;
    uint32 Mantissa = Encoded & 0x3FFu;
    uint32 Bits;
    if (Exponent == 0)
    {
        if (Mantissa == 0)
        {
            Bits = Sign;
        }
        else
        {
            // Subnormal halves have no implicit leading 1, so the mantissa is shifted until bit 10
            // is set and the exponent is lowered once per shift; the smallest one, mantissa 1,
            // shifts 10 times to exponent 103, which is 2^-24.
            Exponent = 127 - 15 + 1;
            while (!(Mantissa & 0x400u))
            {
                Mantissa <<= 1;
                --Exponent;
            }
            Bits = Sign | (Exponent << 23) | ((Mantissa & 0x3FFu) << 13);
        }
    }
    else if (Exponent == 31)
    {
        // Exponent 31 becomes the float's all-ones exponent, so infinity stays infinity and NaN
        // payloads keep their bits.
        Bits = Sign | 0x7F800000u | (Mantissa << 13);
    }
    else
    {
        Bits = Sign | ((Exponent - 15 + 127) << 23) | (Mantissa << 13);
    }
    float Out;
    // memcpy reinterprets the bit pattern without violating aliasing rules.
    std::memcpy(&Out, &Bits, sizeof Out);
    return Out;
}
} // namespace

// Every half has one float: a table of all of them, made at load.
const float* const FFloat16::DecodeTable = [] {
    // A function-local static, so the returned pointer stays valid for the rest of the process.
    static float Values[65536];
    for (uint32 Bits = 0; Bits < 65536; ++Bits)
    {
        Values[Bits] = DecodeHalf(static_cast<uint16>(Bits));
    }
    return Values;
}();

namespace
{
// One pixel of the colour in the texture's format.
std::vector<uint8> EncodePixel(const FLinearColor& Color, EPixelFormat Format)
{
    // The buffer starts zero-filled at the format's byte size, so a format not handled below
    // yields zero bytes rather than an empty vector; it is empty only when the format reports zero
    // bytes.
    std::vector<uint8> Pixel(GetPixelFormatBytes(Format), 0);
    // Clamps to 0..1, scales to 0..255 and rounds to nearest, so 0.5 becomes 128 and 1.2 becomes
    // 255.
    auto Byte = [](float V) { return static_cast<uint8>(FMath::Clamp(V, 0.0f, 1.0f) * 255.0f + 0.5f); };
    switch (Format)
    {
    case PF_FloatRGBA:
    {
        const FFloat16 Channels[4] = {FFloat16(Color.R), FFloat16(Color.G), FFloat16(Color.B), FFloat16(Color.A)};
        std::memcpy(Pixel.data(), Channels, sizeof Channels);
        break;
    }
    case PF_A32B32G32R32F:
    {
        const float Channels[4] = {Color.R, Color.G, Color.B, Color.A};
        std::memcpy(Pixel.data(), Channels, sizeof Channels);
        break;
    }
    case PF_B8G8R8A8:
        // The byte order follows the format name: blue first, alpha last.
        Pixel = {Byte(Color.B), Byte(Color.G), Byte(Color.R), Byte(Color.A)};
        break;
    case PF_R8G8B8A8:
        Pixel = {Byte(Color.R), Byte(Color.G), Byte(Color.B), Byte(Color.A)};
        break;
    case PF_R32_FLOAT:
        // A single-channel float target keeps only the red channel.
        std::memcpy(Pixel.data(), &Color.R, sizeof(float));
        break;
    default:
        break;
    }
    return Pixel;
}
} // namespace

// ---- Resources ----

FTextureRenderTarget2DResource::FTextureRenderTarget2DResource(uint32 InSizeX, uint32 InSizeY, EPixelFormat InFormat,
                                                               bool bInShared, const FLinearColor& InClearColor)
    : TargetSizeX(InSizeX), TargetSizeY(InSizeY), Format(InFormat), bShared(bInShared), ClearColor(InClearColor)
{
}

void FTextureRenderTarget2DResource::InitRHI()
{
    FRHIResourceCreateInfo CreateInfo;
    CreateInfo.ClearValue = ClearColor;
    // The texture must both be drawn into and be sampled; the shared flag is added only when the
    // resource was built with bShared.
    const uint32 Flags = TexCreate_RenderTargetable | TexCreate_ShaderResource | (bShared ? static_cast<uint32>(TexCreate_Shared) : 0u);
    RenderTargetTextureRHI = RHICreateTexture2D(TargetSizeX, TargetSizeY, Format, 1, 1, Flags, CreateInfo);
    // Both handles refer to the same texture, so shader reads see what was rendered.
    TextureRHI = RenderTargetTextureRHI;
}

void FTextureRenderTarget2DResource::ReleaseRHI()
{
    // Both references are released, since either one alone would keep the texture alive.
    TextureRHI.SafeRelease();
    RenderTargetTextureRHI.SafeRelease();
}

void FTextureRenderTarget2DResource::ClearRenderTarget()
{
    // Without a texture or an active RHI there is nothing to clear, so the call does nothing.
    if (!RenderTargetTextureRHI || !GDynamicRHI)
    {
        return;
    }
    const std::vector<uint8> Pixel = EncodePixel(ClearColor, Format);
    if (Pixel.empty())
    {
        return;
    }
    // Cleared as a GPU clears: the colour is written only where it is read before being drawn
    // over.
    D3D11StandIn::ClearLater(static_cast<ID3D11Texture2D*>(RenderTargetTextureRHI->GetNativeResource()), Pixel.data(),
                             static_cast<unsigned>(Pixel.size()));
}

void FTexture2DResource::InitRHI()
{
    FRHIResourceCreateInfo CreateInfo;
    TextureRHI = RHICreateTexture2D(SizeX, SizeY, Format, 1, 1, TexCreate_ShaderResource, CreateInfo);
}

void FTexture2DResource::ReleaseRHI()
{
    TextureRHI.SafeRelease();
}

// ---- Textures ----

void UTexture::UpdateResource()
{
    // The old resource is released first, so its deletion command is queued ahead of the new
    // resource's initialisation.
    ReleaseResource();
    Resource = CreateResource();
    // CreateResource returns null for a non-positive size; Resource then stays null and nothing is
    // initialised.
    if (Resource)
    {
        BeginInitResource(Resource);
    }
}

void UTexture::ReleaseResource()
{
    if (!Resource)
    {
        return;
    }
    // The game side drops its pointer at once; the render command takes ownership of the old
    // resource and deletes it after releasing its GPU objects.
    FTextureResource* Old = Resource;
    Resource = nullptr;
    ENQUEUE_RENDER_COMMAND(DeleteTextureResource)([Old](FRHICommandListImmediate&) {
        Old->ReleaseResource();
        delete Old;
    });
}

void UTexture::BeginDestroy()
{
    // The base class runs first, then the render resource is queued for deletion.
    UObject::BeginDestroy();
    ReleaseResource();
}

EPixelFormat UTextureRenderTarget2D::GetFormat() const
{
    // A format set through InitCustomFormat overrides the render-target enum.
    if (OverrideFormat != PF_Unknown)
    {
        return OverrideFormat;
    }
    switch (RenderTargetFormat)
    {
    case ETextureRenderTargetFormat::RTF_R8:
        return PF_G8;
    case ETextureRenderTargetFormat::RTF_RGBA8:
        return PF_B8G8R8A8;
    case ETextureRenderTargetFormat::RTF_R16f:
        return PF_R16F;
    case ETextureRenderTargetFormat::RTF_RG16f:
        return PF_G16R16F;
    case ETextureRenderTargetFormat::RTF_R32f:
        return PF_R32_FLOAT;
    case ETextureRenderTargetFormat::RTF_RG32f:
        return PF_G32R32F;
    case ETextureRenderTargetFormat::RTF_RGBA32f:
        return PF_A32B32G32R32F;
    case ETextureRenderTargetFormat::RTF_RGB10A2:
        return PF_A2B10G10R10;
    default:
        // Any enum value not listed here falls back to half-float RGBA.
        return PF_FloatRGBA;
    }
}

void UTextureRenderTarget2D::InitCustomFormat(uint32 InSizeX, uint32 InSizeY, EPixelFormat InOverrideFormat,
                                              bool bInForceLinearGamma)
{
    // Sizes are stored as signed ints, so values above INT32_MAX wrap negative and CreateResource
    // then refuses them.
    SizeX = static_cast<int32>(InSizeX);
    SizeY = static_cast<int32>(InSizeY);
    OverrideFormat = InOverrideFormat;
    bForceLinearGamma = bInForceLinearGamma;
    UpdateResource();
}

void UTextureRenderTarget2D::InitAutoFormat(uint32 InSizeX, uint32 InSizeY)
{
    SizeX = static_cast<int32>(InSizeX);
    SizeY = static_cast<int32>(InSizeY);
    // Clearing the override makes GetFormat map RenderTargetFormat again.
    OverrideFormat = PF_Unknown;
    UpdateResource();
}

void UTextureRenderTarget2D::UpdateResourceImmediate(bool bClearRenderTarget)
{
    if (!Resource)
    {
        UpdateResource();
    }
    // The cast relies on CreateResource for this class always producing an
    // FTextureRenderTarget2DResource; if no resource could be made, the pointer is null and no
    // clear is queued.
    auto* TargetResource = static_cast<FTextureRenderTarget2DResource*>(Resource);
    if (TargetResource && bClearRenderTarget)
    {
        // Announced, so that a capture queued right before that draws into the cleared target may
        // clear it first (see Renderer::FRectangleJob).
        std::shared_ptr<Renderer::FRectangleJob> Job =
            Renderer::MakeClearJob(TargetResource, [TargetResource] { TargetResource->ClearRenderTarget(); });
        RenderCommandStandIn::EnqueueNumbered([Job](FRHICommandListImmediate&) { Renderer::RunRectangleJob(*Job); },
                                              [&Job](uint64_t Number) { Renderer::AnnounceRectangleJob(Job, Number); });
    }
}

FTextureRenderTargetResource* UTextureRenderTarget2D::GameThread_GetRenderTargetResource()
{
    // Returns null while no resource exists.
    return static_cast<FTextureRenderTargetResource*>(Resource);
}

FTextureResource* UTextureRenderTarget2D::CreateResource()
{
    if (SizeX <= 0 || SizeY <= 0)
    {
        return nullptr;
    }
    return new FTextureRenderTarget2DResource(static_cast<uint32>(SizeX), static_cast<uint32>(SizeY), GetFormat(),
                                              bGPUSharedFlag, ClearColor);
}

UTexture2D* UTexture2D::CreateTransient(int32 InSizeX, int32 InSizeY, EPixelFormat InFormat)
{
    // Rejects non-positive sizes and formats that report zero bytes per pixel; the texture comes
    // back without a GPU resource until UpdateResource is called.
    if (InSizeX <= 0 || InSizeY <= 0 || GetPixelFormatBytes(InFormat) == 0)
    {
        return nullptr;
    }
    UTexture2D* Texture = NewObject<UTexture2D>(GetTransientPackage(), UTexture2D::StaticClass(), NAME_None, RF_Transient);
    Texture->SizeX = InSizeX;
    Texture->SizeY = InSizeY;
    Texture->Format = InFormat;
    return Texture;
}

FTextureResource* UTexture2D::CreateResource()
{
    // Same guard as the render target: an empty texture gets no resource.
    if (SizeX <= 0 || SizeY <= 0)
    {
        return nullptr;
    }
    return new FTexture2DResource(static_cast<uint32>(SizeX), static_cast<uint32>(SizeY), Format);
}
