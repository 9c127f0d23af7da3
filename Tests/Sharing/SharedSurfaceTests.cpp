// The shared surface ring as a reader in another program sees it: object names, the descriptor,
// metadata blocks, the two events of each slot and the shared textures, opened by name and handle
// the way the service opens them. Render commands run at once here (no rendering thread).
#include "D3D11StandIn/GpuQueue.h"
#include "Sharing/SharedSurfaceChain.h"
#include "TestSupport.h"

#include <Windows.h>
#include <d3d11.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace QuorvelTest;

namespace
{
// Each byte becomes one UTF-16 unit, so only ASCII text comes through unchanged; every slot name
// here is ASCII.
std::u16string Wide(const std::string& Text)
{
    return std::u16string(Text.begin(), Text.end());
}

// The reader's view of one slot.
struct FSlotReader
{
    // Each handle stays null when its object does not exist; Opened reports that.
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    HANDLE Mapping = nullptr;
    // The first 32 bytes of the slot's metadata mapping, the only range At and Zeroed read.
    uint8_t* Block = nullptr;

    // The events carry the "Global\" prefix and the mapping has none. A view is only mapped when
    // the mapping opened, so Block stays null otherwise.
    explicit FSlotReader(const std::string& Slot)
    {
        Read = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide("Global\\Quorvel.SharedTex(" + Slot + ").ReadStart").c_str());
        Write = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide("Global\\Quorvel.SharedTex(" + Slot + ").WriteStart").c_str());
        Mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide("Quorvel-SharedTex(" + Slot + ")-Metadata").c_str());
        Block = Mapping ? static_cast<uint8_t*>(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 32)) : nullptr;
    }
    // The view is unmapped before the mapping handle is closed. Null handles are skipped, so a
    // partly failed open is still cleaned up.
    ~FSlotReader()
    {
        if (Block)
        {
            UnmapViewOfFile(Block);
        }
        for (HANDLE Handle : {Read, Write, Mapping})
        {
            if (Handle)
            {
                CloseHandle(Handle);
            }
        }
    }
    // Mapping is not checked on its own, because a non-null Block can only come from an opened
    // mapping.
    bool Opened() const { return Read && Write && Block; }
    // A zero time-out only polls and never blocks; whether a successful poll consumes the signal
    // depends on the event's reset mode.
    static bool Signalled(HANDLE Event) { return WaitForSingleObject(Event, 0) == WAIT_OBJECT_0; }
    // Copies through memcpy, so offsets need no alignment. Offset plus sizeof(T) must stay within
    // the 32 mapped bytes, which nothing checks.
    template <typename T>
    T At(int Offset) const
    {
        T Value;
        std::memcpy(&Value, Block + Offset, sizeof Value);
        return Value;
    }
    // True only when all 32 mapped bytes are zero.
    bool Zeroed() const
    {
        for (int I = 0; I < 32; ++I)
        {
            if (Block[I] != 0)
            {
                return false;
            }
        }
        return true;
    }
};

class SharedSurfaces : public ::testing::Test
{
protected:
    FScopedRuntimeDir Runtime;
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;

    SharedSurfaces()
    {
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, &Context),
                  S_OK);
    }
    ~SharedSurfaces() override
    {
        Context->Release();
        Device->Release();
    }

    // Makes a single-mip, single-sample texture that can be rendered to and sampled. It returns
    // null when the device refuses the format, which the formats test reports per case.
    ID3D11Texture2D* Texture(UINT Width, UINT Height, DXGI_FORMAT Format)
    {
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = Width;
        Desc.Height = Height;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = Format;
        Desc.SampleDesc.Count = 1;
        Desc.Usage = D3D11_USAGE_DEFAULT;
        Desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        ID3D11Texture2D* Made = nullptr;
        EXPECT_EQ(Device->CreateTexture2D(&Desc, nullptr, &Made), S_OK);
        return Made;
    }

    // The reader's copy of a slot's texture, opened by the handle in its block.
    ID3D11Texture2D* OpenShared(uint32_t Handle)
    {
        ID3D11Texture2D* Opened = nullptr;
        if (FAILED(Device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Handle)), __uuidof(ID3D11Texture2D),
                                              reinterpret_cast<void**>(&Opened))))
        {
            return nullptr;
        }
        return Opened;
    }
};
} // namespace

