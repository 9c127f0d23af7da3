/*
 * Checks how FSharedTexture::FromRenderTarget describes a render target by its shared handle,
 * format, width and height. Each test builds a target through the fixture, which flushes rendering
 * commands so the target's resource exists before it is read. A target that is not marked
 * shareable, or has no resource, must give an all-zero description. Two fake types stand in for
 * the platform texture and its wrapper, so one test can choose a handle wider than 32 bits and see
 * which bits are kept.
 */
#include "Sharing/SharedTexture.h"
#include "TestSupport.h"

#include "Engine/TextureRenderTarget2D.h"
#include "RenderingThread.h"

#include <d3d11.h>
#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
// A platform texture that reports whatever shared handle it is told to.
struct FFakeTexture final : ID3D11Texture2D, IDXGIResource
{
    // The value GetSharedHandle hands back, cast to a HANDLE.
    uintptr_t Handle;
    explicit FFakeTexture(uintptr_t InHandle) : Handle(InHandle) {}
    // Only IDXGIResource is answered, because that is the interface GetSharedHandle belongs to;
    // any other IID clears the pointer and fails.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IDXGIResource))
        {
            *ppv = static_cast<IDXGIResource*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release never count or delete, because the object lives on the test's stack and
    // is only borrowed through the wrapper.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void GetDevice(ID3D11Device** ppDevice) override { *ppDevice = nullptr; }
    void GetType(D3D11_RESOURCE_DIMENSION* pDimension) override { *pDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
    // Only the format is filled in; width, height and all other fields stay zero.
    void GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override
    {
        *pDesc = {};
        pDesc->Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    }
    HRESULT GetSharedHandle(HANDLE* pHandle) override
    {
        *pHandle = reinterpret_cast<HANDLE>(Handle);
        return S_OK;
    }
};

// Wraps the fake as a 4 by 4 B8G8R8A8 texture whose native resource is the fake, cast to
// ID3D11Texture2D* as the caller expects.
struct FFakeRHITexture final : FRHITexture2D
{
    FFakeTexture* Native;
    explicit FFakeRHITexture(FFakeTexture* InNative) : FRHITexture2D(4, 4, 1, PF_B8G8R8A8, 0), Native(InNative) {}
    void* GetNativeResource() const override { return static_cast<ID3D11Texture2D*>(Native); }
};

class SharedTexture : public ::testing::Test
{
protected:
    FTestEngine Engine;

    // The flush waits until the render resource has been made, so FromRenderTarget sees the
    // texture. PF_FloatRGBA is expected to come back as DXGI_FORMAT_R16G16B16A16_FLOAT.
    UTextureRenderTarget2D* Target(bool bShared, uint32 Width = 64, uint32 Height = 32)
    {
        auto* RenderTarget = NewObject<UTextureRenderTarget2D>();
        RenderTarget->bGPUSharedFlag = bShared;
        RenderTarget->InitCustomFormat(Width, Height, PF_FloatRGBA, true);
        FlushRenderingCommands();
        return RenderTarget;
    }
};
} // namespace

TEST_F(SharedTexture, AShareableRenderTargetIsDescribedByHandleFormatAndSize)
{
    UTextureRenderTarget2D* RenderTarget = Target(true);
    const FSharedTexture Shared = FSharedTexture::FromRenderTarget(*RenderTarget);
    EXPECT_TRUE(Shared.IsValid());
    EXPECT_EQ(Shared.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    EXPECT_EQ(Shared.Width, 64u);
    EXPECT_EQ(Shared.Height, 32u);
}

TEST_F(SharedTexture, WhatCannotBeSharedIsAllZero)
{
    // A size is set but InitCustomFormat is never called, so this target has no resource to share.
    auto* NoResource = NewObject<UTextureRenderTarget2D>();
    NoResource->bGPUSharedFlag = true;
    NoResource->SizeX = 16;
    NoResource->SizeY = 16;
    const FSharedTexture Cases[] = {
        FSharedTexture::FromRenderTarget(*NoResource),
        FSharedTexture::FromRenderTarget(*Target(false)),
    };
    for (const FSharedTexture& Shared : Cases)
    {
        EXPECT_FALSE(Shared.IsValid());
        EXPECT_EQ(Shared.Handle, 0u);
        EXPECT_EQ(Shared.Format, 0);
        EXPECT_EQ(Shared.Width, 0u);
        EXPECT_EQ(Shared.Height, 0u);
    }
}

TEST_F(SharedTexture, TheSizeComesFromTheRenderTargetsSettings)
{
    UTextureRenderTarget2D* RenderTarget = Target(true, 64, 32);
    RenderTarget->SizeX = 100; // changed without recreating the texture
    const FSharedTexture Shared = FSharedTexture::FromRenderTarget(*RenderTarget);
    EXPECT_EQ(Shared.Width, 100u);
    EXPECT_EQ(Shared.Height, 32u);
}

// 0x123456788 needs 33 bits, so only its low 32 bits, 0x23456788, are kept in Handle. The format
// comes from the fake's GetDesc.
TEST_F(SharedTexture, AHandleBeyondThirtyTwoBitsKeepsItsLowBits)
{
    UTextureRenderTarget2D* RenderTarget = Target(false);
    FFakeTexture Native(0x123456788ull);
    RenderTarget->Resource->TextureRHI = new FFakeRHITexture(&Native);
    const FSharedTexture Shared = FSharedTexture::FromRenderTarget(*RenderTarget);
    EXPECT_EQ(Shared.Handle, 0x23456788u);
    EXPECT_EQ(Shared.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    // The wrapper is released here, while the fake it points at is still alive on the stack.
    RenderTarget->Resource->TextureRHI.SafeRelease();
}
