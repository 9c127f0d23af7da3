// The memory of the textures a draw reads and writes, as the Direct3D 11 stand-in keeps it.
#include "RendererPrivate.h"

#include "D3D11StandIn/GpuQueue.h"
#include "DynamicRHI.h"
#include "EngineStandIn/HalfFloats.h"
#include "Math/Float16.h"
#include "TextureResource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>

namespace Renderer
{
// Fills in the texture, its width, height and format, and returns false when the resource, its RHI
// texture, the dynamic RHI or the native texture is missing. Pixels and RowPitch are left for the
// caller to set.
bool Describe(FTextureResource* Resource, FTargetAccess& Out)
{
    if (!Resource || !Resource->TextureRHI || !GDynamicRHI)
    {
        return false;
    }
    Out.Texture = static_cast<ID3D11Texture2D*>(Resource->TextureRHI->GetNativeResource());
    if (!Out.Texture)
    {
        return false;
    }
    D3D11StandIn::FinishQueuedWorkOn(static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice()), Out.Texture);
    D3D11_TEXTURE2D_DESC Desc;
    Out.Texture->GetDesc(&Desc);
    Out.Width = static_cast<int32_t>(Desc.Width);
    Out.Height = static_cast<int32_t>(Desc.Height);
    Out.Format = Desc.Format;
    return true;
}

// Describe, then the memory of rows [FirstRow, EndRow), which the caller alone touches; with
// bOverwritten it writes every pixel of them before reading any.
bool AccessRows(FTextureResource* Resource, FTargetAccess& Out, int32_t FirstRow, int32_t EndRow, bool bOverwritten)
{
    if (!Describe(Resource, Out))
    {
        return false;
    }
    // The row range is clamped to the texture: FirstRow -5 and EndRow 9999 on a 720-row texture
    // become rows 0 to 720.
    Out.Pixels = D3D11StandIn::TexturePixelsOfRows(Out.Texture, &Out.RowPitch, static_cast<unsigned>(std::max(FirstRow, 0)),
                                                   static_cast<unsigned>(std::min(EndRow, Out.Height)), bOverwritten);
    return Out.Pixels != nullptr;
}

// The whole texture's memory, to read only (a material's texture): reading it is no change of
// it, so a copy into it that would change nothing is still left out.
bool Access(FTextureResource* Resource, FTargetAccess& Out)
{
    if (!Describe(Resource, Out))
    {
        return false;
    }
    // The cast fits memory meant for reading into the same non-const Pixels field that the writing
    // accessors fill.
    Out.Pixels = const_cast<uint8_t*>(D3D11StandIn::TexturePixelsToRead(Out.Texture, &Out.RowPitch));
    return Out.Pixels != nullptr;
}

// Reads through a temporary FMaterialTexture, so a pixel is decoded by the same format rules a
// material's texture load uses.
FLinearColor ReadPixel(const FTargetAccess& Target, int32_t X, int32_t Y)
{
    return FMaterialTexture(Target.Pixels, Target.RowPitch, Target.Width, Target.Height, Target.Format).Load(X, Y);
}

// Writes RGBA16F at 8 bytes, RGBA32F at 16 bytes and RGBA8 at 4 bytes per pixel. Any other format
// is left untouched, and X and Y are not checked against the size.
void WritePixel(const FTargetAccess& Target, int32_t X, int32_t Y, const FLinearColor& C)
{
    uint8_t* Row = Target.Pixels + static_cast<size_t>(Y) * Target.RowPitch;
    if (Target.Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
        uint16* Half = reinterpret_cast<uint16*>(Row + static_cast<size_t>(X) * 8);
        FFloat16 Channel;
        Channel.Set(C.R);
        Half[0] = Channel.Encoded;
        Channel.Set(C.G);
        Half[1] = Channel.Encoded;
        Channel.Set(C.B);
        Half[2] = Channel.Encoded;
        Channel.Set(C.A);
        Half[3] = Channel.Encoded;
    }
    else if (Target.Format == DXGI_FORMAT_R32G32B32A32_FLOAT)
    {
        const float Full[4] = {C.R, C.G, C.B, C.A};
        std::memcpy(Row + static_cast<size_t>(X) * 16, Full, sizeof Full);
    }
    else if (Target.Format == DXGI_FORMAT_R8G8B8A8_UNORM)
    {
        // Each channel is clamped to [0, 1], scaled and rounded to nearest, so 0.5 gives
        // lround(127.5) = 128 and -0.2 gives 0.
        auto Byte = [](float V) { return static_cast<uint8_t>(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); };
        uint8_t* P = Row + static_cast<size_t>(X) * 4;
        P[0] = Byte(C.R);
        P[1] = Byte(C.G);
        P[2] = Byte(C.B);
        P[3] = Byte(C.A);
    }
}

