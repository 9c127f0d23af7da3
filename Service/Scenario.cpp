#include "Scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <set>

namespace ServicePeer
{
namespace
{
// A day: later steps could never be waited for sensibly.
constexpr double MaxStepTime = 86400.0;

// Reads a document's events only, to find the first key given twice in one object.
struct FDuplicateKeys : nlohmann::json_sax<Json>
{
    std::string Duplicate;

    bool start_object(std::size_t) override
    {
        if (Open.size() <= Depth)
        {
            Open.emplace_back();
        }
        Open[Depth++].clear();
        return true;
    }
    bool end_object() override
    {
        --Depth;
        return true;
    }
    bool key(string_t& Key) override
    {
        std::vector<std::string>& Keys = Open[Depth - 1];
        if (std::find(Keys.begin(), Keys.end(), Key) == Keys.end())
        {
            Keys.push_back(Key);
        }
        else if (Duplicate.empty())
        {
            Duplicate = Key;
        }
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The keys of each object being read, innermost last; objects are small, so a list will do.
    std::vector<std::vector<std::string>> Open;
    size_t Depth = 0;
};

template <typename TRecord>
std::vector<TRecord> List(const Json& Step, const char* Key, TRecord (*Convert)(const Json&))
{
    if (!Step.contains(Key) || !Step[Key].is_array())
    {
        throw FScenarioError(std::string("'") + Key + "' must be a list");
    }
    if (Step[Key].size() > MaxListLength)
    {
        throw FScenarioError(std::string("'") + Key + "' holds " + std::to_string(Step[Key].size()) + " records; at most " +
                             std::to_string(MaxListLength) + " go in one message");
    }
    std::vector<TRecord> Out;
    size_t Index = 0;
    for (const Json& Item : Step[Key])
    {
        try
        {
            Out.push_back(Convert(Item));
        }
        catch (const FScenarioError& Error)
        {
            throw FScenarioError(std::string(Key) + "[" + std::to_string(Index) + "]: " + Error.what());
        }
        ++Index;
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
        return Get<T>(Step[Key]);
    }
    catch (const FScenarioError& Error)
    {
        throw FScenarioError(std::string("'") + Key + "': " + Error.what());
    }
}

// The keys each call takes besides "at" and "call".
const std::map<std::string, std::set<std::string>> CallKeys = {
    {"SetActivationState", {"active"}},
    {"NotifyServiceStarted", {}},
    {"validate_ping", {}},
    {"UpdateCameraMetadata", {"cameras"}},
    {"UpdateViewfinderMetadata", {"viewfinders"}},
    {"UpdateVideoInputMetadata", {"videoInputs"}},
    {"UpdateTrackedObjectMetadata", {"trackedObjects"}},
    {"UpdateDesktopMetadata", {"desktop"}},
    {"NotifyExternalTexturesUpdated", {"shared", "textureInfo"}},
    {"NotifyTrackingSpaceChanged", {}},
    {"ResetWorldOrientation", {}},
    {"ModifyWorldOrientation", {"degrees"}},
    {"SendExperienceCommand", {"cmdId"}},
    {"SendLegacyData", {"dataJson"}},
};

FStep ParseStep(const Json& Step, const std::set<std::string>& SharedNames)
{
    if (!Step.is_object())
    {
        throw FScenarioError("a step must be an object");
    }
    // The keys are checked before any value is read: a misspelled key is named, not taken for a
    // missing one.
    for (auto It = Step.begin(); It != Step.end(); ++It)
    {
        if (It.key() != "at" && It.key() != "call" &&
            std::none_of(CallKeys.begin(), CallKeys.end(), [&](const auto& Entry) { return Entry.second.count(It.key()) > 0; }))
        {
            throw FScenarioError("unknown key '" + It.key() + "'");
        }
    }
    FStep Out;
    Out.At = Value<double>(Step, "at");
    if (Out.At < 0.0 || Out.At > MaxStepTime)
    {
        throw FScenarioError("'at' must be between 0 and " + std::to_string(static_cast<int>(MaxStepTime)) + " seconds");
    }
    Out.Call = Value<std::string>(Step, "call");
    const std::string& Call = Out.Call;
    const auto Known = CallKeys.find(Call);
    if (Known == CallKeys.end())
    {
        throw FScenarioError("unknown call '" + Call + "'");
    }
    for (auto It = Step.begin(); It != Step.end(); ++It)
    {
        if (It.key() != "at" && It.key() != "call" && !Known->second.count(It.key()))
        {
            std::string Takes;
            for (const std::string& Key : Known->second)
            {
                Takes += (Takes.empty() ? "" : ", ") + ("'" + Key + "'");
            }
            throw FScenarioError("unknown key '" + It.key() + "' for " + Call +
                                 (Takes.empty() ? std::string(" (it takes no arguments)") : " (it takes " + Takes + ")"));
        }
    }
    using Client = quorvel::thrift::Service_SDKClient;
    if (Call == "SetActivationState")
    {
        const bool bActive = Value<bool>(Step, "active");
        Out.Send = [bActive](Client& C, FTextureStore&) { C.SetActivationState(bActive); };
    }
    else if (Call == "NotifyServiceStarted")
    {
        Out.Send = [](Client& C, FTextureStore&) { C.NotifyServiceStarted(); };
    }
    else if (Call == "validate_ping")
    {
        Out.Send = [](Client& C, FTextureStore&) { C.validate_ping(); };
    }
    else if (Call == "UpdateCameraMetadata")
    {
        auto Records = List(Step, "cameras", &CameraFromJson);
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateCameraMetadata(Records); };
        Out.Cameras = Records;
    }
    else if (Call == "UpdateViewfinderMetadata")
    {
        auto Records = List(Step, "viewfinders", &ViewfinderFromJson);
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateViewfinderMetadata(Records); };
        Out.Viewfinders = Records;
    }
    else if (Call == "UpdateVideoInputMetadata")
    {
        auto Records = List(Step, "videoInputs", &VideoInputFromJson);
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateVideoInputMetadata(Records); };
        Out.VideoInputs = Records;
    }
    else if (Call == "UpdateTrackedObjectMetadata")
    {
        auto Records = List(Step, "trackedObjects", &TrackedObjectFromJson);
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateTrackedObjectMetadata(Records); };
    }
    else if (Call == "UpdateDesktopMetadata")
    {
        if (!Step.contains("desktop"))
        {
            throw FScenarioError("missing 'desktop'");
        }
        const auto Desktop = DesktopFromJson(Step["desktop"]);
        Out.Send = [Desktop](Client& C, FTextureStore&) { C.UpdateDesktopMetadata(Desktop); };
    }
    else if (Call == "NotifyExternalTexturesUpdated" && Step.contains("shared"))
    {
        // Textures by name or packets as given, not both.
        if (Step.contains("textureInfo"))
        {
            throw FScenarioError("unknown key 'textureInfo' for " + Call);
        }
        // Textures of this service by name, announced with the handles they really have.
        const std::vector<std::string> Names = Value<std::vector<std::string>>(Step, "shared");
        for (const std::string& Name : Names)
        {
            if (!SharedNames.count(Name))
            {
                throw FScenarioError("'shared': '" + Name + "' is not one of the scenario's textures");
            }
        }
        Out.Send = [Names](Client& C, FTextureStore& Store) {
            std::vector<quorvel::thrift::SharedTexPacket> Packets;
            for (const std::string& Name : Names)
            {
                quorvel::thrift::SharedTexPacket Packet;
                Packet.id = Name;
                Packet.info = Store.Describe(Name);
                Packets.push_back(Packet);
            }
            C.NotifyExternalTexturesUpdated(Packets);
        };
    }
    else if (Call == "NotifyExternalTexturesUpdated")
    {
        auto Records = List(Step, "textureInfo", &SharedTexPacketFromJson);
        Out.Send = [Records](Client& C, FTextureStore&) { C.NotifyExternalTexturesUpdated(Records); };
    }
    else if (Call == "NotifyTrackingSpaceChanged")
    {
        Out.Send = [](Client& C, FTextureStore&) { C.NotifyTrackingSpaceChanged(); };
    }
    else if (Call == "ResetWorldOrientation")
    {
        Out.Send = [](Client& C, FTextureStore&) { C.ResetWorldOrientation(); };
    }
    else if (Call == "ModifyWorldOrientation")
    {
        const double Degrees = Value<double>(Step, "degrees");
        Out.Send = [Degrees](Client& C, FTextureStore&) { C.ModifyWorldOrientation(Degrees); };
    }
    else if (Call == "SendExperienceCommand")
    {
        const std::string Command = Value<std::string>(Step, "cmdId");
        Out.Send = [Command](Client& C, FTextureStore&) { C.SendExperienceCommand(Command); };
    }
    else if (Call == "SendLegacyData")
    {
        const std::string Data = Value<std::string>(Step, "dataJson");
        Out.Send = [Data](Client& C, FTextureStore&) { C.SendLegacyData(Data); };
    }
    else
    {
        throw FScenarioError("unknown call '" + Call + "'");
    }
    return Out;
}
} // namespace