TEST_F(SharedSurfaces, AChainMakesItsDescriptorAndEverySlotWithTheNamesAReaderOpens)
{
    // A chain named "cam1_exp_layers" with 3 slots.
    SharedSurfaceChain Chain(TEXT("cam1_exp_layers"), 3);
    // The descriptor mapping takes the chain name in parentheses; its first 4 bytes hold the slot
    // count as an int32.
    HANDLE Descriptor = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Quorvel-Chain(cam1_exp_layers)-Desc");
    ASSERT_NE(Descriptor, nullptr);
    const void* View = MapViewOfFile(Descriptor, FILE_MAP_ALL_ACCESS, 0, 0, 4);
    ASSERT_NE(View, nullptr);
    int32_t Count = 0;
    std::memcpy(&Count, View, sizeof Count);
    EXPECT_EQ(Count, 3);
    UnmapViewOfFile(View);
    CloseHandle(Descriptor);
    // Each slot's objects are named after the chain name plus "[index]", for example
    // "cam1_exp_layers[0]".
    for (int Slot = 0; Slot < 3; ++Slot)
    {
        FSlotReader Reader("cam1_exp_layers[" + std::to_string(Slot) + "]");
        ASSERT_TRUE(Reader.Opened()) << Slot;
        EXPECT_TRUE(Reader.Zeroed()) << Slot;
        EXPECT_FALSE(FSlotReader::Signalled(Reader.Read)) << Slot;
        EXPECT_FALSE(FSlotReader::Signalled(Reader.Write)) << Slot;
    }
    EXPECT_EQ(Chain.Writers.Num(), 3);
    // Index 3 is one past the last slot of three, so none of its objects may exist.
    EXPECT_FALSE(FSlotReader(u8"cam1_exp_layers[3]").Opened());
}

TEST_F(SharedSurfaces, ASlotTheReaderMadeFirstStartsOverUnsignalledAndZeroed)
{
    // A reader that made the objects first and left them set, with stale metadata.
    HANDLE Read = CreateEventW(nullptr, TRUE, TRUE, u"Global\\Quorvel.SharedTex(early[0]).ReadStart");
    HANDLE Write = CreateEventW(nullptr, TRUE, TRUE, u"Global\\Quorvel.SharedTex(early[0]).WriteStart");
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, u"Quorvel-SharedTex(early[0])-Metadata");
    void* Stale = MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 32);
    // A non-zero fill lets Zeroed tell whether the chain cleared the block it found.
    std::memset(Stale, 0xAB, 32);
    // The chain meets objects that already exist and are set. The test expects it to use them with
    // both events reset and all 32 bytes cleared.
    SharedSurfaceChain Chain(TEXT("early"), 1);
    FSlotReader Reader("early[0]");
    ASSERT_TRUE(Reader.Opened());
    EXPECT_TRUE(Reader.Zeroed());
    EXPECT_FALSE(FSlotReader::Signalled(Reader.Read));
    EXPECT_FALSE(FSlotReader::Signalled(Reader.Write));
    // The early handles are released only after the checks, so the objects the chain found stay
    // open the whole time.
    UnmapViewOfFile(Stale);
    for (HANDLE Handle : {Read, Write, Mapping})
    {
        CloseHandle(Handle);
    }
}

