#include "Handlers.h"

namespace ServicePeer
{
namespace
{
const char* const SdkService = "SDK_Service";
const char* const TextureService = "SharedTextureCommunication";
} // namespace

void FSdkServiceHandler::validate_ping()
{
    Log.Write(SdkService, "validate_ping");
}

void FSdkServiceHandler::validate_function_list(std::vector<std::string>& _return)
{
    Log.Write(SdkService, "validate_function_list");
    _return = {"validate_ping",        "validate_function_list", "NotifySdkStarted", "NotifySdkStopped",
               "UpdateCameraActive",   "UpdateExperienceTrackedObjectMetadata", "SendExperienceEvent",
               "RequestTakeSnapshot",  "RequestSetVideoRecording", "RequestSetAutoSnapshot", "RequestSetVideoStreaming"};
}

void FSdkServiceHandler::NotifySdkStarted(const quorvel::data::ExperienceMetadata& expData)
{
    Log.Write(SdkService, "NotifySdkStarted", {{"expData", ToJson(expData)}});
}

void FSdkServiceHandler::NotifySdkStopped()
{
    Log.Write(SdkService, "NotifySdkStopped");
}

void FSdkServiceHandler::UpdateCameraActive(const std::string& cameraId, const bool active)
{
    Log.Write(SdkService, "UpdateCameraActive", {{"cameraId", cameraId}, {"active", active}});
}

void FSdkServiceHandler::UpdateExperienceTrackedObjectMetadata(const std::vector<quorvel::data::TrackedObject>& trackedObjects)
{
    Json List = Json::array();
    for (const auto& Object : trackedObjects)
    {
        List.push_back(ToJson(Object));
    }
    Log.Write(SdkService, "UpdateExperienceTrackedObjectMetadata", {{"trackedObjects", List}});
}

void FSdkServiceHandler::SendExperienceEvent(const std::string& eventId)
{
    Log.Write(SdkService, "SendExperienceEvent", {{"eventId", eventId}});
}

void FSdkServiceHandler::RequestTakeSnapshot(const std::string& cameraId)
{
    Log.Write(SdkService, "RequestTakeSnapshot", {{"cameraId", cameraId}});
}

void FSdkServiceHandler::RequestSetVideoRecording(const std::string& cameraId, const bool enableVideoRecording)
{
    Log.Write(SdkService, "RequestSetVideoRecording", {{"cameraId", cameraId}, {"enableVideoRecording", enableVideoRecording}});
}

void FSdkServiceHandler::RequestSetAutoSnapshot(const std::string& cameraId, const bool enableAutoSnapshot)
{
    Log.Write(SdkService, "RequestSetAutoSnapshot", {{"cameraId", cameraId}, {"enableAutoSnapshot", enableAutoSnapshot}});
}

void FSdkServiceHandler::RequestSetVideoStreaming(const std::string& cameraId, const bool enableVideoStreaming)
{
    Log.Write(SdkService, "RequestSetVideoStreaming", {{"cameraId", cameraId}, {"enableVideoStreaming", enableVideoStreaming}});
}

void FSharedTextureHandler::validate_ping()
{
    Log.Write(TextureService, "validate_ping");
}

void FSharedTextureHandler::validate_function_list(std::vector<std::string>& _return)
{
    Log.Write(TextureService, "validate_function_list");
    _return = {"validate_ping", "validate_function_list", "SharedTextureNotify", "SharedTextureRequest"};
}

void FSharedTextureHandler::SharedTextureNotify(const std::string& texId, const quorvel::thrift::SharedTex& texture)
{
    Log.Write(TextureService, "SharedTextureNotify",
              {{"texId", texId}, {"texture", ToJson(texture)}, {"read", Textures.ReadAnnounced(texId, texture)}});
}

void FSharedTextureHandler::SharedTextureRequest(quorvel::thrift::SharedTex& _return, const std::string& texId)
{
    _return = Textures.Describe(texId);
    Log.Write(TextureService, "SharedTextureRequest", {{"texId", texId}, {"answer", ToJson(_return)}});
}
} // namespace ServicePeer