std::vector<FStep> ParseScenario(const Json& Document, const std::vector<FTextureSpec>& Textures)
{
    std::set<std::string> SharedNames;
    for (const FTextureSpec& Texture : Textures)
    {
        SharedNames.insert(Texture.Id);
    }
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
            Steps.push_back(ParseStep(Step, SharedNames));
            Steps.back().Index = Index;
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
    struct stat St{};
    if (stat(Path.c_str(), &St) != 0)
    {
        throw FScenarioError(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!S_ISREG(St.st_mode))
    {
        throw FScenarioError("cannot be read: not a file");
    }
    std::ifstream In(Path, std::ios::binary);
    std::string Text;
    if (In)
    {
        Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    if (!In && !In.eof())
    {
        throw FScenarioError(std::string("cannot be read: ") + std::strerror(errno));
    }
    Json Document;
    try
    {
        Document = Json::parse(Text);
    }
    catch (const nlohmann::json::exception& Error)
    {
        throw FScenarioError(std::string("not valid JSON: ") + Error.what());
    }
    // JSON lets a key appear twice in one object and keeps the last; in a scenario that is a
    // mistake (one of the two values would be lost), so it is refused. A second, event-only
    // reading finds it in linear time, whatever the size of the lists.
    FDuplicateKeys Keys;
    Json::sax_parse(Text, &Keys);
    const std::string& Duplicate = Keys.Duplicate;
    if (!Duplicate.empty())
    {
        throw FScenarioError("the key '" + Duplicate + "' appears twice in one object");
    }
    return Document;
}

std::vector<std::string> ScenarioWarnings(const std::vector<FStep>& Steps)
{
    std::set<std::string> Cameras;
    std::set<std::string> Inputs;
    for (const FStep& Step : Steps)
    {
        for (const auto& Camera : Step.Cameras)
        {
            Cameras.insert(Camera.identifier);
        }
        for (const auto& Input : Step.VideoInputs)
        {
            Inputs.insert(Input.identifier);
        }
    }
    std::vector<std::string> Warnings;
    for (const FStep& Step : Steps)
    {
        const std::string Where = "step " + std::to_string(Step.Index) + ": ";
        for (size_t I = 0; I < Step.Cameras.size(); ++I)
        {
            for (const std::string& Id : Step.Cameras[I].videoInputIds)
            {
                if (!Inputs.count(Id))
                {
                    Warnings.push_back(Where + "cameras[" + std::to_string(I) + "].videoInputIds: '" + Id +
                                       "' is not a video input of this scenario");
                }
            }
        }
        for (size_t I = 0; I < Step.VideoInputs.size(); ++I)
        {
            for (const std::string& Id : Step.VideoInputs[I].projectToCameras)
            {
                if (!Cameras.count(Id))
                {
                    Warnings.push_back(Where + "videoInputs[" + std::to_string(I) + "].projectToCameras: '" + Id +
                                       "' is not a camera of this scenario");
                }
            }
        }
    }
    return Warnings;
}

} // namespace ServicePeer
