// What the plugin and the service peer rely on from Direct3D 11: devices, textures, copies,
// staging maps, event queries and legacy shared handles. Built against the stand-in here and
// against the real runtime (Wine's, under Xvfb) by `scripts/test --windows`.
#include "ContractSupport.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace QuorvelContract;

namespace
{
// Builds a single-mip, single-sample 2D texture. Staging textures get no bind flags and CPU read
// and write access; any other usage is bindable as shader resource and render target. bShared adds
// the legacy shared misc flag. The initial data pitch is Width * 4, so Pixels must hold tightly
// packed four-byte texels; for example, a 16-wide texture gives 64-byte rows. A failed creation is
// recorded as a non-fatal expectation, and the result stays nullptr unless CreateTexture2D filled
// it.
ID3D11Texture2D* CreateTexture(ID3D11Device* Device, UINT Width, UINT Height, DXGI_FORMAT Format, bool bShared,
                               const void* Pixels = nullptr, D3D11_USAGE Usage = D3D11_USAGE_DEFAULT)
{
    D3D11_TEXTURE2D_DESC Desc{};
    Desc.Width = Width;
    Desc.Height = Height;
    Desc.MipLevels = 1;
    Desc.ArraySize = 1;
    Desc.Format = Format;
    Desc.SampleDesc.Count = 1;
    Desc.Usage = Usage;
    Desc.BindFlags = Usage == D3D11_USAGE_STAGING ? 0 : D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    Desc.CPUAccessFlags = Usage == D3D11_USAGE_STAGING ? D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE : 0;
    Desc.MiscFlags = bShared ? D3D11_RESOURCE_MISC_SHARED : 0;
    const D3D11_SUBRESOURCE_DATA Initial{Pixels, Width * 4, 0};
    ID3D11Texture2D* Texture = nullptr;
    EXPECT_EQ(Device->CreateTexture2D(&Desc, Pixels ? &Initial : nullptr, &Texture), S_OK);
    return Texture;
}

// Reaches the legacy shared handle through the texture's IDXGIResource interface. OutHandle is
// zeroed first, so it reads 0 when the interface query fails. The HRESULT of GetSharedHandle is
// returned unchanged, which lets callers tell E_NOTIMPL apart from other failures before they look
// at the handle.
HRESULT SharedHandleOf(ID3D11Texture2D* Texture, uintptr_t& OutHandle)
{
    OutHandle = 0;
    IDXGIResource* Resource = nullptr;
    HRESULT Result = Texture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource));
    if (FAILED(Result))
    {
        return Result;
    }
    HANDLE Handle = nullptr;
    Result = Resource->GetSharedHandle(&Handle);
    Resource->Release();
    OutHandle = reinterpret_cast<uintptr_t>(Handle);
    return Result;
}

// Wine's Direct3D has no legacy shared handles yet: those cases can only run on the stand-in.
#define SKIP_IF_SHARING_IS_NOT_IMPLEMENTED(Result)                                                                     \
    if ((Result) == E_NOTIMPL)                                                                                         \
    {                                                                                                                  \
        GTEST_SKIP() << "not available in this Wine: IDXGIResource::GetSharedHandle answers E_NOTIMPL";                \
    }

// Each test gets a fresh hardware device and its immediate context. Isolation is a member, so it
// is constructed before SetUp and destroyed only after TearDown has released the device.
class D3D11Contract : public ::testing::Test
{
protected:
    FIsolation Isolation;
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    // Receives the feature level the device was created at; the first test checks it.
    D3D_FEATURE_LEVEL Level{};

    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, but TearDown still runs.
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device,
                                    &Level, &Context),
                  S_OK);
    }
    void TearDown() override
    {
        // Both pointers may still be null when device creation failed in SetUp.
        if (Context)
        {
            Context->Release();
        }
        if (Device)
        {
            Device->Release();
        }
    }

    ID3D11Texture2D* Create(UINT Width, UINT Height, DXGI_FORMAT Format, bool bShared, const void* Pixels = nullptr,
                            D3D11_USAGE Usage = D3D11_USAGE_DEFAULT)
    {
        return CreateTexture(Device, Width, Height, Format, bShared, Pixels, Usage);
    }

    // The texture's pixels, read back through a staging copy.
    std::vector<uint32_t> ReadBack(ID3D11Texture2D* Texture)
    {
        D3D11_TEXTURE2D_DESC Desc;
        Texture->GetDesc(&Desc);
        // The staging copy takes the source's size and format, so ReadBack is only meaningful for
        // formats of four bytes per texel, as every caller uses.
        ID3D11Texture2D* Staging = Create(Desc.Width, Desc.Height, Desc.Format, false, nullptr, D3D11_USAGE_STAGING);
        Context->CopyResource(Staging, Texture);
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        std::vector<uint32_t> Pixels;
        // Map with no flags waits for the queued copy to finish. On any failure the vector stays
        // empty, and that fails every comparison with expected pixels.
        if (Context->Map(Staging, 0, D3D11_MAP_READ, 0, &Mapped) == S_OK)
        {
            for (UINT Y = 0; Y < Desc.Height; ++Y)
            {
                // RowPitch may exceed Width * 4, so each row starts at pData + Y * RowPitch rather
                // than at a packed offset.
                const auto* Row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(Mapped.pData) + Y * Mapped.RowPitch);
                Pixels.insert(Pixels.end(), Row, Row + Desc.Width);
            }
            Context->Unmap(Staging, 0);
        }
        Staging->Release();
        return Pixels;
    }
};

