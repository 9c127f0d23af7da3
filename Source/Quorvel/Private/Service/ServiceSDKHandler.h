#pragma once

#include "CoreMinimal.h"
#include "Service/ThriftIncludes.h"

#include <string>
#include <vector>

// The plugin's side of Service_SDK. Runs on the IPC server thread; everything that touches plugin
// state is handed to the game thread as a task carrying its own copy of the data.
class QUORVEL_API FServiceSDKHandler : public quorvel::thrift::Service_SDKIf
{
public:
    // The most records of each kind the game keeps from one list: every one is an actor spawned
    // on the game thread (a camera also renders), so a list past these would hold the game for
    // seconds. The records beyond are left out, with one line in the log.
    static constexpr int32 MaxVirtualCameras = 16;
    static constexpr int32 MaxVideoInputs = 16;
    static constexpr int32 MaxViewfinders = 16;

    DECLARE_MULTICAST_DELEGATE(FServiceStartedEvent);

    void validate_ping() override;
    void validate_function_list(std::vector<std::string>& _return) override;
    void SetActivationState(const bool active) override;
    void NotifyServiceStarted() override;
    void UpdateCameraMetadata(const std::vector<quorvel::data::VirtualCamera>& cameras) override;
    void UpdateViewfinderMetadata(const std::vector<quorvel::data::Viewfinder>& viewfinders) override;
    void UpdateVideoInputMetadata(const std::vector<quorvel::data::VideoInput>& videoInputs) override;
    void UpdateDesktopMetadata(const quorvel::data::Desktop& desktop) override;
    void NotifyExternalTexturesUpdated(const std::vector<quorvel::thrift::SharedTexPacket>& textureInfo) override;
    void NotifyTrackingSpaceChanged() override;
    void ResetWorldOrientation() override;
    void ModifyWorldOrientation(const double degrees) override;
    void SendExperienceCommand(const std::string& cmdId) override;
    void SendLegacyData(const std::string& dataJson) override;
    void UpdateTrackedObjectMetadata(const std::vector<quorvel::data::TrackedObject>& trackedObjects) override;

    // Raised on the IPC server thread when the service says it has (re)started.
    FServiceStartedEvent& OnServiceStarted() { return ServiceStartedEvent; }

    // Fill the fields To lacks (isset clear) from From (isset set); To's own fields always stay.
    static void TransferCameraData(const quorvel::data::VirtualCamera& From, quorvel::data::VirtualCamera& To);
    static void TransferVideoInputData(const quorvel::data::VideoInput& From, quorvel::data::VideoInput& To);
    static void TransferViewfinderData(const quorvel::data::Viewfinder& From, quorvel::data::Viewfinder& To);
    static void TransferTrackedObjectData(const quorvel::data::TrackedObject& From, quorvel::data::TrackedObject& To);

    // The merges the game-thread tasks run, merging an incoming list into the stored one.
    static void MergeCameras(const std::vector<quorvel::data::VirtualCamera>& Incoming);
    static void MergeVideoInputs(const std::vector<quorvel::data::VideoInput>& Incoming);
    static void MergeViewfinders(const std::vector<quorvel::data::Viewfinder>& Incoming);
    static void MergeTrackedObjects(const std::vector<quorvel::data::TrackedObject>& Incoming);

private:
    FServiceStartedEvent ServiceStartedEvent;
};
