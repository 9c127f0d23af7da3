/*
 * Reads a render target's pixels back through Direct3D 11 and writes them as an 8-bit RGBA PNG.
 * WritePng flushes rendering, requires half-float RGBA, copies the texture into a CPU-readable
 * staging texture and maps it. Each half is converted to 8 bits, colour through ToDisplay's sRGB
 * curve and alpha linearly, and the buffer goes to libpng's simplified writer. Each failure
 * returns false with its reason in Why.
 */
#include "CanvasImage.h"

#include "DynamicRHI.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Math/Float16.h"
#include "RenderingThread.h"

#include <d3d11.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <vector>

namespace QuorvelDemo
{
namespace
{
// Clamps to 0..1, then applies the sRGB curve: linear below 0.0031308 and a power law above. E.g.
// 0.5 encodes to about 0.735, which gives 188.
uint8_t ToDisplay(float Linear)
{
    const float C = std::clamp(Linear, 0.0f, 1.0f);
    const float Encoded = C <= 0.0031308f ? C * 12.92f : 1.055f * std::pow(C, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(Encoded * 255.0f));
}
} // namespace

bool WritePng(UTextureRenderTarget2D* Target, const std::string& Path, std::string& Why)
{
    FTextureRenderTargetResource* Resource = Target ? Target->GameThread_GetRenderTargetResource() : nullptr;
    if (!Resource || !GDynamicRHI)
    {
        Why = "the canvas has no texture";
        return false;
    }
    // Waits for queued render commands, so the texture exists and holds its latest contents before
    // it is read.
    FlushRenderingCommands();
    // A canvas the device could not make (too large, say) has no texture to read.
    if (!Resource->TextureRHI || !Resource->TextureRHI->GetNativeResource())
    {
        Why = "the canvas has no texture";
        return false;
    }
    // Read back as the service would: copy into a staging texture and map it.
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    auto* Texture = static_cast<ID3D11Texture2D*>(Resource->TextureRHI->GetNativeResource());
    D3D11_TEXTURE2D_DESC Desc;
    Texture->GetDesc(&Desc);
    if (Desc.Format != DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
        Why = "the canvas is not in the half-float format";
        return false;
    }
    // Same size and format as the canvas, but with staging usage, CPU read access and no bind
    // flags, which Direct3D requires for a texture the CPU maps.
    Desc.Usage = D3D11_USAGE_STAGING;
    Desc.BindFlags = 0;
    Desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Desc.MiscFlags = 0;
    ID3D11Texture2D* Staging = nullptr;
    if (FAILED(Device->CreateTexture2D(&Desc, nullptr, &Staging)))
    {
        Why = "no staging texture to read it through";
        return false;
    }
    ID3D11DeviceContext* Context = nullptr;
    Device->GetImmediateContext(&Context);
    Context->CopyResource(Staging, Texture);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    std::vector<uint8_t> Rgba(static_cast<size_t>(Desc.Width) * Desc.Height * 4);
    const bool bMapped = SUCCEEDED(Context->Map(Staging, 0, D3D11_MAP_READ, 0, &Mapped));
    if (bMapped)
    {
        for (UINT Y = 0; Y < Desc.Height; ++Y)
        {
            // RowPitch can exceed Width × 8 bytes, so each row starts at its own offset rather
            // than straight after the previous row.
            const auto* Row = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(Mapped.pData) + Y * Mapped.RowPitch);
            for (UINT X = 0; X < Desc.Width * 4; ++X)
            {
                FFloat16 Half;
                Half.Encoded = Row[X];
                const float Value = Half.GetFloat();
                // X counts channels, four per pixel, so X % 4 == 3 is alpha, which is scaled
                // linearly and not curve-encoded.
                Rgba[Y * Desc.Width * 4 + X] = (X % 4 == 3) ? static_cast<uint8_t>(std::lround(std::clamp(Value, 0.0f, 1.0f) * 255.0f))
                                                            : ToDisplay(Value);
            }
        }
        Context->Unmap(Staging, 0);
    }
    // Released on both paths, before the map result decides the return.
    Context->Release();
    Staging->Release();
    if (!bMapped)
    {
        Why = "its pixels could not be read";
        return false;
    }
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    Image.width = Desc.Width;
    Image.height = Desc.Height;
    Image.format = PNG_FORMAT_RGBA;
    // Cleared first so that a nonzero errno afterwards comes from the file write; otherwise
    // libpng's own message is used.
    errno = 0;
    // A row stride of 0 lets libpng work out the stride from width and format, which matches the
    // tightly packed buffer.
    if (png_image_write_to_file(&Image, Path.c_str(), 0, Rgba.data(), 0, nullptr) == 0)
    {
        Why = errno != 0 ? std::strerror(errno) : Image.message;
        return false;
    }
    return true;
}
} // namespace QuorvelDemo
