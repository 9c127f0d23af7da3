// The stand-in's own side of Direct3D 11: its queue held still, its fast clears, its files and
// processes killed holding textures. What Direct3D 11 itself promises is checked in
// D3D11ContractTests.cpp, on both platforms.
#include "D3D11StandIn/GpuQueue.h"
#include "TestSupport.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace QuorvelTest;

namespace
{
// Runtime is declared first, so it is constructed before the device and destroyed after the
// destructor body has released the device. The file tests find "d3d11." entries under
// Runtime.Path().
class Direct3D11 : public ::testing::Test
{
protected:
    FScopedRuntimeDir Runtime;
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;

    Direct3D11()
    {
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device,
                                    nullptr, &Context),
                  S_OK);
    }
    ~Direct3D11() override
    {
        Context->Release();
        Device->Release();
    }

    // Unlike the contract helper, this one sets no bind flags for any usage and gives staging
    // textures read access only. Pixels must still be tightly packed at Width * 4 bytes per row.
    ID3D11Texture2D* Create(UINT Width, UINT Height, DXGI_FORMAT Format, bool bShared, const void* Pixels = nullptr,
                            D3D11_USAGE Usage = D3D11_USAGE_DEFAULT)
    {
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = Width;
        Desc.Height = Height;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = Format;
        Desc.SampleDesc.Count = 1;
        Desc.Usage = Usage;
        Desc.CPUAccessFlags = Usage == D3D11_USAGE_STAGING ? D3D11_CPU_ACCESS_READ : 0;
        Desc.MiscFlags = bShared ? D3D11_RESOURCE_MISC_SHARED : 0;
        const D3D11_SUBRESOURCE_DATA Initial{Pixels, Width * 4, 0};
        ID3D11Texture2D* Texture = nullptr;
        EXPECT_EQ(Device->CreateTexture2D(&Desc, Pixels ? &Initial : nullptr, &Texture), S_OK);
        return Texture;
    }

    // Every failure gives 0, so callers cannot tell a failed query from a texture without a
    // handle.
    static uintptr_t HandleOf(ID3D11Texture2D* Texture)
    {
        IDXGIResource* Resource = nullptr;
        if (FAILED(Texture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource))))
        {
            return 0;
        }
        HANDLE Handle = nullptr;
        const HRESULT Result = Resource->GetSharedHandle(&Handle);
        Resource->Release();
        return SUCCEEDED(Result) ? reinterpret_cast<uintptr_t>(Handle) : 0;
    }

    // In a forked child, as another process: a device of its own and the texture opened by
    // handle; the child exits with status 1 if it cannot be opened.
    static ID3D11Texture2D* OpenAsAnotherProcess(uintptr_t Handle, ID3D11Device*& ChildDevice, ID3D11DeviceContext*& ChildContext)
    {
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &ChildDevice, nullptr,
                          &ChildContext);
        ID3D11Texture2D* Opened = nullptr;
        if (FAILED(ChildDevice->OpenSharedResource(reinterpret_cast<HANDLE>(Handle), __uuidof(ID3D11Texture2D),
                                                   reinterpret_cast<void**>(&Opened))))
        {
            // _exit skips atexit handlers and static destructors, so the framework state copied
            // into the child by fork is not torn down there.
            _exit(1);
        }
        return Opened;
    }
};
} // namespace

