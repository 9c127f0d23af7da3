// A scenario: timed calls the service makes on the plugin's Service_SDK once it has activated it.
#pragma once

#include "Records.h"
#include "Service_SDK.h"
#include "TextureStore.h"

#include <functional>
#include <string>
#include <vector>

namespace ServicePeer
{
struct FStep
{
    size_t Index = 0; // the step's place in the file, which every message about it names
    double At = 0.0;  // seconds after the activation
    std::string Call;
    // Makes the call; the store gives the real descriptions of the textures this service shares.
    std::function<void(quorvel::thrift::Service_SDKClient&, FTextureStore&)> Send;
    // The cameras a camera list step gives the game, for the service's own frame reading.
    std::vector<quorvel::data::VirtualCamera> Cameras;
    std::vector<quorvel::data::VideoInput> VideoInputs;
    std::vector<quorvel::data::Viewfinder> Viewfinders;
};

// Reads a scenario file as JSON; throws FScenarioError with a readable reason.
Json LoadScenarioDocument(const std::string& Path);
// The timed calls of a scenario; throws FScenarioError naming the step at fault. Textures are the
// scenario's own, which steps may announce by name.
std::vector<FStep> ParseScenario(const Json& Document, const std::vector<FTextureSpec>& Textures);
// What a scenario refers to that none of its steps lists: a camera's video input, a video input's
// camera. Not an error (the game may know them otherwise), but likely a typing mistake.
std::vector<std::string> ScenarioWarnings(const std::vector<FStep>& Steps);
} // namespace ServicePeer
