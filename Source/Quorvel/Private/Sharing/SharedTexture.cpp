/*
 * Reads the shared handle, format and size of a render target's native Direct3D 11 texture so
 * another process can open it; any step that fails yields an all-zero result.
 */
#include "Sharing/SharedTexture.h"

#include "Engine/TextureRenderTarget2D.h"

#include "Windows/AllowWindowsPlatformTypes.h"
#include <d3d11.h>
#include "Windows/HideWindowsPlatformTypes.h"

FSharedTexture FSharedTexture::FromRenderTarget(const UTextureRenderTarget2D& RenderTarget)
{
    if (!RenderTarget.IsValidLowLevel() || !RenderTarget.Resource)
    {
        return FSharedTexture();
    }
    const FTextureRHIRef TextureRHI = RenderTarget.Resource->TextureRHI;
    if (!TextureRHI)
    {
        return FSharedTexture();
    }
    auto* Texture = static_cast<ID3D11Texture2D*>(TextureRHI->GetNativeResource());
    if (!Texture)
    {
        return FSharedTexture();
    }
    FSharedTexture Shared;
    Shared.Handle = GetHandle(*Texture);
    // GetHandle gives 0 when the texture has no IDXGIResource or no shared handle, so a target not
    // made shareable comes back all zero.
    if (Shared.Handle == 0)
    {
        return FSharedTexture();
    }
    Shared.Format = GetFormat(*Texture);
    // The size comes from SizeX and SizeY, not from the native texture's description.
    Shared.Width = static_cast<uint32>(RenderTarget.SizeX);
    Shared.Height = static_cast<uint32>(RenderTarget.SizeY);
    return Shared;
}

uint32 FSharedTexture::GetHandle(ID3D11Texture2D& Texture)
{
    IDXGIResource* Resource = nullptr;
    if (FAILED(Texture.QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource))) || !Resource)
    {
        return 0;
    }
    HANDLE SharedHandle = nullptr;
    const HRESULT Result = Resource->GetSharedHandle(&SharedHandle);
    // Released whatever the result; below, only the low 32 bits of the handle are kept.
    Resource->Release();
    if (FAILED(Result))
    {
        return 0;
    }
    return static_cast<uint32>(reinterpret_cast<UPTRINT>(SharedHandle) & 0xFFFFFFFFu);
}

int32 FSharedTexture::GetFormat(ID3D11Texture2D& Texture)
{
    D3D11_TEXTURE2D_DESC Desc;
    Texture.GetDesc(&Desc);
    return static_cast<int32>(Desc.Format);
}
