/*
 * Implements the handlers of both services. Each call is written to the call log under its
 * service's name with its arguments, and calls that return something fill that in. Tracked-object
 * updates are also tallied per identifier under the handler's lock, for TrackedObjectSummary to
 * read at the end of a run. The shared-texture calls pass the texture to the texture store and log
 * what it returned.
 */
#include "Handlers.h"

#include "ProgramText.h"

#include <cstdio>

namespace ServicePeer
{
namespace
{
// Service names under which every call of each handler is logged.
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
    // Names exactly the eleven methods this handler overrides, one name per override.
    _return = {"validate_ping",        "validate_function_list", "NotifySdkStarted", "NotifySdkStopped",
               "UpdateCameraActive",   "UpdateExperienceTrackedObjectMetadata", "SendExperienceEvent",
               "RequestTakeSnapshot",  "RequestSetVideoRecording", "RequestSetAutoSnapshot", "RequestSetVideoStreaming"};
}

// Defines the extern declared with the handlers. A start clears it and a stop sets it, so the last
// of the two calls wins; it starts false.
std::atomic<bool> GGameSaidItStopped{false};

void FSdkServiceHandler::NotifySdkStarted(const quorvel::data::ExperienceMetadata& expData)
{
    GGameSaidItStopped = false;
    Log.Write(SdkService, "NotifySdkStarted", {{"expData", ToJson(expData)}});
}

void FSdkServiceHandler::NotifySdkStopped()
{
    GGameSaidItStopped = true;
    Log.Write(SdkService, "NotifySdkStopped");
}

void FSdkServiceHandler::UpdateCameraActive(const std::string& cameraId, const bool active)
{
    Log.Write(SdkService, "UpdateCameraActive", {{"cameraId", cameraId}, {"active", active}});
}

void FSdkServiceHandler::UpdateExperienceTrackedObjectMetadata(const std::vector<quorvel::data::TrackedObject>& trackedObjects)
{
    // The JSON list is built and logged before the lock is taken, so the log write never runs
    // while the figures are held.
    Json List = Json::array();
    for (const auto& Object : trackedObjects)
    {
        List.push_back(ToJson(Object));
    }
    Log.Write(SdkService, "UpdateExperienceTrackedObjectMetadata", {{"trackedObjects", List}});

    std::lock_guard<std::mutex> Guard(Lock);
    const auto Now = std::chrono::steady_clock::now();
    // The count before the increment is zero only on the first update, which fixes the start of
    // the span the rate is taken over.
    if (TrackedUpdates++ == 0)
    {
        FirstTrackedUpdate = Now;
    }
    LastTrackedUpdate = Now;
    for (const auto& Object : trackedObjects)
    {
        // The first sighting of an identifier makes a fresh entry. Each update overwrites the name
        // and pose, so the summary shows the latest.
        FTrackedFigures& Figures = Tracked[Object.identifier];
        Figures.Name = Object.name;
        ++Figures.Updates;
        Figures.Last = Object;
    }
}

std::vector<std::string> FSdkServiceHandler::TrackedObjectSummary() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    std::vector<std::string> Lines;
    if (TrackedUpdates == 0)
    {
        Lines.push_back("tracked objects from the game: none sent");
        return Lines;
    }
    // This is the span from first to last update. With a single update it is zero and the rate
    // below prints 0.0.
    const double Seconds = std::chrono::duration<double>(LastTrackedUpdate - FirstTrackedUpdate).count();
    char Line[512];
    // The rate counts intervals, not updates: 11 updates over 5.0 s are 10 intervals, giving 2.0 a
    // second. snprintf cuts lines longer than the buffer.
    std::snprintf(Line, sizeof Line, "tracked objects from the game: %llu updates over %.1f s (%.1f a second)", TrackedUpdates, Seconds,
                  Seconds > 0.0 ? static_cast<double>(TrackedUpdates - 1) / Seconds : 0.0);
    Lines.push_back(Line);
    // Entries come out in the map's order of identifiers, not in the order they were first sent.
    for (const auto& [Identifier, Figures] : Tracked)
    {
        const auto& P = Figures.Last.position;
        std::snprintf(Line, sizeof Line, "tracked object %s (named %s): in %llu of the updates, last at (%.3f, %.3f, %.3f) m",
                      QuorvelProgramText::Shown(Identifier).c_str(), QuorvelProgramText::Shown(Figures.Name).c_str(), Figures.Updates, P.x, P.y, P.z);
        Lines.push_back(Line);
    }
    return Lines;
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
    // The store's ReadAnnounced runs while the log fields are built, and its result is logged as
    // read.
    Log.Write(TextureService, "SharedTextureNotify",
              {{"texId", texId}, {"texture", ToJson(texture)}, {"read", Textures.ReadAnnounced(texId, texture)}});
}

void FSharedTextureHandler::SharedTextureRequest(quorvel::thrift::SharedTex& _return, const std::string& texId)
{
    // The answer is taken before logging, so the log shows what was returned.
    _return = Textures.Describe(texId);
    Log.Write(TextureService, "SharedTextureRequest", {{"texId", texId}, {"answer", ToJson(_return)}});
}
} // namespace ServicePeer
