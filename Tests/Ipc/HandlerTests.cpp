/*
 * Calls FServiceSDKHandler directly, the way the service would, with no service process, and
 * checks what reaches the game and what reaches the log. Texture announcements, notices and
 * commands are queued as game-thread tasks and only appear once Engine.PumpTasks runs those tasks.
 * Notices and commands then reach the game only while the module is active; texture announcements
 * reach it either way. Arrivals are logged at once, with control bytes and invalid bytes escaped,
 * so received text cannot start a new log line. A restart notice is the exception: it is raised
 * immediately on the calling thread.
 */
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
// Fixture holding a test engine, the module, a handler called directly and a capture of the
// plugin's log.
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
    // These checks run during PumpTasks, once for each packet.
    Module.OnExternalTextureUpdated().AddLambda([&](const std::string& Id, const quorvel::thrift::SharedTex& Texture) {
        Seen.emplace_back(Id, Texture.handle);
        EXPECT_EQ(Texture.width, 640);
        EXPECT_EQ(Texture.format, 10);
    });
    quorvel::thrift::SharedTexPacket Packet;
    Packet.id = "webcam_latest_color";
    // The low 32 bits of 0x1FFFFFFFE are 0xFFFFFFFE, which reads as -2 when taken as a signed
    // 32-bit value. The log shows -2, while the event receives the full 64-bit handle.
    Packet.info.handle = 0x1FFFFFFFELL;
    Packet.info.width = 640;
    Packet.info.height = 480;
    Packet.info.format = 10;
    quorvel::thrift::SharedTexPacket Second = Packet;
    Second.id = "webcam_latest_depth";
    Second.info.handle = 12;
    // The call runs on another thread that is joined before the checks, so the events can reach
    // the game only through the queued tasks.
    std::thread([&] { Service.NotifyExternalTexturesUpdated({Packet, Second}); }).join();
    // Nothing is raised until the game thread's tasks are pumped.
    EXPECT_TRUE(Seen.empty());
    Engine.PumpTasks();
    EXPECT_EQ(Seen, (std::vector<std::pair<std::string, int64_t>>{{"webcam_latest_color", 0x1FFFFFFFELL}, {"webcam_latest_depth", 12}}));
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "ExternalTexturesUpdated: webcam_latest_color -> -2"), 1) << "the low 32 bits, signed";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "ExternalTexturesUpdated: webcam_latest_depth -> 12"), 1);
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
    // The notice is logged on arrival even though the game never receives it.
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "TrackingSpaceChanged"), 1) << "logged on arrival all the same";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "SendExperienceCommand(ignored)"), 1);

    // Activation is itself queued. The notice and command queued after it run after it, so they
    // find the module active.
    Service.SetActivationState(true);
    Service.NotifyTrackingSpaceChanged();
    // 0x80 and 0xFF are not valid UTF-8. The game gets each byte as '?', and the log shows them as
    // \x escapes.
    Service.SendExperienceCommand("Take\x80\xFF");
    Engine.PumpTasks();
    EXPECT_EQ(TrackingChanges, 1);
    EXPECT_EQ(Commands, std::vector<std::string>{"Take??"}) << "the game gets the text as the plugin widens it";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "SendExperienceCommand(Take\\x80\\xFF)"), 1) << "the log shows the bytes";
    quorvel::thrift::SharedTexPacket Packet;
    // A valid UTF-8 identifier is logged as its own bytes, unescaped; the packet's default handle
    // is logged as 0.
    Packet.id = "cam\xC3\xA9ra_\xE5\x89\x8D\xE9\x9D\xA2_view";
    Service.NotifyExternalTexturesUpdated({Packet});
    Engine.PumpTasks();
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "ExternalTexturesUpdated: cam\xC3\xA9ra_\xE5\x89\x8D\xE9\x9D\xA2_view -> 0"), 1);
}