std::vector<uint32_t> Pattern(size_t Count, uint32_t Seed)
{
    std::vector<uint32_t> Pixels(Count);
    for (size_t I = 0; I < Count; ++I)
    {
        Pixels[I] = Seed * static_cast<uint32_t>(I + 1);
    }
    return Pixels;
}

// As another process: opens the texture by its handle, checks its pixels and writes a marker.
QUORVEL_CONTRACT_CHILD(OpenSharedTexture)
{
    // The handle arrives as hex text, matching the "%llx" the creating test writes.
    const uintptr_t Handle = std::strtoull(Argument.c_str(), nullptr, 16);
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device,
                                 nullptr, &Context)))
    {
        // Exit statuses 1 to 4 tell which step failed; the parent only checks for 0.
        return 1;
    }
    ID3D11Texture2D* Opened = nullptr;
    if (FAILED(Device->OpenSharedResource(reinterpret_cast<HANDLE>(Handle), __uuidof(ID3D11Texture2D),
                                          reinterpret_cast<void**>(&Opened))))
    {
        return 2;
    }
    D3D11_TEXTURE2D_DESC Desc;
    Opened->GetDesc(&Desc);
    ID3D11Texture2D* Staging = CreateTexture(Device, Desc.Width, Desc.Height, Desc.Format, false, nullptr, D3D11_USAGE_STAGING);
    Context->CopyResource(Staging, Opened);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    if (Context->Map(Staging, 0, D3D11_MAP_READ, 0, &Mapped) != S_OK)
    {
        return 3;
    }
    const std::vector<uint32_t> Expected = Pattern(16 * 4, 0x01020304u);
    // The check starts false unless the description matches the parent's 16 x 4 BGRA texture. Each
    // row is then compared over 64 bytes (16 texels of 4 bytes) with the same Pattern the parent
    // uploaded. The loop stops at the first row that differs.
    bool bSame = Desc.Width == 16 && Desc.Height == 4 && Desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM;
    for (UINT Y = 0; bSame && Y < Desc.Height; ++Y)
    {
        bSame = std::memcmp(static_cast<const uint8_t*>(Mapped.pData) + Y * Mapped.RowPitch, Expected.data() + Y * 16, 64) == 0;
    }
    Context->Unmap(Staging, 0);
    const std::vector<uint32_t> Marker(64, 0xDEADBEEFu);
    // The marker covers all 64 texels with a 64-byte source pitch and is written even when the
    // check failed, so the parent's readback tests the write path on its own.
    Context->UpdateSubresource(Opened, 0, nullptr, Marker.data(), 64, 0);
    Context->Flush();
    // The creator reads after this process has ended: the write must be done by then.
    D3D11_QUERY_DESC QueryDesc{D3D11_QUERY_EVENT, 0};
    ID3D11Query* Query = nullptr;
    Device->CreateQuery(&QueryDesc, &Query);
    Context->End(Query);
    BOOL bDone = FALSE;
    // Flags 0 let each GetData call flush. There is no timeout, so the child waits as long as the
    // event takes.
    while (Context->GetData(Query, &bDone, sizeof bDone, 0) != S_OK)
    {
        std::this_thread::yield();
    }
    Query->Release();
    Staging->Release();
    Opened->Release();
    Context->Release();
    Device->Release();
    // 4 is returned only after cleanup, so a pixel mismatch is told apart from the early failures.
    return bSame ? 0 : 4;
}
} // namespace

