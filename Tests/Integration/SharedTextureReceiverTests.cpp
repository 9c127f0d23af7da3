// Receivers of the service's textures, against textures a real quorvel-service process shares
// and announces: requests, announcements of every kind, the copy into the engine texture, and
// deletion.
#include "AnnouncedTexture.h"
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "D3D11StandIn/GpuQueue.h"
#include "DynamicRHI.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "Materials/MaterialShading.h"
#include "QuorvelSdkActor.h"
#include "RenderingThread.h"
#include "Sharing/SharedTextureReceiver.h"
#include "TextureResource.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

using namespace QuorvelTest;

namespace
{
// One 8 × 4 half-float texture the service shares as "tex_view": every pixel (0.5, 0.25, 1, 1).
constexpr const char* Textures = R"("textures": [{"id": "tex_view", "width": 8, "height": 4, "format": 10,
    "pixel": [0, 56, 0, 52, 0, 60, 0, 60]}])";

// One parameterized case: a receiver for Receives, the service's extra announcements in Steps, and
// what the test expects once the closing "done" command has arrived.
struct FReceiverCase
{
    // CaseName turns this text into the gtest case name.
    const char* Name;
    // The texture the receiver asks for.
    const char* Receives;
    // Announcements the service makes once the receiver is there.
    const char* Steps;
    // Whether the receiver still holds an engine texture once every step has arrived.
    bool bTextureAtEnd;
    // Texture changes the receiver reports after its construction.
    int Changes;
    // How many "Open Shared Resource [tex_view]" errors the plugin's log is expected to contain.
    int FailedOpens;
};

// Each Steps string ends in a comma, because Scenario appends the closing command after it; an
// empty string leaves only that command. Only the "tex_view" cases ask for the texture the
// scenario shares, so the others start with no texture.
const FReceiverCase ReceiverCases[] = {
    {"a name the service does not share: no texture, no change until announced", "nothing_view", "", false, 0, 0},
    {"an announcement of another name changes nothing", "tex_view",
     R"({"at": 1.0, "call": "NotifyExternalTexturesUpdated", "textureInfo": [{"id": "other_view", "info": {"handle": 5, "width": 8, "height": 4, "format": 10}}]},)",
     true, 0, 0},
    {"an announcement with width 0 drops the texture and says so", "tex_view",
     R"({"at": 1.0, "call": "NotifyExternalTexturesUpdated", "textureInfo": [{"id": "tex_view", "info": {"handle": 5, "width": 0, "height": 4, "format": 10}}]},)",
     false, 1, 0},
    {"the same handle announced again makes a new texture and says so", "tex_view",
     R"({"at": 1.0, "call": "NotifyExternalTexturesUpdated", "shared": ["tex_view"]},)", true, 1, 0},
    {"a handle that does not open: logged, no texture, and the owners are told", "tex_view",
     R"({"at": 1.0, "call": "NotifyExternalTexturesUpdated", "textureInfo": [{"id": "tex_view", "info": {"handle": 2063597568, "width": 8, "height": 4, "format": 10}}]},)",
     false, 1, 1},
};

// Fixture for one receiver case: a test engine with play begun and an SDK actor spawned, a
// temporary directory for the scenario, and every command the module relays, collected in arrival
// order.
class SharedTextureReceiving : public ::testing::TestWithParam<FReceiverCase>
{
protected:
    FTestEngine Engine;
    // Declared after Engine, so by member order the module is fetched only once the test engine
    // exists.
    FQuorvel& Module = QuorvelModule();
    FTempDir Files;
    // A non-empty list means the "done" command has arrived, and with it every step scheduled
    // earlier.
    std::vector<std::string> Commands;

    SharedTextureReceiving()
    {
        // Subscribed before the actor is spawned, so no command relayed once the SDK actor runs is
        // missed.
        Module.OnCommandReceived().AddLambda([this](FString Command) { Commands.push_back(ToUtf8String(Command)); });
        Engine.World()->BeginPlay();
        Engine.World()->SpawnActor<AQuorvelSdkActor>();
    }