TEST_F(SharedSurfaces, AWrittenSlotHoldsItsHandleAndTimingBeforeItsReadEventAndTheReaderSeesThePixels)
{
    SharedSurfaceChain Chain(TEXT("pix"), 3);
    SharedSurfaceWriter* Writer = Chain.GetCurrentWriter();
    FSlotReader Reader("pix[0]");
    ID3D11Texture2D* Source = Texture(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
    const uint8_t Pixels[4 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                       25, 26, 27, 28, 29, 30, 31, 32};
    // The row pitch is 16 bytes: 4 pixels of 4 bytes each.
    Context->UpdateSubresource(Source, 0, nullptr, Pixels, 16, 0);
    // Held: the copy is issued but has not run, so the fence check must not signal yet.
    D3D11StandIn::SetQueuePaused(Device, true);
    Writer->Update(Source, 1111, 2222, 77);
    Writer->EnqueueTextureCopy();
    Writer->EnqueueFenceCheck();
    EXPECT_FALSE(FSlotReader::Signalled(Reader.Read)) << "signalled before the copy ran";
    // The handle is written when Update makes the shared texture, before any copy runs. Update's
    // second, third and fourth arguments land at offsets 8 and 16 (64-bit) and 24 (32-bit);
    // offsets 4 and 28 must stay zero.
    EXPECT_NE(Reader.At<uint32_t>(0), 0u) << "the handle is in the block as soon as the texture exists";
    EXPECT_EQ(Reader.At<uint64_t>(8), 1111u);
    EXPECT_EQ(Reader.At<uint64_t>(16), 2222u);
    EXPECT_EQ(Reader.At<uint32_t>(24), 77u);
    EXPECT_EQ(Reader.At<uint32_t>(4), 0u);
    EXPECT_EQ(Reader.At<uint32_t>(28), 0u);
    // Resuming the queue and finishing its work completes the copy, so the second fence check
    // signals Read. CopyQuery is expected to be cleared once that happens.
    D3D11StandIn::SetQueuePaused(Device, false);
    D3D11StandIn::FinishQueuedWork(Device);
    Writer->EnqueueFenceCheck();
    ASSERT_TRUE(FSlotReader::Signalled(Reader.Read));
    EXPECT_EQ(Writer->CopyQuery, nullptr);
    // The reader opens the texture by the 32-bit handle in the block, as another process would.
    ID3D11Texture2D* Opened = OpenShared(Reader.At<uint32_t>(0));
    ASSERT_NE(Opened, nullptr);
    D3D11_TEXTURE2D_DESC Desc;
    Opened->GetDesc(&Desc);
    EXPECT_EQ(Desc.Width, 4u);
    EXPECT_EQ(Desc.Height, 2u);
    unsigned Pitch = 0;
    const uint8_t* Copied = D3D11StandIn::TexturePixels(Opened, &Pitch);
    ASSERT_NE(Copied, nullptr);
    EXPECT_EQ(std::memcmp(Copied, Pixels, sizeof Pixels), 0);
    Opened->Release();
    Source->Release();
}

TEST_F(SharedSurfaces, TheSameSourceKeepsTheSharedTextureAndANewOneReplacesIt)
{
    SharedSurfaceChain Chain(TEXT("keep"), 1);
    // The chain has one slot, so Writers[0] is the only writer.
    SharedSurfaceWriter* Writer = Chain.Writers[0];
    ID3D11Texture2D* First = Texture(8, 8, DXGI_FORMAT_R16G16B16A16_FLOAT);
    ID3D11Texture2D* Second = Texture(16, 8, DXGI_FORMAT_R16G16B16A16_FLOAT);
    Writer->Update(First, 1, 1, 1);
    const uint32_t Handle = Writer->SharedHandle;
    ID3D11Texture2D* Shared = Writer->SharedTexture;
    ASSERT_NE(Handle, 0u);
    // An Update with the same source reuses the shared texture and handle.
    Writer->Update(First, 2, 2, 2);
    EXPECT_EQ(Writer->SharedHandle, Handle);
    EXPECT_EQ(Writer->SharedTexture, Shared);
    // A different source, here 16 wide instead of 8, must get a new shared texture with a new,
    // non-zero handle. Offset 0 of the block must show that new handle.
    Writer->Update(Second, 3, 3, 3);
    EXPECT_NE(Writer->SharedHandle, 0u);
    EXPECT_NE(Writer->SharedHandle, Handle);
    EXPECT_EQ(Writer->Width, 16u);
    FSlotReader Reader("keep[0]");
    EXPECT_EQ(Reader.At<uint32_t>(0), Writer->SharedHandle);
    First->Release();
    Second->Release();
}

TEST_F(SharedSurfaces, SharedTexturesTakeAShareableFormatOfTheSource)
{
    struct FCase
    {
        DXGI_FORMAT Source;
        DXGI_FORMAT Shared;
    };
    // sRGB and typeless sources map to a typed UNORM or FLOAT format, D32_FLOAT maps to R32_FLOAT,
    // and typed formats are kept as they are. Both the writer's Format and the opened texture's
    // description must agree.
    const FCase Cases[] = {
        {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM},
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM},
        {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM},
        {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM},
        {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_FLOAT},
        {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT},
        {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT},
        {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
        {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    };
    SharedSurfaceChain Chain(TEXT("formats"), 1);
    SharedSurfaceWriter* Writer = Chain.Writers[0];
    for (const FCase& Case : Cases)
    {
        ID3D11Texture2D* Source = Texture(4, 4, Case.Source);
        // A format the device cannot make is reported for this case only, and the loop continues
        // with the next one.
        if (!Source)
        {
            ADD_FAILURE() << "the device makes no texture of format " << Case.Source;
            continue;
        }
        Writer->Update(Source, 0, 0, 0);
        EXPECT_EQ(Writer->Format, static_cast<uint32_t>(Case.Shared)) << Case.Source;
        ID3D11Texture2D* Opened = OpenShared(Writer->SharedHandle);
        ASSERT_NE(Opened, nullptr) << Case.Source;
        D3D11_TEXTURE2D_DESC Desc;
        Opened->GetDesc(&Desc);
        EXPECT_EQ(Desc.Format, Case.Shared) << Case.Source;
        Opened->Release();
        // Updating with a null source before this source is released lets each case start without
        // a source.
        Writer->Update(nullptr, 0, 0, 0);
        Source->Release();
    }
}

TEST_F(SharedSurfaces, TheCurrentWriterGoesRoundTheRing)
{
    SharedSurfaceChain Chain(TEXT("ring"), 3);
    // The slot is FrameCounter modulo 3, so counter 3 gives slot 0 and counter 4 gives slot 1.
    for (const auto& [Counter, Slot] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 1}, {-1, 0}})
    {
        Chain.FrameCounter = Counter;
        // -1 as unsigned is 4294967295, which leaves 0.
        EXPECT_EQ(Chain.GetCurrentWriter(), Chain.Writers[Slot]) << Counter;
    }
}

TEST_F(SharedSurfaces, NamesThatWouldNotFitAreRefusedNotCut)
{
    // "Global\Quorvel.SharedTex(" + N + "[2]).WriteStart" and its terminator: 41 units around N.
    const auto Name = [](int32 Length) {
        FString Text;
        for (int32 I = 0; I < Length; ++I)
        {
            Text.AppendChar(TEXT('a'));
        }
        return Text;
    };
    EXPECT_TRUE(SharedSurfaceChain::CanName(TEXT("cam1_exp_layers"), 3));
    // Slot index 2 is one digit. With the limit at 256 units, 215 'a' characters fit exactly and
    // 216 are refused.
    EXPECT_TRUE(SharedSurfaceChain::CanName(Name(256 - 41), 3));
    EXPECT_FALSE(SharedSurfaceChain::CanName(Name(256 - 41 + 1), 3));
    // Ten slots and more have longer numbers.
    EXPECT_FALSE(SharedSurfaceChain::CanName(Name(256 - 41), 11));
    // An empty chain name and a zero slot count are both refused.
    EXPECT_FALSE(SharedSurfaceChain::CanName(FString(), 3));
    EXPECT_FALSE(SharedSurfaceChain::CanName(TEXT("x"), 0));
}
