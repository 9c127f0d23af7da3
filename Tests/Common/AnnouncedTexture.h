// A texture as the service shares it with the game: a shared Direct3D 11 texture on the engine's
// device, announced to the plugin by name as the service's NotifyExternalTexturesUpdated does.
#pragma once

#include "D3D11StandIn/GpuQueue.h"
#include "DynamicRHI.h"
#include "Quorvel.h"
#include "QuorvelTestAccess.h"
#include "Service/ThriftIncludes.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <string>

namespace QuorvelTest
{
class FAnnouncedTexture
{
public:
    // Texels holds Width × Height texels of the format, rows packed.
    FAnnouncedTexture(const std::string& Name, UINT Width, UINT Height, DXGI_FORMAT Format, const void* Texels, UINT BytesPerTexel)
    {
        auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = Width;
        Desc.Height = Height;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = Format;
        Desc.SampleDesc.Count = 1;
        Desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        const D3D11_SUBRESOURCE_DATA Initial{Texels, Width * BytesPerTexel, 0};
        EXPECT_EQ(Device->CreateTexture2D(&Desc, &Initial, &Texture), S_OK);
        if (!Texture)
        {
            return;
        }
        IDXGIResource* Resource = nullptr;
        Texture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource));
        HANDLE Handle = nullptr;
        Resource->GetSharedHandle(&Handle);
        Resource->Release();
        quorvel::thrift::SharedTex Info;
        Info.handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(Handle));
        Info.width = static_cast<int32_t>(Width);
        Info.height = static_cast<int32_t>(Height);
        Info.format = static_cast<int32_t>(Format);
        QuorvelModule().OnExternalTextureUpdated().Broadcast(Name, Info);
    }
    ~FAnnouncedTexture()
    {
        if (Texture)
        {
            Texture->Release();
        }
    }
    FAnnouncedTexture(const FAnnouncedTexture&) = delete;
    FAnnouncedTexture& operator=(const FAnnouncedTexture&) = delete;

    // New texels for the whole texture, as the service writes each video frame: the device's queue
    // has written them when this returns.
    void Update(const void* Texels, UINT RowPitch)
    {
        auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
        ID3D11DeviceContext* Context = nullptr;
        Device->GetImmediateContext(&Context);
        Context->UpdateSubresource(Texture, 0, nullptr, Texels, RowPitch, 0);
        Context->Release();
        D3D11StandIn::FinishQueuedWork(Device);
    }

private:
    ID3D11Texture2D* Texture = nullptr;
};
} // namespace QuorvelTest