    // The service with the case's steps, then a command that says every step before it arrived.
    std::string Scenario(const std::string& Steps)
    {
        // The closing command is scheduled at 1.2, after every case's step at 1.0, so its arrival
        // marks that all the steps have been delivered.
        WriteFile(Files / "scenario.json", std::string("{") + Textures + R"(, "steps": [)" + Steps +
                                               R"({"at": 1.2, "call": "SendExperienceCommand", "cmdId": "done"}]})");
        return Files / "scenario.json";
    }

    // The receiver's engine texture as the GPU holds it, pixel (X, Y).
    static FLinearColor Pixel(const SharedTextureReceiver& Receiver, int32 X, int32 Y)
    {
        // EnqueueUpdate only queues the copy. Flushing runs it on the rendering thread, and
        // FinishQueuedWork waits for the device's queued work, so the bytes read below are the
        // copied ones.
        FlushRenderingCommands();
        auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
        D3D11StandIn::FinishQueuedWork(Device);
        auto* Native = static_cast<ID3D11Texture2D*>(Receiver.Texture->Resource->TextureRHI->GetNativeResource());
        unsigned Pitch = 0;
        const uint8* Bytes = D3D11StandIn::TexturePixels(Native, &Pitch);
        // Decoded as four 16-bit floats per texel, matching the PF_FloatRGBA format asserted
        // before the copy.
        return FMaterialTexture(Bytes, Pitch, Receiver.Texture->GetSizeX(), Receiver.Texture->GetSizeY(), DXGI_FORMAT_R16G16B16A16_FLOAT)
            .Load(X, Y);
    }
};
} // namespace

// Starts the service and waits for the module to become active, so the request reaches a live
// connection. It then follows one receiver from its request, through the case's announcements, to
// its deletion.
TEST_P(SharedTextureReceiving, FollowsWhatTheServiceShares)
{
    const FReceiverCase& Case = GetParam();
    FLogCapture Log;
    FServiceProcess Service({"--scenario", Scenario(Case.Steps)});
    ASSERT_TRUE(Service.WaitUntilRunning());
    ASSERT_TRUE(Engine.PumpUntil([&] { return Module.IsActive(); }));
    // The receiver makes its request in its constructor; for "tex_view" the texture already exists
    // when the constructor returns.
    auto Receiver = std::make_unique<SharedTextureReceiver>(FString(UTF8_TO_TCHAR(Case.Receives)));
    int Changes = 0;
    // Subscribed after construction, so the count covers only the changes the case's steps cause,
    // plus the deletion below.
    Receiver->TextureChangedEvent.AddLambda([&] { ++Changes; });
    const bool bSharedAtStart = std::string(Case.Receives) == "tex_view";
    EXPECT_EQ(Receiver->Texture != nullptr, bSharedAtStart) << "after the request";
    if (bSharedAtStart)
    {
        ASSERT_EQ(Receiver->Texture->GetSizeX(), 8);
        ASSERT_EQ(Receiver->Texture->GetPixelFormat(), PF_FloatRGBA);
        // Pixel (3, 2) lies inside the 8 × 4 texture, and the service writes the same value to
        // every pixel.
        Receiver->EnqueueUpdate();
        const FLinearColor Copied = Pixel(*Receiver, 3, 2);
        EXPECT_EQ(Copied, FLinearColor(0.5f, 0.25f, 1.0f, 1.0f)) << "the service's pixels in the engine texture";
    }
    // Kept so that a case which makes the texture again can check that a different object replaced
    // it.
    UTexture2D* First = Receiver->Texture;
    // The "done" command is the last step, so once it arrives every announcement in the case has
    // been handled.
    ASSERT_TRUE(Engine.PumpUntil([&] { return !Commands.empty(); })) << Service.Output();
    EXPECT_EQ(Receiver->Texture != nullptr, Case.bTextureAtEnd);
    EXPECT_EQ(Changes, Case.Changes);
    // Only the case whose handle does not open expects this error, and exactly once.
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "--FAIL--___Open Shared Resource [tex_view]___---"), Case.FailedOpens);
    if (Case.bTextureAtEnd && Case.Changes > 0)
    {
        // Announcing the same handle again still yields a new UTexture2D rather than updating the
        // old one.
        EXPECT_NE(Receiver->Texture, First) << "a new engine texture";
    }
    // With no texture the update does nothing; with one it copies again.
    Receiver->EnqueueUpdate();
    const int Before = Changes;
    // Every case, including one that never had a texture, reports exactly one change on deletion.
    Receiver.reset();
    EXPECT_EQ(Changes, Before + 1) << "deleting a receiver says its texture is gone";
    Service.Signal(SIGTERM);
    Service.Wait();
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedTextureReceiving, ::testing::ValuesIn(ReceiverCases),
                         [](const ::testing::TestParamInfo<FReceiverCase>& Info) { return CaseName(Info.param.Name); });

