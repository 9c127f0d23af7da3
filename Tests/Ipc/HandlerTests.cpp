#include "Data/SdkData.h"
#include "QuorvelTestAccess.h"
#include "Service/ServiceSDKHandler.h"
#include "TestSupport.h"

#include "Async/TaskGraphInterfaces.h"

#include <gtest/gtest.h>

#include <thread>

using namespace QuorvelTest;

namespace
{
class Handler : public ::testing::Test
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    FServiceSDKHandler Service;
    FLogCapture Log;
};
} // namespace

TEST_F(Handler, TextureAnnouncementsAreLoggedAndRaisedOnTheGameThreadEvenWhileInactive)
{
    std::vector<std::pair<std::string, int64_t>> Seen;
    Module.OnExternalTextureUpdated().AddLambda([&](const std::string& Id, const quorvel::thrift::SharedTex& Texture) {
        Seen.emplace_back(Id, Texture.handle);
        EXPECT_EQ(Texture.width, 640);
        EXPECT_EQ(Texture.format, 10);
    });
    quorvel::thrift::SharedTexPacket Packet;
    Packet.id = "webcam_latest_color";
    Packet.info.handle = 0x1FFFFFFFELL;
    Packet.info.width = 640;
    Packet.info.height = 480;
    Packet.info.format = 10;
    quorvel::thrift::SharedTexPacket Second = Packet;
    Second.id = "webcam_latest_depth";
    Second.info.handle = 12;
    std::thread([&] { Service.NotifyExternalTexturesUpdated({Packet, Second}); }).join();
    EXPECT_TRUE(Seen.empty());
    Engine.PumpTasks();
    EXPECT_EQ(Seen, (std::vector<std::pair<std::string, int64_t>>{{"webcam_latest_color", 0x1FFFFFFFELL}, {"webcam_latest_depth", 12}}));
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), "ExternalTexturesUpdated: webcam_latest_color -> -2"), 1) << "the low 32 bits, signed";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), "ExternalTexturesUpdated: webcam_latest_depth -> 12"), 1);
}

TEST_F(Handler, NoticesAndCommandsReachTheGameOnlyWhileActive)
{
    int TrackingChanges = 0;
    std::vector<std::string> Commands;
    Module.OnTrackingSpaceChanged().AddLambda([&] { ++TrackingChanges; });
    Module.OnCommandReceived().AddLambda([&](FString Command) { Commands.push_back(ToUtf8String(Command)); });
    Service.NotifyTrackingSpaceChanged();
    Service.SendExperienceCommand("ignored");
    Engine.PumpTasks();
    EXPECT_EQ(TrackingChanges, 0);
    EXPECT_TRUE(Commands.empty());
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), "TrackingSpaceChanged"), 1) << "logged on arrival all the same";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), "SendExperienceCommand(ignored)"), 1);

    Service.SetActivationState(true);
    Service.NotifyTrackingSpaceChanged();
    Service.SendExperienceCommand("Take\x80\xFF");
    Engine.PumpTasks();
    EXPECT_EQ(TrackingChanges, 1);
    EXPECT_EQ(Commands, std::vector<std::string>{"Take??"});
}

TEST_F(Handler, ActivationRequestsGoThroughTheModule)
{
    int Events = 0;
    Module.OnActiveChanged().AddLambda([&] { ++Events; });
    Service.SetActivationState(true);
    Service.SetActivationState(true);
    EXPECT_FALSE(Module.IsActive()) << "handed off, not done on the calling thread";
    Engine.PumpTasks();
    EXPECT_TRUE(Module.IsActive());
    EXPECT_EQ(Events, 1);
    Service.SetActivationState(false);
    Engine.PumpTasks();
    EXPECT_EQ(Events, 2);
}

TEST_F(Handler, ServiceRestartIsAnnouncedAtOnceOnTheCallingThread)
{
    int Started = 0;
    Service.OnServiceStarted().AddLambda([&] { ++Started; });
    Service.NotifyServiceStarted();
    EXPECT_EQ(Started, 1);
    EXPECT_EQ(FTaskGraphInterface::Get().NumQueuedGameThreadTasks(), 0);
}

TEST_F(Handler, OrientationRequestsAreOnlyLoggedAndTheRestIgnored)
{
    Service.ResetWorldOrientation();
    Service.ModifyWorldOrientation(90.0);
    Service.SendLegacyData("{}");
    Service.UpdateDesktopMetadata(quorvel::data::Desktop());
    std::vector<std::string> Names;
    Service.validate_function_list(Names);
    EXPECT_EQ(Names.size(), 15u);
    EXPECT_EQ(FTaskGraphInterface::Get().NumQueuedGameThreadTasks(), 0);
    EXPECT_EQ(Log.Texts(TEXT("LogQuorvelSDK")),
              (std::vector<std::string>{"TODO: implement ResetWorldOrentiation", "TODO: implement ModifyWorldOrientation"}));
}
