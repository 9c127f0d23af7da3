// The service's side of SDK_Service and SharedTextureCommunication: every call is logged.
#pragma once

#include <atomic>

#include "CallLog.h"
#include "TextureStore.h"
#include "SDK_Service.h"
#include "SharedTextureCommunication.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ServicePeer
{
// Set when the game has said it stops (NotifySdkStopped), cleared when it says it starts: a link
// that breaks after this is a game that left cleanly, not a lost one.
extern std::atomic<bool> GGameSaidItStopped;

class FSdkServiceHandler : public quorvel::thrift::SDK_ServiceIf
{
public:
    explicit FSdkServiceHandler(FCallLog& InLog) : Log(InLog) {}

    void validate_ping() override;
    void validate_function_list(std::vector<std::string>& _return) override;
    void NotifySdkStarted(const quorvel::data::ExperienceMetadata& expData) override;
    void NotifySdkStopped() override;
    void UpdateCameraActive(const std::string& cameraId, const bool active) override;
    void UpdateExperienceTrackedObjectMetadata(const std::vector<quorvel::data::TrackedObject>& trackedObjects) override;
    void SendExperienceEvent(const std::string& eventId) override;
    void RequestTakeSnapshot(const std::string& cameraId) override;
    void RequestSetVideoRecording(const std::string& cameraId, const bool enableVideoRecording) override;
    void RequestSetAutoSnapshot(const std::string& cameraId, const bool enableAutoSnapshot) override;
    void RequestSetVideoStreaming(const std::string& cameraId, const bool enableVideoStreaming) override;

    // Lines for the end of the run: how often the game sent its tracked objects, and each one's
    // share of those updates and last pose.
    std::vector<std::string> TrackedObjectSummary() const;

private:
    struct FTrackedFigures
    {
        std::string Name;
        unsigned long long Updates = 0;
        quorvel::data::TrackedObject Last;
    };

    FCallLog& Log;
    mutable std::mutex Lock;
    unsigned long long TrackedUpdates = 0;
    std::chrono::steady_clock::time_point FirstTrackedUpdate;
    std::chrono::steady_clock::time_point LastTrackedUpdate;
    std::map<std::string, FTrackedFigures> Tracked;
};

class FSharedTextureHandler : public quorvel::thrift::SharedTextureCommunicationIf
{
public:
    FSharedTextureHandler(FCallLog& InLog, FTextureStore& InTextures) : Log(InLog), Textures(InTextures) {}

    void validate_ping() override;
    void validate_function_list(std::vector<std::string>& _return) override;
    // Opens the announced texture and reads its pixels into the log.
    void SharedTextureNotify(const std::string& texId, const quorvel::thrift::SharedTex& texture) override;
    // Textures this service does not share are answered with an all-zero description.
    void SharedTextureRequest(quorvel::thrift::SharedTex& _return, const std::string& texId) override;

private:
    FCallLog& Log;
    FTextureStore& Textures;
};
} // namespace ServicePeer