namespace
{
// Fixture for the textures the service makes from its own metadata. It has the same engine, module
// and command collection as the receiver cases, plus Until to wait for a named command.
class ServiceTextures : public ::testing::Test
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    FTempDir Files;
    std::vector<std::string> Commands;

    ServiceTextures()
    {
        Module.OnCommandReceived().AddLambda([this](FString Command) { Commands.push_back(ToUtf8String(Command)); });
        Engine.World()->BeginPlay();
        Engine.World()->SpawnActor<AQuorvelSdkActor>();
    }

    // Pumps until the command arrives (every step before it has arrived too).
    bool Until(const std::string& Command)
    {
        // Searches every command received so far; Command is captured by reference and outlives
        // the pump.
        return Engine.PumpUntil([&] { return std::find(Commands.begin(), Commands.end(), Command) != Commands.end(); });
    }

    // The engine texture's texels as floats, after the receiver's copy.
    static std::vector<float> Texels(SharedTextureReceiver& Receiver)
    {
        // Queues the receiver's copy, then flushes and waits for the device as Pixel does, before
        // reading the native texture.
        Receiver.EnqueueUpdate();
        FlushRenderingCommands();
        auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
        D3D11StandIn::FinishQueuedWork(Device);
        auto* Native = static_cast<ID3D11Texture2D*>(Receiver.Texture->Resource->TextureRHI->GetNativeResource());
        D3D11_TEXTURE2D_DESC Desc;
        Native->GetDesc(&Desc);
        unsigned Pitch = 0;
        const uint8* Bytes = D3D11StandIn::TexturePixels(Native, &Pitch);
        std::vector<float> Out;
        for (UINT Y = 0; Y < Desc.Height; ++Y)
        {
            for (UINT X = 0; X < Desc.Width; ++X)
            {
                // An R32_FLOAT texel is read as one 4-byte float at Y × Pitch + X × 4; any other
                // format is decoded to four floats. A 64 × 36 cutoff therefore gives 2304 values,
                // and a 640 × 360 colour texture gives 921600.
                if (Desc.Format == DXGI_FORMAT_R32_FLOAT)
                {
                    float Value;
                    std::memcpy(&Value, Bytes + Y * Pitch + X * 4, sizeof Value);
                    Out.push_back(Value);
                }
                else
                {
                    const FLinearColor C = FMaterialTexture(Bytes, Pitch, static_cast<int32>(Desc.Width), static_cast<int32>(Desc.Height), Desc.Format).Load(X, Y);
                    Out.insert(Out.end(), {C.R, C.G, C.B, C.A});
                }
            }
        }
        return Out;
    }
};
} // namespace

