// The plugin and a real quorvel-service process: activation, metadata and commands through the
// pipes, in the order the service sent them.
#include "Data/SdkData.h"
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Engine/World.h"
#include "QuorvelSdkActor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace QuorvelTest;

namespace
{
// Fixture shared by every test here: a fresh test engine and temp dir, plus the module's command
// and tracking-space delegates bound so each test can read back what reached the game and in what
// order.
class ServiceLink : public ::testing::Test
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    FTempDir Files;
    std::vector<std::string> Commands;
    int TrackingSpaceChanges = 0;

    ServiceLink()
    {
        // Each command is stored as a UTF-8 std::string in arrival order, so the tests can compare
        // the sequence against plain string literals.
        Module.OnCommandReceived().AddLambda([this](FString Command) { Commands.push_back(ToUtf8String(Command)); });
        Module.OnTrackingSpaceChanged().AddLambda([this] { ++TrackingSpaceChanges; });
        // Each test starts with one AQuorvelSdkActor spawned into a world that has already begun
        // play.
        Engine.World()->BeginPlay();
        Engine.World()->SpawnActor<AQuorvelSdkActor>();
    }

    // Steps is the comma-separated body of the JSON array; it is wrapped as {"steps": [...]} and
    // written to the same scenario.json each time, so a second call replaces the first file.
    std::string Scenario(const std::string& Steps)
    {
        const std::string Path = Files / "scenario.json";
        WriteFile(Path, "{\"steps\": [" + Steps + "]}");
        return Path;
    }
};
} // namespace

// Starts a service with no arguments and checks that one activation event reaches the game, then
// that stopping the service with SIGTERM turns the plugin off again.
TEST_F(ServiceLink, TheServiceActivatesThePluginOnTheGameThread)
{
    int Events = 0;
    Module.OnActiveChanged().AddLambda([&] { ++Events; });
    FServiceProcess Service(std::vector<std::string>{});
    ASSERT_TRUE(Service.WaitUntilRunning());
    // PumpUntil keeps pumping the engine until the predicate holds, so the activation is only seen
    // once the game thread has run it.
    EXPECT_TRUE(Engine.PumpUntil([&] { return Module.IsActive(); }));
    EXPECT_EQ(Events, 1);
    Service.Signal(SIGTERM);
    Service.Wait();
    EXPECT_TRUE(Engine.PumpUntil([&] { return !Module.IsActive(); })) << "the watch notices the service leave";
}

TEST_F(ServiceLink, MetadataAndCommandsArriveInTheOrderSent)
{
    // Every step is at 0.0, so the service sends them in list order; later records name only some
    // fields, which tests merging into the earlier record for the same identifier.
    const std::string Path = Scenario(R"(
        {"at": 0.0, "call": "UpdateCameraMetadata", "cameras": [
            {"identifier": "front", "fieldOfView": 60, "renderResolutionWidth": 1280, "renderResolutionHeight": 720,
             "renderFramerate": 30, "currentPosition": {"x": 1, "y": 2, "z": 3}}]},
        {"at": 0.0, "call": "SendExperienceCommand", "cmdId": "first"},
        {"at": 0.0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "front", "fieldOfView": 90}]},
        {"at": 0.0, "call": "UpdateViewfinderMetadata", "viewfinders": [
            {"identifier": "screen", "currentPosition": {"x": 0, "y": 1, "z": 0}}, {"identifier": "no_position"}]},
        {"at": 0.0, "call": "UpdateVideoInputMetadata", "videoInputs": [{"identifier": "webcam", "projectToCameras": ["front"]}]},
        {"at": 0.0, "call": "UpdateTrackedObjectMetadata", "trackedObjects": [{"identifier": "hmd", "objectType": 9}]},
        {"at": 0.0, "call": "NotifyTrackingSpaceChanged"},
        {"at": 0.0, "call": "SendExperienceCommand", "cmdId": "second"},
        {"at": 0.0, "call": "SetActivationState", "active": false},
        {"at": 0.0, "call": "SendExperienceCommand", "cmdId": "while inactive"},
        {"at": 0.0, "call": "UpdateTrackedObjectMetadata", "trackedObjects": [{"identifier": "hmd", "name": "Headset"}]}
    )");
    FServiceProcess Service({"--scenario", Path});
    ASSERT_TRUE(Service.WaitUntilRunning());
    // Waits for the effect of the last step, the rename of "hmd" to "Headset"; because the steps
    // arrive in order, every earlier step has been applied by then.
    ASSERT_TRUE(Engine.PumpUntil([&] { return SdkData::TrackedObjects.size() == 1 && SdkData::TrackedObjects[0].name == "Headset"; }));

    ASSERT_EQ(SdkData::VirtualCameras.size(), 1u);
    const auto& Camera = SdkData::VirtualCameras[0];
    EXPECT_EQ(Camera.fieldOfView, 90) << "the later partial record changed only this field";
    EXPECT_EQ(Camera.renderResolutionWidth, 1280);
    EXPECT_EQ(Camera.renderFramerate, 30);
    EXPECT_EQ(Camera.currentPosition.z, 3);
    ASSERT_EQ(SdkData::Viewfinders.size(), 1u) << "the viewfinder without a position was dropped";
    EXPECT_EQ(SdkData::Viewfinders[0].identifier, "screen");
    ASSERT_EQ(SdkData::VideoInputs.size(), 1u);
    EXPECT_EQ(SdkData::VideoInputs[0].projectToCameras, std::vector<std::string>{"front"});
    EXPECT_EQ(static_cast<int>(SdkData::TrackedObjects[0].objectType), 9) << "kept from the earlier record";

    // "while inactive" follows SetActivationState false, so its absence shows commands are dropped
    // once the plugin is off.
    EXPECT_EQ(Commands, (std::vector<std::string>{"first", "second"})) << "commands reach the game only while active";
    EXPECT_EQ(TrackingSpaceChanges, 1);
    EXPECT_FALSE(Module.IsActive());
}

TEST_F(ServiceLink, AServiceWithABadScenarioSaysWhyAndExits)
{
    // The field name is misspelled on purpose as "identifer" so the service rejects the record
    // before sending anything.
    const std::string Path = Scenario(R"({"at": 0.0, "call": "UpdateCameraMetadata", "cameras": [{"identifer": "typo"}]})");
    FServiceProcess Service({"--scenario", Path});
    // There is no WaitUntilRunning here because the service is expected to exit by itself; the
    // wait status must show a normal exit with code 2.
    const int Status = Service.Wait();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 2);
    // The message is expected to name the step index, the array position, the record type and the
    // bad field; the full output is printed if it is missing.
    EXPECT_NE(Service.Output().find("step 0: cameras[0]: VirtualCamera: unknown field 'identifer'"), std::string::npos) << Service.Output();
}