TEST_F(Direct3D11, AnEventQueryIsPendingUntilTheQueueHasRunTheCopyBeforeIt)
{
    std::vector<uint32_t> Pixels(32 * 32, 0x11223344u);
    ID3D11Texture2D* Source = Create(32, 32, DXGI_FORMAT_R8G8B8A8_UNORM, true, Pixels.data());
    ID3D11Texture2D* Target = Create(32, 32, DXGI_FORMAT_R8G8B8A8_UNORM, false, nullptr, D3D11_USAGE_STAGING);
    D3D11_QUERY_DESC QueryDesc{D3D11_QUERY_EVENT, 0};
    ID3D11Query* Query = nullptr;
    ASSERT_EQ(Device->CreateQuery(&QueryDesc, &Query), S_OK);
    BOOL bDone = FALSE;
    // A query that has never been ended has no result to give, so GetData refuses the call.
    EXPECT_EQ(Context->GetData(Query, &bDone, sizeof bDone, 0), DXGI_ERROR_INVALID_CALL) << "never issued";

    // The copy and End are queued but held: GetData must answer S_FALSE, and a DO_NOT_WAIT map of
    // the copy's target must report still drawing.
    D3D11StandIn::SetQueuePaused(Device, true);
    Context->CopyResource(Target, Source);
    Context->End(Query);
    EXPECT_EQ(Context->GetData(Query, &bDone, sizeof bDone, 0), S_FALSE);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    EXPECT_EQ(Context->Map(Target, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &Mapped), DXGI_ERROR_WAS_STILL_DRAWING);
    D3D11StandIn::SetQueuePaused(Device, false);

    // Once the queue runs, a waiting Map returns only after the copy. The query ended after the
    // copy, so it must then be complete.
    ASSERT_EQ(Context->Map(Target, 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
    EXPECT_EQ(Context->GetData(Query, &bDone, sizeof bDone, 0), S_OK);
    EXPECT_TRUE(bDone);
    // 32 * 32 - 1 is the last texel of the last row, which is written only once the whole copy has
    // run.
    EXPECT_EQ(static_cast<uint32_t*>(Mapped.pData)[32 * 32 - 1], 0x11223344u) << "the copy ran before the query";
    Query->Release();
    Target->Release();
    Source->Release();
}

// The stand-in renderer draws into texture memory directly, as the GPU would: it waits for the
// queued copies that read or write the texture it touches, and for no other.
TEST_F(Direct3D11, DirectAccessWaitsOnlyForQueuedWorkOnThatTexture)
{
    std::vector<uint32_t> Pixels(16 * 16, 0x55667788u);
    ID3D11Texture2D* Source = Create(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, false, Pixels.data());
    ID3D11Texture2D* Target = Create(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, false);
    ID3D11Texture2D* Other = Create(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, false);
    D3D11StandIn::SetQueuePaused(Device, true);
    Context->CopyResource(Target, Source);

    // The copy touches only Source and Target, so waiting on Other must return while the queue is
    // held. If it ever blocked, unpausing below lets it finish before the final wait.
    auto Untouched = std::async(std::launch::async, [&] { D3D11StandIn::FinishQueuedWorkOn(Device, Other); });
    const bool bUntouchedAtOnce = Untouched.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(bUntouchedAtOnce) << "waited for a copy that does not touch the texture";
    std::atomic<int> Finished{0};
    // Source is read by the queued copy and Target is written by it, so both waits must block
    // until the queue runs.
    std::thread ReadsSource([&] {
        D3D11StandIn::FinishQueuedWorkOn(Device, Source);
        ++Finished;
    });
    std::thread WritesTarget([&] {
        D3D11StandIn::FinishQueuedWorkOn(Device, Target);
        ++Finished;
    });
    // A hundred milliseconds gives a wrongly returning wait the chance to bump the counter; this
    // is evidence, not proof.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Finished.load(), 0) << "returned while the copy that touches the texture was still queued";
    D3D11StandIn::SetQueuePaused(Device, false);
    ReadsSource.join();
    WritesTarget.join();
    EXPECT_EQ(Finished.load(), 2);
    unsigned Pitch = 0;
    // Read directly after the wait on Target returned, so the copied pixels must already be there.
    const uint8_t* Copied = D3D11StandIn::TexturePixels(Target, &Pitch);
    ASSERT_NE(Copied, nullptr);
    EXPECT_EQ(std::memcmp(Copied, Pixels.data(), Pixels.size() * 4), 0) << "the copy had not run when the wait on its target returned";
    Untouched.wait();
    Other->Release();
    Target->Release();
    Source->Release();
}

// A clear is kept as a GPU's fast clear is: every way of reading the texture sees the colour,
// rows written whole first never receive it, and work queued before it reads what was there.
TEST_F(Direct3D11, AClearedTextureReadsClearedByEveryPathAndWorkQueuedBeforeReadsWhatWasThere)
{
    const uint32_t Old = 0x01020304u;
    const uint32_t Clear = 0xA0B0C0D0u;
    const uint32_t Written = 0x0F0F0F0Fu;
    std::vector<uint32_t> Pixels(8 * 6, Old);
    ID3D11Texture2D* Texture = Create(8, 6, DXGI_FORMAT_R8G8B8A8_UNORM, false, Pixels.data());
    ID3D11Texture2D* Before = Create(8, 6, DXGI_FORMAT_R8G8B8A8_UNORM, false, nullptr, D3D11_USAGE_STAGING);
    ID3D11Texture2D* After = Create(8, 6, DXGI_FORMAT_R8G8B8A8_UNORM, false, nullptr, D3D11_USAGE_STAGING);
    // Returns row Y of a mapped or direct view with the given pitch.
    const auto Row = [](const uint8_t* Memory, unsigned Pitch, unsigned Y) { return reinterpret_cast<const uint32_t*>(Memory + Pitch * Y); };

    // A copy queued before the clear, still waiting when it is issued.
    D3D11StandIn::SetQueuePaused(Device, true);
    // The copy is queued before the clear while the queue is held, so it must read the old pixels.
    // Texel (7, 5) is checked as the last one.
    Context->CopyResource(Before, Texture);
    D3D11StandIn::ClearLater(Texture, &Clear, sizeof Clear);
    D3D11StandIn::SetQueuePaused(Device, false);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    ASSERT_EQ(Context->Map(Before, 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
    EXPECT_EQ(Row(static_cast<const uint8_t*>(Mapped.pData), Mapped.RowPitch, 5)[7], Old) << "the copy issued before the clear saw it";

    // Rows 1 and 2 written whole by a direct writer; the rest read as cleared.
    D3D11StandIn::FinishQueuedWorkOn(Device, Texture);
    unsigned Pitch = 0;
    // Rows 1 and 2 are asked for (3 is an exclusive end, as the loop shows) with the writing flag
    // set. The pending clear must then skip those rows, which the copy below checks.
    uint8_t* Memory = D3D11StandIn::TexturePixelsOfRows(Texture, &Pitch, 1, 3, true);
    ASSERT_NE(Memory, nullptr);
    for (unsigned Y = 1; Y < 3; ++Y)
    {
        for (unsigned X = 0; X < 8; ++X)
        {
            std::memcpy(Memory + Pitch * Y + X * 4, &Written, 4);
        }
    }
    Context->CopyResource(After, Texture);
    ASSERT_EQ(Context->Map(After, 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
    for (unsigned Y = 0; Y < 6; ++Y)
    {
        // Rows 1 and 2 hold the written value; rows 0, 3, 4 and 5 hold the clear colour.
        const uint32_t Expected = Y == 1 || Y == 2 ? Written : Clear;
        for (unsigned X = 0; X < 8; ++X)
        {
            EXPECT_EQ(Row(static_cast<const uint8_t*>(Mapped.pData), Mapped.RowPitch, Y)[X], Expected) << "copied, at " << X << "," << Y;
        }
    }
    // A direct read of the whole texture must agree with the copy: the cleared first row, the
    // written row 2 and the cleared last row.
    const uint8_t* Direct = D3D11StandIn::TexturePixels(Texture, &Pitch);
    EXPECT_EQ(Row(Direct, Pitch, 0)[0], Clear);
    EXPECT_EQ(Row(Direct, Pitch, 2)[7], Written);
    EXPECT_EQ(Row(Direct, Pitch, 5)[7], Clear);

    // Cleared again, then read by a direct reader of a few rows: those rows hold the colour.
    D3D11StandIn::ClearLater(Texture, &Clear, sizeof Clear);
    // Read with the writing flag unset, so the new clear must land even on row 2, which held the
    // written value.
    Direct = D3D11StandIn::TexturePixelsOfRows(Texture, &Pitch, 2, 3, false);
    EXPECT_EQ(Row(Direct, Pitch, 2)[3], Clear);
    After->Release();
    Before->Release();
    Texture->Release();
}

// A shared texture's clear reaches other processes once its own device's context is flushed, as
// its writes do on the real platform; another device's flush leaves it alone.
TEST_F(Direct3D11, ASharedTexturesClearIsWrittenOutWhenItsOwnDeviceFlushes)
{
    std::vector<uint32_t> Pixels(16 * 4, 0x01020304u);
    ID3D11Texture2D* Texture = Create(16, 4, DXGI_FORMAT_B8G8R8A8_UNORM, true, Pixels.data());
    const uint32_t Clear = 0x80706050u;
    // The clear is only recorded until this device's context flushes; the flush is what lets the
    // child see it.
    D3D11StandIn::ClearLater(Texture, &Clear, sizeof Clear);
    Context->Flush();
    const uintptr_t Handle = HandleOf(Texture);
    const pid_t Child = fork();
    if (Child == 0)
    {
        ID3D11Device* ChildDevice = nullptr;
        ID3D11DeviceContext* ChildContext = nullptr;
        ID3D11Texture2D* Opened = OpenAsAnotherProcess(Handle, ChildDevice, ChildContext);
        unsigned Pitch = 0;
        const auto* Seen = reinterpret_cast<const uint32_t*>(D3D11StandIn::TexturePixels(Opened, &Pitch));
        // The child reads all 64 texels straight from the opened texture. It exits 0 when every
        // one is the clear colour and 2 otherwise; status 1 means the open failed.
        _exit(std::all_of(Seen, Seen + 16 * 4, [&](uint32_t Pixel) { return Pixel == Clear; }) ? 0 : 2);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "another process did not see the flushed clear";

    // Another device of this process flushing leaves this device's clear to this device, and
    // does not wait on work it never queued.
    ID3D11Device* Other = nullptr;
    ID3D11DeviceContext* OtherContext = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Other, nullptr, &OtherContext),
              S_OK);
    ID3D11Texture2D* Staging = Create(16, 4, DXGI_FORMAT_B8G8R8A8_UNORM, false, nullptr, D3D11_USAGE_STAGING);
    for (int I = 0; I < 3; ++I)
    {
        // This device's queue numbers its work past anything the other device has run.
        Context->CopyResource(Staging, Texture);
    }
    const uint32_t Again = 0x11111111u;
    D3D11StandIn::ClearLater(Texture, &Again, sizeof Again);
    // Run on another thread with a ten-second cap, so a flush that waits on this device's queued
    // copies shows as a failure instead of a hang.
    auto Flushed = std::async(std::launch::async, [&] { OtherContext->Flush(); });
    const bool bReturned = Flushed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(bReturned) << "another device's flush waited on this device's work";
    // The loop below keeps queuing copies on the other device every 10 ms until the blocked flush
    // returns.
    if (!bReturned)
    {
        // Work on the other device moves its count on, so that the wait ends and the test with it.
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = 4;
        Desc.Height = 4;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        Desc.SampleDesc.Count = 1;
        ID3D11Texture2D* A = nullptr;
        ID3D11Texture2D* B = nullptr;
        Other->CreateTexture2D(&Desc, nullptr, &A);
        Other->CreateTexture2D(&Desc, nullptr, &B);
        while (Flushed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        {
            OtherContext->CopyResource(A, B);
        }
        A->Release();
        B->Release();
    }
    // Only this device's own flush may write out the second clear; the last texel must then hold
    // it.
    Context->Flush();
    unsigned Pitch = 0;
    const auto* Mine = reinterpret_cast<const uint32_t*>(D3D11StandIn::TexturePixels(Texture, &Pitch));
    EXPECT_EQ(Mine[16 * 4 - 1], Again);
    OtherContext->Release();
    Other->Release();
    Staging->Release();
    Texture->Release();
}

TEST_F(Direct3D11, ASharedTextureDiesWithItsLastReference)
{
    ID3D11Texture2D* Texture = Create(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, true);
    const uintptr_t Handle = HandleOf(Texture);
    ID3D11Texture2D* Opened = nullptr;
    ASSERT_EQ(Device->OpenSharedResource(reinterpret_cast<HANDLE>(Handle), __uuidof(ID3D11Texture2D),
                                         reinterpret_cast<void**>(&Opened)),
              S_OK);
    char Name[64];
    // The file name is "/d3d11." followed by the handle as eight upper-case hex digits, inside the
    // runtime directory. Its permission bits must be 0600.
    std::snprintf(Name, sizeof Name, "/d3d11.%08X", static_cast<unsigned>(Handle));
    const std::string File = Runtime.Path() + Name;
    struct stat St{};
    ASSERT_EQ(stat(File.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    Texture->Release();
    // The creator's reference is gone, but Opened still holds the texture, so its file stays.
    EXPECT_EQ(stat(File.c_str(), &St), 0) << "still opened";
    Opened->Release();
    // After the last reference is released, the file must be gone.
    EXPECT_NE(stat(File.c_str(), &St), 0);
}

TEST_F(Direct3D11, TexturesOfAKilledProcessAreRemovedByTheNextProcessThatSharesOne)
{
    // Lists the runtime directory's entries whose names start with "d3d11.", one per live shared
    // texture.
    auto TextureFiles = [this] {
        std::vector<std::string> Files;
        DIR* Listing = opendir(Runtime.Path().c_str());
        while (const dirent* Entry = readdir(Listing))
        {
            if (std::strncmp(Entry->d_name, "d3d11.", 6) == 0)
            {
                Files.push_back(Entry->d_name);
            }
        }
        closedir(Listing);
        return Files;
    };
    // A child shares two textures and is killed holding them.
    int Ready[2];
    // The child writes 1 only once both shared textures exist, or 0 if either creation failed. The
    // parent blocks in read until then, so the file counts below see the child's textures.
    ASSERT_EQ(pipe(Ready), 0);
    const pid_t Child = fork();
    if (Child == 0)
    {
        ID3D11Device* ChildDevice = nullptr;
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &ChildDevice, nullptr, nullptr);
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = 16;
        Desc.Height = 16;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        Desc.SampleDesc.Count = 1;
        Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        ID3D11Texture2D* Held[2] = {};
        ChildDevice->CreateTexture2D(&Desc, nullptr, &Held[0]);
        ChildDevice->CreateTexture2D(&Desc, nullptr, &Held[1]);
        const char Byte = Held[0] && Held[1] ? 1 : 0;
        (void)!write(Ready[1], &Byte, 1);
        // Keeps the child alive, holding its textures, until the parent kills it.
        pause();
        _exit(0);
    }
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    ASSERT_EQ(Byte, 1);
    EXPECT_EQ(TextureFiles().size(), 2u);

    // While the child lives its textures stay.
    ID3D11Texture2D* Mine = Create(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, true);
    EXPECT_EQ(TextureFiles().size(), 3u);
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
    // The child is killed and reaped, yet its two files remain because no process has shared a
    // texture since.
    EXPECT_EQ(TextureFiles().size(), 3u) << "nobody has looked yet";

    ID3D11Texture2D* Next = Create(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, true);
    // Sharing Next sweeps out the dead child's two files and leaves Mine and Next.
    EXPECT_EQ(TextureFiles().size(), 2u) << "only the two held here are left";
    IDXGIResource* Resource = nullptr;
    ASSERT_EQ(Mine->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource)), S_OK);
    HANDLE Handle = nullptr;
    Resource->GetSharedHandle(&Handle);
    Resource->Release();
    ID3D11Texture2D* Opened = nullptr;
    // Mine's handle still opens after the sweep, so a texture held by a live process is kept.
    EXPECT_EQ(Device->OpenSharedResource(Handle, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&Opened)), S_OK)
        << "a held texture survives the sweep";
    Opened->Release();
    Next->Release();
    Mine->Release();
    close(Ready[0]);
    close(Ready[1]);
}

// The stand-in leaves out a copy that would change nothing: neither texture changed since the
// last copy between them. Every way a texture's pixels change must make the next copy happen.
TEST_F(Direct3D11, ACopyIsLeftOutOnlyWhenNeitherTextureChangedSinceTheLastCopyBetweenThem)
{
    enum class EStep
    {
        Copy,
        CopyOtherSource,
        UpdateSource,
        UpdateTarget,
        ClearSource,
        WriteSourceDirectly,
        ReadTarget,
        UpdateSourceThroughAnotherOfItsObjects,
    };
    struct FCase
    {
        const char* Name;
        std::vector<EStep> Steps;
        // Copies left out by this case alone, measured from the device's counter before it runs.
        // For example, three copies with nothing between: the first runs and the next two are
        // skipped, giving 2.
        uint64_t LeftOut;
    };
    const FCase Cases[] = {
        {"nothing changed", {EStep::Copy, EStep::Copy}, 1},
        {"nothing changed, three times", {EStep::Copy, EStep::Copy, EStep::Copy}, 2},
        {"the target only read", {EStep::Copy, EStep::ReadTarget, EStep::Copy}, 1},
        {"the source updated", {EStep::Copy, EStep::UpdateSource, EStep::Copy}, 0},
        {"the target updated", {EStep::Copy, EStep::UpdateTarget, EStep::Copy}, 0},
        {"the source cleared", {EStep::Copy, EStep::ClearSource, EStep::Copy}, 0},
        {"the source written directly", {EStep::Copy, EStep::WriteSourceDirectly, EStep::Copy}, 0},
        {"another source copied between", {EStep::Copy, EStep::CopyOtherSource, EStep::Copy}, 0},
        {"the shared source updated through another of its objects", {EStep::Copy, EStep::UpdateSourceThroughAnotherOfItsObjects, EStep::Copy}, 0},
        {"the source updated, copied, then cleared", {EStep::Copy, EStep::UpdateSource, EStep::Copy, EStep::ClearSource, EStep::Copy}, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        constexpr UINT Width = 8;
        constexpr UINT Height = 4;
        // Reset per case; each call to Filled bumps it, so every fill differs. The first fill
        // gives 0x10000001.
        uint32_t Next = 0x10000000u;
        const auto Filled = [&] { return std::vector<uint32_t>(Width * Height, ++Next); };
        const std::vector<uint32_t> First = Filled();
        ID3D11Texture2D* Source = Create(Width, Height, DXGI_FORMAT_R8G8B8A8_UNORM, true, First.data());
        ID3D11Texture2D* Other = Create(Width, Height, DXGI_FORMAT_R8G8B8A8_UNORM, false, Filled().data());
        ID3D11Texture2D* Target = Create(Width, Height, DXGI_FORMAT_R8G8B8A8_UNORM, false);
        ID3D11Texture2D* SourceAgain = nullptr;
        // Source is shared so that it can be opened again as SourceAgain, the same texture reached
        // through a second object.
        ASSERT_EQ(Device->OpenSharedResource(reinterpret_cast<HANDLE>(HandleOf(Source)), __uuidof(ID3D11Texture2D),
                                             reinterpret_cast<void**>(&SourceAgain)),
                  S_OK);
        const uint64_t LeftOutBefore = D3D11StandIn::CopiesLeftOut(Device);
        for (const EStep Step : Case.Steps)
        {
            // A fresh fill is made for every step, even steps that ignore it, so any change a step
            // does make always differs from what came before.
            const std::vector<uint32_t> Pixels = Filled();
            switch (Step)
            {
            case EStep::Copy:
                Context->CopyResource(Target, Source);
                break;
            case EStep::CopyOtherSource:
                Context->CopyResource(Target, Other);
                break;
            case EStep::UpdateSource:
                Context->UpdateSubresource(Source, 0, nullptr, Pixels.data(), Width * 4, 0);
                break;
            case EStep::UpdateTarget:
                Context->UpdateSubresource(Target, 0, nullptr, Pixels.data(), Width * 4, 0);
                break;
            case EStep::ClearSource:
                // Clears Source to the step's first texel value, 4 bytes wide.
                D3D11StandIn::ClearLater(Source, Pixels.data(), 4);
                break;
            case EStep::WriteSourceDirectly:
            {
                // Queued work on Source is finished before its memory is written directly, as in
                // the clear test.
                D3D11StandIn::FinishQueuedWorkOn(Device, Source);
                unsigned Pitch = 0;
                uint8_t* Memory = D3D11StandIn::TexturePixelsOfRows(Source, &Pitch, 0, Height, true);
                for (UINT Y = 0; Y < Height; ++Y)
                {
                    std::memcpy(Memory + Pitch * Y, Pixels.data() + Width * Y, Width * 4);
                }
                break;
            }
            case EStep::ReadTarget:
            {
                // Only reads the target. This must not count as a change, so the next copy may
                // still be left out.
                D3D11StandIn::FinishQueuedWorkOn(Device, Target);
                unsigned Pitch = 0;
                EXPECT_NE(D3D11StandIn::TexturePixelsToRead(Target, &Pitch), nullptr);
                break;
            }
            case EStep::UpdateSourceThroughAnotherOfItsObjects:
                Context->UpdateSubresource(SourceAgain, 0, nullptr, Pixels.data(), Width * 4, 0);
                break;
            }
        }
        // With all queued work run, the target must match the source as it stood at the last copy,
        // whether that copy ran or was left out.
        D3D11StandIn::FinishQueuedWork(Device);
        unsigned SourcePitch = 0;
        unsigned TargetPitch = 0;
        const uint8_t* Want = D3D11StandIn::TexturePixelsToRead(Source, &SourcePitch);
        const uint8_t* Got = D3D11StandIn::TexturePixelsToRead(Target, &TargetPitch);
        for (UINT Y = 0; Y < Height; ++Y)
        {
            EXPECT_EQ(std::memcmp(Want + SourcePitch * Y, Got + TargetPitch * Y, Width * 4), 0)
                << "row " << Y << " of the target is not the source's after the last copy: " << std::hex
                << *reinterpret_cast<const uint32_t*>(Got + TargetPitch * Y) << " beside " << *reinterpret_cast<const uint32_t*>(Want + SourcePitch * Y);
        }
        // The count of left-out copies must match the case exactly: a change that fails to force a
        // copy raises it, and a needlessly made copy lowers it.
        EXPECT_EQ(D3D11StandIn::CopiesLeftOut(Device) - LeftOutBefore, Case.LeftOut);
        SourceAgain->Release();
        Target->Release();
        Other->Release();
        Source->Release();
    }
}

// Another process's change of a shared texture makes this one's next copy from it happen.
TEST_F(Direct3D11, ACopyFromASharedTextureIsMadeAgainWhenAnotherProcessChangedIt)
{
    constexpr UINT Width = 8;
    constexpr UINT Height = 4;
    const std::vector<uint32_t> Before(Width * Height, 0x01010101u);
    const std::vector<uint32_t> After(Width * Height, 0x02020202u);
    ID3D11Texture2D* Source = Create(Width, Height, DXGI_FORMAT_R8G8B8A8_UNORM, true, Before.data());
    ID3D11Texture2D* Target = Create(Width, Height, DXGI_FORMAT_R8G8B8A8_UNORM, false);
    Context->CopyResource(Target, Source);
    // The second copy has nothing changed before it, so the counter must rise by at least one.
    Context->CopyResource(Target, Source);
    D3D11StandIn::FinishQueuedWork(Device);
    const uint64_t LeftOut = D3D11StandIn::CopiesLeftOut(Device);
    EXPECT_GE(LeftOut, 1u) << "an unchanged copy was made again";
    const uintptr_t Handle = HandleOf(Source);
    const pid_t Child = fork();
    if (Child == 0)
    {
        ID3D11Device* ChildDevice = nullptr;
        ID3D11DeviceContext* ChildContext = nullptr;
        ID3D11Texture2D* Opened = OpenAsAnotherProcess(Handle, ChildDevice, ChildContext);
        // The change is made by the child's own device. Its queued work is finished before _exit,
        // so the write is in place when the parent resumes.
        ChildContext->UpdateSubresource(Opened, 0, nullptr, After.data(), Width * 4, 0);
        D3D11StandIn::FinishQueuedWork(ChildDevice);
        _exit(0);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    ASSERT_EQ(WEXITSTATUS(Status), 0);
    Context->CopyResource(Target, Source);
    D3D11StandIn::FinishQueuedWork(Device);
    // The counter must not move: the copy after the child's change has to be made.
    EXPECT_EQ(D3D11StandIn::CopiesLeftOut(Device), LeftOut) << "the copy after another process's change was left out";
    unsigned Pitch = 0;
    const auto* Seen = D3D11StandIn::TexturePixelsToRead(Target, &Pitch);
    // Seen + Pitch * (Height - 1) is the first texel of the last row, which must now hold the
    // child's value.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(Seen + Pitch * (Height - 1)), After.back());
    Target->Release();
    Source->Release();
}