TEST_F(D3D11Contract, TheDeviceHasFeatureLevelElevenAndOneImmediateContext)
{
    EXPECT_GE(Level, D3D_FEATURE_LEVEL_11_0);
    ID3D11DeviceContext* Again = nullptr;
    // GetImmediateContext adds a reference, hence the Release below. An equal pointer shows the
    // device hands out the same immediate context each time.
    Device->GetImmediateContext(&Again);
    EXPECT_EQ(Again, Context);
    Again->Release();
}

TEST_F(D3D11Contract, TexturesKeepTheirDescriptionAndTheirDevice)
{
    ID3D11Texture2D* Texture = Create(24, 8, DXGI_FORMAT_R16G16B16A16_FLOAT, false);
    ASSERT_NE(Texture, nullptr);
    D3D11_TEXTURE2D_DESC Desc;
    Texture->GetDesc(&Desc);
    EXPECT_EQ(Desc.Width, 24u);
    EXPECT_EQ(Desc.Height, 8u);
    EXPECT_EQ(Desc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    EXPECT_EQ(Desc.Usage, D3D11_USAGE_DEFAULT);
    ID3D11Device* Owner = nullptr;
    // GetDevice also adds a reference to the owner, which is released at once.
    Texture->GetDevice(&Owner);
    EXPECT_EQ(Owner, Device);
    Owner->Release();
    D3D11_RESOURCE_DIMENSION Dimension{};
    Texture->GetType(&Dimension);
    EXPECT_EQ(Dimension, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
    // References are counted: one more, then back.
    EXPECT_EQ(Texture->AddRef(), 2u);
    EXPECT_EQ(Texture->Release(), 1u);
    // This Release drops the last reference and destroys the texture, so the test does not release
    // it again.
    EXPECT_EQ(Texture->Release(), 0u);
}

TEST_F(D3D11Contract, ATextureAnswersForTheInterfacesItHas)
{
    ID3D11Texture2D* Texture = Create(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, false);
    void* Interface = nullptr;
    EXPECT_EQ(Texture->QueryInterface(__uuidof(ID3D11Resource), &Interface), S_OK);
    static_cast<IUnknown*>(Interface)->Release();
    EXPECT_EQ(Texture->QueryInterface(__uuidof(IDXGIResource), &Interface), S_OK);
    static_cast<IUnknown*>(Interface)->Release();
    // A non-null value set first proves that the failed QueryInterface below writes null to its
    // output.
    Interface = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_EQ(Texture->QueryInterface(__uuidof(ID3D11Device), &Interface), E_NOINTERFACE);
    EXPECT_EQ(Interface, nullptr);
    Texture->Release();
}

TEST_F(D3D11Contract, CopiesAndUpdatesReachTheTexturesPixels)
{
    const std::vector<uint32_t> Pixels = Pattern(16 * 8, 0x01030507u);
    ID3D11Texture2D* Source = Create(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, false, Pixels.data());
    ID3D11Texture2D* Target = Create(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, false);
    Context->CopyResource(Target, Source);
    EXPECT_EQ(ReadBack(Target), Pixels);

    // A box of 3 x 2 at (5, 4) replaced; the rest stays.
    const std::vector<uint32_t> Patch(6, 0xA0B0C0D0u);
    // Box fields are left, top, front, right, bottom, back, with exclusive right, bottom and back.
    // So 5..8 by 4..6 covers 3 x 2 texels, and the source pitch is 3 * 4 = 12 bytes per Patch row.
    const D3D11_BOX Box{5, 4, 0, 8, 6, 1};
    Context->UpdateSubresource(Target, 0, &Box, Patch.data(), 3 * 4, 0);
    std::vector<uint32_t> Expected = Pixels;
    for (UINT Y = 4; Y < 6; ++Y)
    {
        for (UINT X = 5; X < 8; ++X)
        {
            // Row-major with width 16: texel (5, 4) is index 69 and (7, 5) is index 87.
            Expected[Y * 16 + X] = 0xA0B0C0D0u;
        }
    }
    EXPECT_EQ(ReadBack(Target), Expected);
    Target->Release();
    Source->Release();
}

TEST_F(D3D11Contract, AnEventQueryCompletesAfterTheWorkBeforeIt)
{
    const std::vector<uint32_t> Pixels(32 * 32, 0x11223344u);
    ID3D11Texture2D* Source = Create(32, 32, DXGI_FORMAT_R8G8B8A8_UNORM, true, Pixels.data());
    ID3D11Texture2D* Target = Create(32, 32, DXGI_FORMAT_R8G8B8A8_UNORM, false, nullptr, D3D11_USAGE_STAGING);
    D3D11_QUERY_DESC QueryDesc{D3D11_QUERY_EVENT, 0};
    ID3D11Query* Query = nullptr;
    ASSERT_EQ(Device->CreateQuery(&QueryDesc, &Query), S_OK);
    EXPECT_EQ(Query->GetDataSize(), sizeof(BOOL));
    Context->CopyResource(Target, Source);
    Context->End(Query);
    BOOL bDone = FALSE;
    HRESULT Result = S_FALSE;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // DONOTFLUSH keeps GetData from submitting work, so the loop flushes explicitly each round.
    // The ten-second deadline turns a query that never completes into a failed expectation instead
    // of a hang.
    while ((Result = Context->GetData(Query, &bDone, sizeof bDone, D3D11_ASYNC_GETDATA_DONOTFLUSH)) == S_FALSE &&
           std::chrono::steady_clock::now() < Deadline)
    {
        Context->Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Result, S_OK);
    EXPECT_TRUE(bDone);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    // DO_NOT_WAIT would give DXGI_ERROR_WAS_STILL_DRAWING if the copy were still pending, so S_OK
    // here shows the event completed only after the copy.
    ASSERT_EQ(Context->Map(Target, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &Mapped), S_OK) << "the copy is done";
    // Index 31 is the last texel of the first row.
    EXPECT_EQ(static_cast<uint32_t*>(Mapped.pData)[31], 0x11223344u);
    Context->Unmap(Target, 0);
    Query->Release();
    Target->Release();
    Source->Release();
}

TEST_F(D3D11Contract, BadDescriptionsAndMapsAreRefused)
{
    // Zero-initialisation leaves Usage DEFAULT with no bind or CPU flags, so width 0 is the only
    // fault in this first description.
    D3D11_TEXTURE2D_DESC Desc{};
    Desc.Width = 0;
    Desc.Height = 4;
    Desc.MipLevels = 1;
    Desc.ArraySize = 1;
    Desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    Desc.SampleDesc.Count = 1;
    ID3D11Texture2D* Texture = nullptr;
    EXPECT_EQ(Device->CreateTexture2D(&Desc, nullptr, &Texture), E_INVALIDARG);
    EXPECT_EQ(Texture, nullptr);
    // One past the largest 2D dimension the API allows.
    Desc.Width = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1;
    const HRESULT TooWide = Device->CreateTexture2D(&Desc, nullptr, &Texture);
    if (RunningUnderWine() && TooWide == S_OK)
    {
        // Windows refuses a texture wider than the feature level allows; Wine 8 makes it.
        Texture->Release();
        Texture = nullptr;
        std::printf("[  WINE    ] a texture %u wide is made; Windows refuses it with E_INVALIDARG\n", Desc.Width);
    }
    else
    {
        EXPECT_EQ(TooWide, E_INVALIDARG);
    }
    Desc.Width = 4;
    // Width is restored, so only the unknown format is at fault in this attempt.
    Desc.Format = DXGI_FORMAT_UNKNOWN;
    EXPECT_EQ(Device->CreateTexture2D(&Desc, nullptr, &Texture), E_INVALIDARG);
    ID3D11Texture2D* Default = Create(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, false);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    // A default-usage texture has no CPU access, so it cannot be mapped for reading.
    EXPECT_EQ(Context->Map(Default, 0, D3D11_MAP_READ, 0, &Mapped), E_INVALIDARG) << "only staging textures map";
    Default->Release();
}

TEST(HResult, ErrorCodesFailAndSuccessCodesSucceed)
{
    // FAILED and SUCCEEDED test the sign of this 32-bit value. S_FALSE is 1, so it counts as
    // success even though it means false.
    static_assert(sizeof(HRESULT) == 4, "HRESULT is the platform's 32-bit signed type");
    struct FCase
    {
        const char* Name;
        HRESULT Code;
        bool bFailed;
    };
    const FCase Cases[] = {
        {"S_OK", S_OK, false},
        {"S_FALSE", S_FALSE, false},
        {"E_FAIL", E_FAIL, true},
        {"E_INVALIDARG", E_INVALIDARG, true},
        {"E_OUTOFMEMORY", E_OUTOFMEMORY, true},
        {"E_NOINTERFACE", E_NOINTERFACE, true},
        {"E_NOTIMPL", E_NOTIMPL, true},
        {"DXGI_ERROR_INVALID_CALL", DXGI_ERROR_INVALID_CALL, true},
        {"DXGI_ERROR_NOT_FOUND", DXGI_ERROR_NOT_FOUND, true},
        {"DXGI_ERROR_WAS_STILL_DRAWING", DXGI_ERROR_WAS_STILL_DRAWING, true},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(FAILED(Case.Code), Case.bFailed) << Case.Name;
        EXPECT_EQ(SUCCEEDED(Case.Code), !Case.bFailed) << Case.Name;
    }
}

TEST_F(D3D11Contract, OnlyTexturesCreatedSharedHaveAHandleThatFitsThirtyTwoBits)
{
    ID3D11Texture2D* Shared = Create(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, true);
    ID3D11Texture2D* Private = Create(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, false);
    ID3D11Texture2D* Other = Create(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, true);
    uintptr_t Handle = 0;
    const HRESULT Result = SharedHandleOf(Shared, Handle);
    // All three textures are freed here, both on the skip path and at the end of the test.
    auto Release = [&] {
        Other->Release();
        Private->Release();
        Shared->Release();
    };
    // GTEST_SKIP returns from the test body, so the textures must be released before the skip, or
    // they would outlive the device.
    if (Result == E_NOTIMPL)
    {
        Release();
    }
    SKIP_IF_SHARING_IS_NOT_IMPLEMENTED(Result);
    EXPECT_EQ(Result, S_OK);
    EXPECT_NE(Handle, 0u);
    // The handle must not exceed 0xFFFFFFFF.
    EXPECT_LE(Handle, 0xFFFFFFFFu);
    uintptr_t PrivateHandle = 0;
    // The HRESULT is ignored. Only the handle value matters, and it stays 0 unless GetSharedHandle
    // fills it.
    SharedHandleOf(Private, PrivateHandle);
    EXPECT_EQ(PrivateHandle, 0u) << "a texture created without the shared flag has none";
    uintptr_t OtherHandle = 0;
    EXPECT_EQ(SharedHandleOf(Other, OtherHandle), S_OK);
    EXPECT_NE(OtherHandle, Handle) << "each texture its own handle";
    Release();
}

TEST_F(D3D11Contract, AnotherProcessOpensASharedTextureByHandleAndSeesItsPixels)
{
    const std::vector<uint32_t> Pixels = Pattern(16 * 4, 0x01020304u);
    ID3D11Texture2D* Texture = Create(16, 4, DXGI_FORMAT_B8G8R8A8_UNORM, true, Pixels.data());
    uintptr_t Handle = 0;
    const HRESULT Result = SharedHandleOf(Texture, Handle);
    if (Result == E_NOTIMPL)
    {
        Texture->Release();
    }
    SKIP_IF_SHARING_IS_NOT_IMPLEMENTED(Result);
    ASSERT_EQ(Result, S_OK);
    char Argument[32];
    // Hex text without a prefix, which the child parses with strtoull in base 16.
    std::snprintf(Argument, sizeof Argument, "%llx", static_cast<unsigned long long>(Handle));
    EXPECT_EQ(RunChild("OpenSharedTexture", Argument), 0);
    // The child has exited by now, so its marker must be visible through this process's texture.
    EXPECT_EQ(ReadBack(Texture), std::vector<uint32_t>(64, 0xDEADBEEFu)) << "what the other process wrote is seen here";
    Texture->Release();
}

TEST_F(D3D11Contract, AHandleThatNamesNoTextureIsRefused)
{
    // Whether this runtime shares at all: Wine's refuses every handle, for want of sharing.
    ID3D11Texture2D* Probe = Create(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, true);
    // The probe only tests whether this runtime hands out shared handles. It is released before
    // the skip, so nothing is left behind either way.
    uintptr_t Handle = 0;
    const HRESULT Result = SharedHandleOf(Probe, Handle);
    Probe->Release();
    SKIP_IF_SHARING_IS_NOT_IMPLEMENTED(Result);
    ID3D11Texture2D* Opened = nullptr;
    // A handle that no texture was given must be refused with E_INVALIDARG.
    EXPECT_EQ(Device->OpenSharedResource(reinterpret_cast<HANDLE>(uintptr_t{0x40000004}), __uuidof(ID3D11Texture2D),
                                         reinterpret_cast<void**>(&Opened)),
              E_INVALIDARG);
    EXPECT_EQ(Device->OpenSharedResource(nullptr, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&Opened)), E_INVALIDARG);
    // Opened stays null after both refusals.
    EXPECT_EQ(Opened, nullptr);
}