// Metadata for one camera, one video input projected onto it and one viewfinder makes the service
// share four textures whose names come from those identifiers. "listed" is sent after the
// metadata, so the textures exist once it arrives.
TEST_F(ServiceTextures, TheServiceSharesItsVideoCutoffAndViewTexturesAndTheyChange)
{
    WriteFile(Files / "scenario.json", R"({"steps": [
        {"at": 0.0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "cam", "renderResolutionWidth": 64, "renderResolutionHeight": 36}]},
        {"at": 0.0, "call": "UpdateVideoInputMetadata", "videoInputs": [{"identifier": "webcam", "projectToCameras": ["cam"]}]},
        {"at": 0.0, "call": "UpdateViewfinderMetadata", "viewfinders": [{"identifier": "screen", "currentPosition": {"x": 0, "y": 1, "z": 0}}]},
        {"at": 0.1, "call": "SendExperienceCommand", "cmdId": "listed"}]})");
    FServiceProcess Service({"--scenario", Files / "scenario.json"});
    ASSERT_TRUE(Service.WaitUntilRunning());
    ASSERT_TRUE(Until("listed")) << Service.Output();
    struct FExpected
    {
        const char* Name;
        int32 Width;
        int32 Height;
        EPixelFormat Format;
    };
    // The cutoff takes the camera's render resolution of 64 × 36; the video and view sizes are not
    // set in this metadata.
    const FExpected Expected[] = {{"webcam_latest_color", 640, 360, PF_FloatRGBA},
                                  {"webcam_latest_depth", 160, 90, PF_R32_FLOAT},
                                  {"cam_fg_cutoff", 64, 36, PF_R32_FLOAT},
                                  {"screen_view", 640, 360, PF_FloatRGBA}};
    for (const FExpected& Texture : Expected)
    {
        // Each receiver lives for one iteration and is deleted before the next one is made.
        SharedTextureReceiver Receiver(FString(UTF8_TO_TCHAR(Texture.Name)));
        ASSERT_NE(Receiver.Texture, nullptr) << Texture.Name;
        EXPECT_EQ(Receiver.Texture->GetSizeX(), Texture.Width) << Texture.Name;
        EXPECT_EQ(Receiver.Texture->GetSizeY(), Texture.Height) << Texture.Name;
        EXPECT_EQ(Receiver.Texture->GetPixelFormat(), Texture.Format) << Texture.Name;
    }
    // The video: a person somewhere (covered pixels), 2.38 to 2.5 m away in the depth image; the
    // cutoff is the person's distance in centimetres where they stand and the user's elsewhere.
    SharedTextureReceiver Color(TEXT("webcam_latest_color"));
    SharedTextureReceiver Depth(TEXT("webcam_latest_depth"));
    SharedTextureReceiver Cutoff(TEXT("cam_fg_cutoff"));
    const std::vector<float> First = Texels(Color);
    size_t Covered = 0;
    // Index 3, and every fourth index after it, is an alpha value; a pixel counts as covered when
    // its alpha is above 0.99.
    for (size_t I = 3; I < First.size(); I += 4)
    {
        Covered += First[I] > 0.99f;
    }
    // First.size() / 4 is the pixel count, so the person must cover more than 2% of the pixels and
    // less than half: for 230400 pixels, between 4608 and 115200.
    EXPECT_GT(Covered, First.size() / 4 / 50) << "the person covers part of the picture";
    EXPECT_LT(Covered, First.size() / 4 / 2);
    float Nearest = 1e9f;
    float Farthest = 0.0f;
    for (const float Metres : Texels(Depth))
    {
        // Zero and negative depths are skipped, so they cannot pull Nearest below the 2.37 bound.
        if (Metres > 0.0f)
        {
            Nearest = std::min(Nearest, Metres);
            Farthest = std::max(Farthest, Metres);
        }
    }
    EXPECT_GE(Nearest, 2.37f);
    EXPECT_LE(Farthest, 2.5f);
    EXPECT_LT(Nearest, Farthest);
    const std::vector<float> Cut = Texels(Cutoff);
    // Cut[0] is texel (0, 0), the first value Texels pushes.
    EXPECT_EQ(Cut[0], 250.0f) << "the top-left corner is no person: the user's distance";
    EXPECT_LT(*std::min_element(Cut.begin(), Cut.end()), 245.0f) << "the person's own distance where they stand";
    // Written at the video's rate: the person moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Compared with the first read, which was taken at least 300 ms earlier.
    EXPECT_NE(Texels(Color), First);
    Service.Signal(SIGTERM);
    Service.Wait();
}

