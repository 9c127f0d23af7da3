// Receivers of the service's textures, against textures a real quorvel-service process shares
// and announces: requests, announcements of every kind, the copy into the engine texture, and
// deletion.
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

#include <csignal>

using namespace QuorvelTest;

namespace
{
// One 8 × 4 half-float texture the service shares as "tex_view": every pixel (0.5, 0.25, 1, 1).
constexpr const char* Textures = R"("textures": [{"id": "tex_view", "width": 8, "height": 4, "format": 10,
    "pixel": [0, 56, 0, 52, 0, 60, 0, 60]}])";

struct FReceiverCase
{
    const char* Name;
    // The texture the receiver asks for.
    const char* Receives;
    // Announcements the service makes once the receiver is there.
    const char* Steps;
    bool bTextureAtEnd;
    // Texture changes the receiver reports after its construction.
    int Changes;
    int FailedOpens;
};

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

class SharedTextureReceiving : public ::testing::TestWithParam<FReceiverCase>
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    FTempDir Files;
    std::vector<std::string> Commands;

    SharedTextureReceiving()
    {
        Module.OnCommandReceived().AddLambda([this](FString Command) { Commands.push_back(ToUtf8String(Command)); });
        Engine.World()->BeginPlay();
        Engine.World()->SpawnActor<AQuorvelSdkActor>();
    }

    // The service with the case's steps, then a command that says every step before it arrived.
    std::string Scenario(const std::string& Steps)
    {
        WriteFile(Files / "scenario.json", std::string("{") + Textures + R"(, "steps": [)" + Steps +
                                               R"({"at": 1.2, "call": "SendExperienceCommand", "cmdId": "done"}]})");
        return Files / "scenario.json";
    }

    // The receiver's engine texture as the GPU holds it, pixel (X, Y).
    static FLinearColor Pixel(const SharedTextureReceiver& Receiver, int32 X, int32 Y)
    {
        FlushRenderingCommands();
        auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
        D3D11StandIn::FinishQueuedWork(Device);
        auto* Native = static_cast<ID3D11Texture2D*>(Receiver.Texture->Resource->TextureRHI->GetNativeResource());
        unsigned Pitch = 0;
        const uint8* Bytes = D3D11StandIn::TexturePixels(Native, &Pitch);
        return FMaterialTexture(Bytes, Pitch, Receiver.Texture->GetSizeX(), Receiver.Texture->GetSizeY(), DXGI_FORMAT_R16G16B16A16_FLOAT)
            .Load(X, Y);
    }
};
} // namespace

TEST_P(SharedTextureReceiving, FollowsWhatTheServiceShares)
{
    const FReceiverCase& Case = GetParam();
    FLogCapture Log;
    FServiceProcess Service({"--scenario", Scenario(Case.Steps)});
    ASSERT_TRUE(Service.WaitUntilRunning());
    ASSERT_TRUE(Engine.PumpUntil([&] { return Module.IsActive(); }));
    auto Receiver = std::make_unique<SharedTextureReceiver>(FString(UTF8_TO_TCHAR(Case.Receives)));
    int Changes = 0;
    Receiver->TextureChangedEvent.AddLambda([&] { ++Changes; });
    const bool bSharedAtStart = std::string(Case.Receives) == "tex_view";
    EXPECT_EQ(Receiver->Texture != nullptr, bSharedAtStart) << "after the request";
    if (bSharedAtStart)
    {
        ASSERT_EQ(Receiver->Texture->GetSizeX(), 8);
        ASSERT_EQ(Receiver->Texture->GetPixelFormat(), PF_FloatRGBA);
        Receiver->EnqueueUpdate();
        const FLinearColor Copied = Pixel(*Receiver, 3, 2);
        EXPECT_EQ(Copied, FLinearColor(0.5f, 0.25f, 1.0f, 1.0f)) << "the service's pixels in the engine texture";
    }
    UTexture2D* First = Receiver->Texture;
    ASSERT_TRUE(Engine.PumpUntil([&] { return !Commands.empty(); })) << Service.Output();
    EXPECT_EQ(Receiver->Texture != nullptr, Case.bTextureAtEnd);
    EXPECT_EQ(Changes, Case.Changes);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "--FAIL--___Open Shared Resource [tex_view]___---"), Case.FailedOpens);
    if (Case.bTextureAtEnd && Case.Changes > 0)
    {
        EXPECT_NE(Receiver->Texture, First) << "a new engine texture";
    }
    // With no texture the update does nothing; with one it copies again.
    Receiver->EnqueueUpdate();
    const int Before = Changes;
    Receiver.reset();
    EXPECT_EQ(Changes, Before + 1) << "deleting a receiver says its texture is gone";
    Service.Signal(SIGTERM);
    Service.Wait();
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedTextureReceiving, ::testing::ValuesIn(ReceiverCases),
                         [](const ::testing::TestParamInfo<FReceiverCase>& Info) { return CaseName(Info.param.Name); });
