// A scenario: timed calls the service makes on the plugin's Service_SDK once it has activated it.
#pragma once

#include "Records.h"
#include "Service_SDK.h"

#include <functional>
#include <string>
#include <vector>

namespace ServicePeer
{
struct FStep
{
    double At = 0.0; // seconds after the activation
    std::string Call;
    std::function<void(quorvel::thrift::Service_SDKClient&)> Send;
};

// Reads a scenario file as JSON; throws FScenarioError with a readable reason.
Json LoadScenarioDocument(const std::string& Path);
// The timed calls of a scenario; throws FScenarioError naming the step at fault.
std::vector<FStep> ParseScenario(const Json& Document);
} // namespace ServicePeer