TEST_F(Handler, ActivationRequestsGoThroughTheModule)
{
    int Events = 0;
    Module.OnActiveChanged().AddLambda([&] { ++Events; });
    Service.SetActivationState(true);
    // Asking for the same state a second time raises no second event.
    Service.SetActivationState(true);
    // Still false here, because the state only changes when the queued task runs.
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
    // The event is raised before the call returns, and nothing is queued for the game thread.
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
    // The handler lists 15 function names.
    Service.validate_function_list(Names);
    EXPECT_EQ(Names.size(), 15u);
    EXPECT_EQ(FTaskGraphInterface::Get().NumQueuedGameThreadTasks(), 0);
    // Only the two orientation requests are logged, in call order. The legacy data and the desktop
    // metadata leave no log line and queue no task.
    EXPECT_EQ(Log.Texts(TEXT("LogQuorvelSDK")),
              (std::vector<std::string>{"TODO: implement ResetWorldOrentiation", "TODO: implement ModifyWorldOrientation"}));
}

TEST_F(Handler, ReceivedTextCannotForgeLogLinesButReachesTheGameAsSent)
{
    // Activated directly, so the command below is delivered without waiting for a queued
    // activation.
    Module.SetActive(true);
    std::vector<std::string> Commands;
    const FDelegateHandle Subscription =
        Module.OnCommandReceived().AddLambda([&](FString Command) { Commands.push_back(ToUtf8String(Command)); });
    const std::string Forged = "x)\nLogQuorvelSDK: Error: forged line";
    Service.SendExperienceCommand(Forged);
    quorvel::thrift::SharedTexPacket Packet;
    // A carriage return, an escape sequence and 0x01: each is logged as an escape, never as the
    // raw byte.
    Packet.id = std::string("cam\r\x1b[2Jview\x01", 13);
    Service.NotifyExternalTexturesUpdated({Packet});
    Engine.PumpTasks();
    EXPECT_EQ(Commands, std::vector<std::string>{Forged}) << "the data is kept as received";
    // The newline inside the command is logged as the two characters \n, so the forged text stays
    // inside a single line.
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "SendExperienceCommand(x)\\nLogQuorvelSDK: Error: forged line)"), 1);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "ExternalTexturesUpdated: cam\\r\\x1B[2Jview\\x01 -> 0"), 1);
    for (const std::string& Line : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        // No captured line contains a raw CR, LF or ESC byte.
        EXPECT_EQ(Line.find_first_of("\r\n\x1b"), std::string::npos) << Line;
    }
    // Removed before Commands, which the lambda captures by reference, goes out of scope.
    Module.OnCommandReceived().Remove(Subscription);
}

TEST_F(Handler, AListWithManyIncompleteRecordsIsReportedOnceWithHowMany)
{
    // Only entry 7 gets a currentPosition, so 59999 of the 60000 records are incomplete and left
    // out. The merged list keeps one entry, and the log reports the list once with the count
    // rather than logging one error per record.
    std::vector<quorvel::data::Viewfinder> Viewfinders(60000);
    for (size_t I = 0; I < Viewfinders.size(); ++I)
    {
        Viewfinders[I].identifier = "v" + std::to_string(I);
    }
    Viewfinders[7].__set_currentPosition(quorvel::thrift::Vector3());
    FServiceSDKHandler::MergeViewfinders(Viewfinders);
    EXPECT_EQ(SdkData::Viewfinders.size(), 1u);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "Incomplete viewfinder list!"), 1);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "59999 incomplete records were left out of that list"), 1);
}

TEST(ThriftLogHook, TheLibrarysOutputGoesToThePluginLogOnlyWhileTheModuleIsUp)
{
    FLogCapture Log;
    {
        FTestEngine Engine;
        // The engine, and the module with it, exists only inside this block. Output during the
        // block is logged with the "[Thrift] " prefix; output after it is not logged.
        apache::thrift::GlobalOutput("while loaded");
    }
    apache::thrift::GlobalOutput("after shut-down");
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "[Thrift] while loaded"), 1);
    for (const std::string& Line : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        EXPECT_EQ(Line.find("after shut-down"), std::string::npos) << Line;
    }
}