// The camera is resized at 0.5 s, so the service makes the cutoff texture again with a new handle
// while the loop below keeps queuing copies.
TEST_F(ServiceTextures, ATextureMadeAgainWithANewHandleWhileTheGameCopiesItIsFollowed)
{
    WriteFile(Files / "scenario.json", R"({"steps": [
        {"at": 0.0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "cam", "renderResolutionWidth": 64, "renderResolutionHeight": 36}]},
        {"at": 0.0, "call": "SendExperienceCommand", "cmdId": "listed"},
        {"at": 0.5, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "cam", "renderResolutionWidth": 32, "renderResolutionHeight": 18}]},
        {"at": 0.5, "call": "SendExperienceCommand", "cmdId": "resized"}]})");
    FServiceProcess Service({"--scenario", Files / "scenario.json"});
    ASSERT_TRUE(Service.WaitUntilRunning());
    ASSERT_TRUE(Until("listed")) << Service.Output();
    SharedTextureReceiver Cutoff(TEXT("cam_fg_cutoff"));
    ASSERT_NE(Cutoff.Texture, nullptr);
    // Info.handle is the handle from the last announcement the receiver took; it is kept to show
    // that the resize brought a new handle.
    const int64_t FirstHandle = Cutoff.Info.handle;
    int Changes = 0;
    // Subscribed after construction, so only the resize is counted.
    Cutoff.TextureChangedEvent.AddLambda([&] { ++Changes; });
    // The game copies every frame while the service makes the texture again.
    ASSERT_TRUE(Engine.PumpUntil([&] {
        // A copy is queued on every pump, so copies are still pending when the new texture is
        // announced.
        Cutoff.EnqueueUpdate();
        return std::find(Commands.begin(), Commands.end(), "resized") != Commands.end();
    })) << Service.Output();
    // One change for the resize, and none for the copies.
    EXPECT_EQ(Changes, 1);
    EXPECT_NE(Cutoff.Info.handle, FirstHandle);
    ASSERT_NE(Cutoff.Texture, nullptr);
    EXPECT_EQ(Cutoff.Texture->GetSizeX(), 32);
    EXPECT_EQ(Cutoff.Texture->GetSizeY(), 18);
    // Gives the service time to write the new texture before it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<float> Cut = Texels(Cutoff);
    // R32_FLOAT gives one float per texel: 32 × 18 = 576.
    ASSERT_EQ(Cut.size(), 32u * 18u);
    EXPECT_EQ(Cut[0], 250.0f) << "the new texture's pixels, written by the service";
    Service.Signal(SIGTERM);
    Service.Wait();
}

// Announces through FAnnouncedTexture instead of a service process, and holds the rendering thread
// busy. It checks that an announcement returns without waiting for rendering, and that the old
// texture can be collected while a copy queued for it is still pending.
TEST(ReceiverAnnouncements, AnAnnouncementNeverWaitsForTheRenderingThreadAndQueuedCopiesOutliveTheOldTexture)
{
    FTestEngine Engine;
    Engine.World()->BeginPlay();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    // Enough for either size announced below.
    const uint16_t Texels[16 * 8 * 4] = {};
    // Made before any texture is announced; the assertion after First shows that the announcement
    // gave it one.
    SharedTextureReceiver Receiver(TEXT("held_view"));
    FAnnouncedTexture First("held_view", 8, 4, DXGI_FORMAT_R16G16B16A16_FLOAT, Texels, 8);
    ASSERT_NE(Receiver.Texture, nullptr);
    Receiver.EnqueueUpdate();
    FlushRenderingCommands();

    // The rendering thread is busy until the game thread lets it go.
    std::atomic<bool> bLetGo{false};
    std::atomic<bool> bRenderingBusy{true};
    // Blocks the rendering thread until bLetGo is set, giving up after 10000 sleeps of one
    // millisecond so the test cannot hang without end.
    ENQUEUE_RENDER_COMMAND(Busy)([&](FRHICommandListImmediate&) {
        for (int Waited = 0; !bLetGo && Waited < 10000; ++Waited)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bRenderingBusy = false;
    });
    // Queued behind Busy, so this copy into the 8 × 4 texture cannot run until the rendering
    // thread is let go.
    Receiver.EnqueueUpdate();
    UTexture2D* Old = Receiver.Texture;
    FAnnouncedTexture Second("held_view", 16, 8, DXGI_FORMAT_R16G16B16A16_FLOAT, Texels, 8);
    // Still true means the second announcement returned while Busy was running.
    EXPECT_TRUE(bRenderingBusy) << "the announcement waited for the rendering thread";
    ASSERT_NE(Receiver.Texture, nullptr);
    EXPECT_NE(Receiver.Texture, Old);
    EXPECT_EQ(Receiver.Texture->GetSizeX(), 16);
    // The old texture object goes at once; the copy queued for it still runs after that.
    CollectGarbage();
    bLetGo = true;
    FlushRenderingCommands();
    EXPECT_FALSE(bRenderingBusy);
    // A copy into the new 16 × 8 texture, run to completion.
    Receiver.EnqueueUpdate();
    FlushRenderingCommands();
}
