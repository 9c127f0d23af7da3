/*
 * Runs the rendering interface on Direct3D 11. RHIInit creates one global FD3D11DynamicRHI holding
 * a hardware device, RHIExit deletes it, and the free RHICreateTexture2D forwards to it, returning
 * an empty reference when none exists. Pixel formats map to DXGI formats, and each created texture
 * is wrapped in FD3D11Texture2D, which releases its D3D11 texture when destroyed.
 */
#include "DynamicRHI.h"
#include "RHICommandList.h"

#include <d3d11.h>

#include "D3D11StandIn/GpuQueue.h"

DEFINE_LOG_CATEGORY_STATIC(LogD3D11RHI, Log, All)

FDynamicRHI* GDynamicRHI = nullptr;

uint32 RHIGetPlatformFormat(EPixelFormat Format)
{
    // Formats not listed map to DXGI_FORMAT_UNKNOWN, which GetPixelFormatBytes passes on as is.
    switch (Format)
    {
    case PF_A32B32G32R32F:
        return DXGI_FORMAT_R32G32B32A32_FLOAT;
    case PF_B8G8R8A8:
        return DXGI_FORMAT_B8G8R8A8_UNORM;
    case PF_G8:
        return DXGI_FORMAT_R8_UNORM;
    case PF_G16:
        return DXGI_FORMAT_R16_UNORM;
    case PF_FloatRGBA:
        return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case PF_R32_FLOAT:
        return DXGI_FORMAT_R32_FLOAT;
    case PF_G16R16F:
        return DXGI_FORMAT_R16G16_FLOAT;
    case PF_G32R32F:
        return DXGI_FORMAT_R32G32_FLOAT;
    case PF_A2B10G10R10:
        return DXGI_FORMAT_R10G10B10A2_UNORM;
    case PF_A16B16G16R16:
        return DXGI_FORMAT_R16G16B16A16_UNORM;
    case PF_R16F:
        return DXGI_FORMAT_R16_FLOAT;
    case PF_A8:
        return DXGI_FORMAT_A8_UNORM;
    case PF_R8G8B8A8:
        return DXGI_FORMAT_R8G8B8A8_UNORM;
    default:
        return DXGI_FORMAT_UNKNOWN;
    }
}

uint32 GetPixelFormatBytes(EPixelFormat Format)
{
    return D3D11StandIn::BytesPerPixel(static_cast<int>(RHIGetPlatformFormat(Format)));
}

namespace
{
class FD3D11Texture2D final : public FRHITexture2D
{
public:
    FD3D11Texture2D(ID3D11Texture2D* InTexture, uint32 SizeX, uint32 SizeY, EPixelFormat Format, uint32 Flags)
        : FRHITexture2D(SizeX, SizeY, 1, Format, Flags), Texture(InTexture)
    {
    }
    // The wrapper owns the one reference CreateTexture2D handed out.
    ~FD3D11Texture2D() override { Texture->Release(); }
    void* GetNativeResource() const override { return Texture; }

private:
    ID3D11Texture2D* Texture;
};

class FD3D11DynamicRHI final : public FDynamicRHI
{
public:
    FD3D11DynamicRHI()
    {
        // If no device is produced, Device stays null and texture creation below reports E_FAIL.
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, nullptr);
    }
    ~FD3D11DynamicRHI() override
    {
        if (Device)
        {
            Device->Release();
        }
    }
    const TCHAR* GetName() override { return TEXT("D3D11"); }
    void* RHIGetNativeDevice() override { return Device; }

    FTexture2DRHIRef RHICreateTexture2D(uint32 SizeX, uint32 SizeY, EPixelFormat Format, uint32 NumMips, uint32,
                                       uint32 Flags, FRHIResourceCreateInfo&) override
    {
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = SizeX;
        Desc.Height = SizeY;
        Desc.MipLevels = NumMips;
        Desc.ArraySize = 1;
        Desc.Format = static_cast<DXGI_FORMAT>(RHIGetPlatformFormat(Format));
        // Sample count is always 1; the samples argument is not used.
        Desc.SampleDesc.Count = 1;
        // Read-back textures are staging resources with CPU read access and no bind flags, since
        // Direct3D 11 allows no binding on staging resources; all others are default-usage shader
        // resources, plus render targets when asked.
        Desc.Usage = (Flags & TexCreate_CPUReadback) ? D3D11_USAGE_STAGING : D3D11_USAGE_DEFAULT;
        Desc.BindFlags = (Flags & TexCreate_CPUReadback) ? 0 : D3D11_BIND_SHADER_RESOURCE;
        if (Flags & TexCreate_RenderTargetable)
        {
            Desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
        }
        Desc.CPUAccessFlags = (Flags & TexCreate_CPUReadback) ? D3D11_CPU_ACCESS_READ : 0;
        Desc.MiscFlags = (Flags & TexCreate_Shared) ? D3D11_RESOURCE_MISC_SHARED : 0;
        ID3D11Texture2D* Texture = nullptr;
        const HRESULT Result = Device ? Device->CreateTexture2D(&Desc, nullptr, &Texture) : E_FAIL;
        // Failure logs the size, the DXGI format and the HRESULT in hex and returns an empty
        // reference.
        if (FAILED(Result))
        {
            UE_LOG(LogD3D11RHI, Error, TEXT("CreateTexture2D %ux%u format %u failed (0x%08x)"), SizeX, SizeY,
                   static_cast<uint32>(Desc.Format), static_cast<uint32>(Result));
            return FTexture2DRHIRef();
        }
        return FTexture2DRHIRef(new FD3D11Texture2D(Texture, SizeX, SizeY, Format, Flags));
    }

private:
    ID3D11Device* Device = nullptr;
};
} // namespace

FTexture2DRHIRef RHICreateTexture2D(uint32 SizeX, uint32 SizeY, EPixelFormat Format, uint32 NumMips, uint32 NumSamples,
                                    uint32 Flags, FRHIResourceCreateInfo& CreateInfo)
{
    return GDynamicRHI ? GDynamicRHI->RHICreateTexture2D(SizeX, SizeY, Format, NumMips, NumSamples, Flags, CreateInfo)
                       : FTexture2DRHIRef();
}

void RHIInit()
{
    // Calling RHIInit again keeps the existing RHI.
    if (!GDynamicRHI)
    {
        GDynamicRHI = new FD3D11DynamicRHI;
    }
}

void RHIExit()
{
    // Deleting null is harmless, so RHIExit may run twice; afterwards texture creation returns
    // empty references.
    delete GDynamicRHI;
    GDynamicRHI = nullptr;
}

FRHICommandListImmediate& FRHICommandListImmediate::Get()
{
    static FRHICommandListImmediate Instance;
    return Instance;
}