// Defaults, Textures and Sources stay index-aligned with the proxy's textures. The fallback
// textures point into Defaults, so that vector must keep its storage after construction.
FBoundMaterial::FBoundMaterial(const FMaterialRenderProxy& Proxy)
{
    const int32 Count = Proxy.TextureResources.Num();
    Defaults.resize(static_cast<size_t>(Count));
    Textures.resize(static_cast<size_t>(Count));
    Sources.resize(static_cast<size_t>(Count));
    for (int32 I = 0; I < Count; ++I)
    {
        Defaults[static_cast<size_t>(I)] = Proxy.TextureDefaults[I];
        FTargetAccess& Texture = Sources[static_cast<size_t>(I)];
        // A texture that cannot be accessed becomes a 1×1 RGBA32F texture whose one texel is that
        // slot's default colour.
        if (!Access(Proxy.TextureResources[I], Texture))
        {
            Texture = FTargetAccess();
            Texture.Pixels = reinterpret_cast<uint8*>(&Defaults[static_cast<size_t>(I)]);
            Texture.RowPitch = sizeof(FLinearColor);
            Texture.Width = 1;
            Texture.Height = 1;
            Texture.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
        }
        Textures[static_cast<size_t>(I)] = FMaterialTexture(Texture.Pixels, Texture.RowPitch, Texture.Width, Texture.Height, Texture.Format);
    }
}

// Copies with non-temporal stores that skip the cache. Readers on other threads need a store fence
// before they rely on the bytes.
void WritePastCaches(uint8* Target, const void* Source, size_t Bytes)
{
    // Streaming needs both addresses and the size to be multiples of 16. ORing them tests all
    // three at once: 40 bytes (five half-float pixels) falls back to memcpy, while 64 aligned
    // bytes stream as four blocks.
    if ((reinterpret_cast<uintptr_t>(Target) | reinterpret_cast<uintptr_t>(Source) | Bytes) % 16 != 0)
    {
        std::memcpy(Target, Source, Bytes);
        return;
    }
    const __m128i* From = static_cast<const __m128i*>(Source);
    __m128i* To = reinterpret_cast<__m128i*>(Target);
    for (size_t I = 0; I < Bytes / 16; ++I)
    {
        _mm_stream_si128(To + I, _mm_load_si128(From + I));
    }
}

// Count pixels of row Y from X0, one array per channel.
void WriteRow(const FTargetAccess& Target, int32_t Y, int32_t X0, int32_t Count, const float* R, const float* G, const float* B, const float* A,
              bool bPastCaches)
{
    // Only half floats take the batched encoders; every other format goes pixel by pixel through
    // WritePixel.
    if (Target.Format != DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
        for (int32_t I = 0; I < Count; ++I)
        {
            WritePixel(Target, X0 + I, Y, FLinearColor(R[I], G[I], B[I], A[I]));
        }
        return;
    }
    uint16* Row = reinterpret_cast<uint16*>(Target.Pixels + static_cast<size_t>(Y) * Target.RowPitch) + static_cast<size_t>(X0) * 4;
    // With F16C, the whole run is converted and stored in one call, which also takes the choice of
    // streaming past caches.
    if (HasF16C())
    {
        EncodePixelsF16C(R, G, B, A, Row, Count, bPastCaches);
        return;
    }
    // Without F16C, each channel is encoded into planar arrays, at most MaterialBatchSize pixels
    // at a time, and then interleaved into RGBA order. For example, if MaterialBatchSize were 64,
    // a Count of 100 would be done as 64 pixels and then 36.
    uint16 Halfs[4][MaterialBatchSize];
    for (int32_t First = 0; First < Count; First += MaterialBatchSize)
    {
        const int32_t N = std::min(MaterialBatchSize, Count - First);
        EncodeHalfs(R + First, Halfs[0], N);
        EncodeHalfs(G + First, Halfs[1], N);
        EncodeHalfs(B + First, Halfs[2], N);
        EncodeHalfs(A + First, Halfs[3], N);
        for (int32_t I = 0; I < N; ++I)
        {
            uint16* Pixel = Row + static_cast<size_t>(First + I) * 4;
            Pixel[0] = Halfs[0][I];
            Pixel[1] = Halfs[1][I];
            Pixel[2] = Halfs[2][I];
            Pixel[3] = Halfs[3][I];
        }
    }
}
} // namespace Renderer
