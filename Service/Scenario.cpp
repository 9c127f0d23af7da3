#include "Scenario.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace ServicePeer
{
namespace
{
template <typename TRecord>
std::vector<TRecord> List(const Json& Step, const char* Key, TRecord (*Convert)(const Json&))
{
    if (!Step.contains(Key) || !Step[Key].is_array())
    {
        throw FScenarioError(std::string("'") + Key + "' must be a list");
    }
    std::vector<TRecord> Out;
    for (const Json& Item : Step[Key])
    {
        Out.push_back(Convert(Item));
    }
    return Out;
}

template <typename T>
T Value(const Json& Step, const char* Key)
{
    if (!Step.contains(Key))
    {
        throw FScenarioError(std::string("missing '") + Key + "'");
    }
    try
    {
        return Step[Key].get<T>();
    }
    catch (const nlohmann::json::exception&)
    {
        throw FScenarioError(std::string("'") + Key + "' has the wrong type");
    }
}

FStep ParseStep(const Json& Step)
{
    if (!Step.is_object())
    {
        throw FScenarioError("a step must be an object");
    }
    FStep Out;
    Out.At = Value<double>(Step, "at");
    if (Out.At < 0.0)
    {
        throw FScenarioError("'at' must not be negative");
    }
    Out.Call = Value<std::string>(Step, "call");
    std::set<std::string> Allowed{"at", "call"};
    const std::string& Call = Out.Call;
    using Client = quorvel::thrift::Service_SDKClient;
    if (Call == "SetActivationState")
    {
        const bool bActive = Value<bool>(Step, "active");
        Allowed.insert("active");
        Out.Send = [bActive](Client& C) { C.SetActivationState(bActive); };
    }
    else if (Call == "NotifyServiceStarted")
    {
        Out.Send = [](Client& C) { C.NotifyServiceStarted(); };
    }
    else if (Call == "validate_ping")
    {
        Out.Send = [](Client& C) { C.validate_ping(); };
    }
    else if (Call == "UpdateCameraMetadata")
    {
        auto Records = List(Step, "cameras", &CameraFromJson);
        Allowed.insert("cameras");
        Out.Send = [Records](Client& C) { C.UpdateCameraMetadata(Records); };
    }
    else if (Call == "UpdateViewfinderMetadata")
    {
        auto Records = List(Step, "viewfinders", &ViewfinderFromJson);
        Allowed.insert("viewfinders");
        Out.Send = [Records](Client& C) { C.UpdateViewfinderMetadata(Records); };
    }
    else if (Call == "UpdateVideoInputMetadata")
    {
        auto Records = List(Step, "videoInputs", &VideoInputFromJson);
        Allowed.insert("videoInputs");
        Out.Send = [Records](Client& C) { C.UpdateVideoInputMetadata(Records); };
    }
    else if (Call == "UpdateTrackedObjectMetadata")
    {
        auto Records = List(Step, "trackedObjects", &TrackedObjectFromJson);
        Allowed.insert("trackedObjects");
        Out.Send = [Records](Client& C) { C.UpdateTrackedObjectMetadata(Records); };
    }
    else if (Call == "UpdateDesktopMetadata")
    {
        if (!Step.contains("desktop"))
        {
            throw FScenarioError("missing 'desktop'");
        }
        const auto Desktop = DesktopFromJson(Step["desktop"]);
        Allowed.insert("desktop");
        Out.Send = [Desktop](Client& C) { C.UpdateDesktopMetadata(Desktop); };
    }
    else if (Call == "NotifyExternalTexturesUpdated")
    {
        auto Records = List(Step, "textureInfo", &SharedTexPacketFromJson);
        Allowed.insert("textureInfo");
        Out.Send = [Records](Client& C) { C.NotifyExternalTexturesUpdated(Records); };
    }
    else if (Call == "NotifyTrackingSpaceChanged")
    {
        Out.Send = [](Client& C) { C.NotifyTrackingSpaceChanged(); };
    }
    else if (Call == "ResetWorldOrientation")
    {
        Out.Send = [](Client& C) { C.ResetWorldOrientation(); };
    }
    else if (Call == "ModifyWorldOrientation")
    {
        const double Degrees = Value<double>(Step, "degrees");
        Allowed.insert("degrees");
        Out.Send = [Degrees](Client& C) { C.ModifyWorldOrientation(Degrees); };
    }
    else if (Call == "SendExperienceCommand")
    {
        const std::string Command = Value<std::string>(Step, "cmdId");
        Allowed.insert("cmdId");
        Out.Send = [Command](Client& C) { C.SendExperienceCommand(Command); };
    }
    else if (Call == "SendLegacyData")
    {
        const std::string Data = Value<std::string>(Step, "dataJson");
        Allowed.insert("dataJson");
        Out.Send = [Data](Client& C) { C.SendLegacyData(Data); };
    }
    else
    {
        throw FScenarioError("unknown call '" + Call + "'");
    }
    for (auto It = Step.begin(); It != Step.end(); ++It)
    {
        if (!Allowed.count(It.key()))
        {
            throw FScenarioError("unknown key '" + It.key() + "' for " + Call);
        }
    }
    return Out;
}
} // namespace

std::vector<FStep> ParseScenario(const Json& Document)
{
    if (!Document.is_object() || !Document.contains("steps") || !Document["steps"].is_array())
    {
        throw FScenarioError("a scenario is an object with a list 'steps'");
    }
    for (auto It = Document.begin(); It != Document.end(); ++It)
    {
        if (It.key() != "steps" && It.key() != "textures")
        {
            throw FScenarioError("unknown key '" + It.key() + "'");
        }
    }
    std::vector<FStep> Steps;
    size_t Index = 0;
    for (const Json& Step : Document["steps"])
    {
        try
        {
            Steps.push_back(ParseStep(Step));
        }
        catch (const FScenarioError& Error)
        {
            throw FScenarioError("step " + std::to_string(Index) + ": " + Error.what());
        }
        ++Index;
    }
    std::stable_sort(Steps.begin(), Steps.end(), [](const FStep& A, const FStep& B) { return A.At < B.At; });
    return Steps;
}

Json LoadScenarioDocument(const std::string& Path)
{
    std::ifstream In(Path);
    if (!In)
    {
        throw FScenarioError("cannot be read");
    }
    Json Document;
    try
    {
        In >> Document;
    }
    catch (const nlohmann::json::exception& Error)
    {
        throw FScenarioError(std::string("not valid JSON: ") + Error.what());
    }
    return Document;
}

} // namespace ServicePeer
