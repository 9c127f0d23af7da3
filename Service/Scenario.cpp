/*
 * Turns a scenario file into the timed steps the service plays and checks it on the way.
 * LoadScenarioDocument reads the file, parses it, then reads the same text a second time through
 * FDuplicateKeys to refuse a key given twice. ParseScenario checks the top-level keys, hands each
 * step to ParseStep, and stable-sorts the steps by time. ParseStep checks each key against
 * CallKeys, reads values through Value and List, and builds a Send closure holding the parsed
 * records. ScenarioWarnings then goes over the sorted steps for things that are likely mistakes
 * but not errors. Each level adds its own prefix to an error, so a message reads like "step 2:
 * cameras[0]: ...".
 */
#include "Scenario.h"

#include "ProgramText.h"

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

// Reads a document's events only, to find the first key given twice in one object, and where.
struct FDuplicateKeys : nlohmann::json_sax<Json>
{
    // The first key found twice; later ones are not recorded, so the message names only the first
    // in document order.
    std::string Duplicate;
    // Where the object with the key given twice is, as the other messages name it: "step 2:
    // cameras[0]: ", "texture 1: ", or nothing at the top.
    std::string Where;

    bool start_object(std::size_t) override { return Enter(false); }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(true); }
    bool end_array() override { return Leave(); }
    // Keeps the key as the current one of the innermost object, so that Place can name the way
    // down through it.
    bool key(string_t& Key) override
    {
        // A key only comes inside an object, so Open holds at least that object here.
        FOpen& Object = Open.back();
        Object.Key = Key;
        if (std::find(Object.Keys.begin(), Object.Keys.end(), Key) == Object.Keys.end())
        {
            Object.Keys.push_back(Key);
        }
        else if (Duplicate.empty())
        {
            // The place is taken now, while the offending object is still open; it could not be
            // rebuilt after the object closes.
            Duplicate = Key;
            Where = Place();
        }
        return true;
    }
    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    // Returning false stops the reading; Json::parse has already read the same text without error
    // before this pass runs.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // An object or a list being read: an object's keys so far (objects are small, so a list
    // will do) and the key being read; a list's count of items so far.
    struct FOpen
    {
        // bList tells a list from an object; Items counts the values read into a list so far, so
        // the item being read is Items - 1; Key is the last key read in an object.
        bool bList;
        size_t Items;
        std::string Key;
        std::vector<std::string> Keys;
    };
    std::vector<FOpen> Open;

    // A scalar counts as one item of the list that holds it; at the top, or inside an object,
    // there is nothing to count.
    bool Value()
    {
        if (!Open.empty() && Open.back().bList)
        {
            ++Open.back().Items;
        }
        return true;
    }
    // An object or a list is a value of what holds it, then holds what follows until it closes.
    bool Enter(bool bList)
    {
        // Counted before the push, so the new object or list is an item of its parent list: the
        // third object of "steps" brings that list's Items to 3, index 2.
        Value();
        Open.push_back({bList, 0, {}, {}});
        return true;
    }
    bool Leave()
    {
        Open.pop_back();
        return true;
    }

    std::string Place() const
    {
        // The way from the document to the innermost object, as ".steps[2].cameras[0]".
        std::string Path;
        // Uses every open entry but the innermost, each one saying how the next was reached. For
        // {"steps":[{},{},{"cameras":[{"a":1,"a":2}]}]} the entries are the document (key steps),
        // the list (Items 3), the step (key cameras), the list (Items 1) and the camera, so Path
        // is ".steps[2].cameras[0]".
        for (size_t I = 1; I < Open.size(); ++I)
        {
            Path += Open[I - 1].bList ? "[" + std::to_string(Open[I - 1].Items - 1) + "]" : "." + Open[I - 1].Key;
        }
        std::string Out;
        // A leading ".steps[2]" becomes "step 2: " and is cut from Path, leaving ".cameras[0]".
        for (const auto& [Prefix, Noun] : {std::make_pair(std::string(".steps["), std::string("step ")),
                                           std::make_pair(std::string(".textures["), std::string("texture "))})
        {
            if (Path.compare(0, Prefix.size(), Prefix) == 0)
            {
                // The first ']' closes the prefix's own index, since the prefix starts the path
                // and the index is only digits.
                const size_t Close = Path.find(']');
                Out = Noun + Path.substr(Prefix.size(), Close - Prefix.size()) + ": ";
                Path.erase(0, Close + 1);
            }
        }
        if (!Path.empty() && Path[0] == '.')
        {
            Path.erase(0, 1);
        }
        // At the top both parts are empty, so the message carries no place at all.
        return Out + (Path.empty() ? std::string() : Path + ": ");
    }
};

// Reads Step[Key] as a list of records through Convert, refusing a list longer than MaxListLength
// before any item is converted. A conversion error gains "Key[Index]: " here and "step N: " in
// ParseScenario.
template <typename TRecord>
std::vector<TRecord> List(const Json& Step, const char* Key, TRecord (*Convert)(const Json&))
{
    if (!Step.contains(Key))
    {
        throw FScenarioError(std::string("missing '") + Key + "'");
    }
    if (!Step[Key].is_array())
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
            // Only FScenarioError is given the prefix; any other exception passes through as it
            // is.
            throw FScenarioError(std::string(Key) + "[" + std::to_string(Index) + "]: " + Error.what());
        }
        ++Index;
    }
    return Out;
}

// Whether a record names its identifier: a camera or video input sent in part may leave it to
// its place in the list.
bool NamesIdentifier(const quorvel::data::VirtualCamera& Record) { return Record.__isset.identifier; }
bool NamesIdentifier(const quorvel::data::VideoInput& Record) { return Record.__isset.identifier; }
// A viewfinder always counts as naming its identifier, so every one of them is checked for
// emptiness and repeats.
bool NamesIdentifier(const quorvel::data::Viewfinder&) { return true; }

// The game keeps one camera, video input or viewfinder for an identifier, made for the first
// record: a second would be ignored there while this service counted on it.
template <typename TRecord>
void CheckIdentifiers(const char* Key, const std::vector<TRecord>& Records)
{
    std::map<std::string, size_t> FirstWith;
    for (size_t I = 0; I < Records.size(); ++I)
    {
        // Records that leave the identifier to their place are skipped: neither an empty nor a
        // repeated identifier is looked for on them.
        if (!NamesIdentifier(Records[I]))
        {
            continue;
        }
        const std::string Where = std::string(Key) + "[" + std::to_string(I) + "]: ";
        if (Records[I].identifier.empty())
        {
            throw FScenarioError(Where + "the identifier is empty");
        }
        // emplace never overwrites, so First always points at the earlier record: cameras[0] and
        // cameras[2] both "A" gives an error on cameras[2] naming cameras[0].
        const auto [First, bNew] = FirstWith.emplace(Records[I].identifier, I);
        if (!bNew)
        {
            throw FScenarioError(Where + "the identifier " + QuorvelProgramText::Shown(Records[I].identifier) + " is also " + Key + "[" +
                                 std::to_string(First->second) + "]'s; the game would keep only the first of the two");
        }
    }
}

// Like Get, but says which key is missing, and puts the key before a type error, as "'at': ...".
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

// Keys are checked twice: first against every call's keys, then against this call's only, so
// "cameras" on SetActivationState gets the message listing what that call takes.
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
    // Both ends are allowed: 0 and 86400 are valid times.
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
                // A std::set keeps its keys sorted, so the list reads in alphabetical order, as
                // "'shared', 'textureInfo'".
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
        // Each Send captures its values by copy, so it can be called again when the link plays the
        // scenario once more from its start.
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
        CheckIdentifiers("cameras", Records);
        for (size_t I = 0; I < Records.size(); ++I)
        {
            // Checked on every record, whether or not it names its identifier.
            if (Records[I].identifier.find('\\') != std::string::npos)
            {
                throw FScenarioError("cameras[" + std::to_string(I) +
                                     "]: the identifier holds a backslash; the game shares a camera's frames under names made from it, "
                                     "which cannot hold one");
            }
            // size() counts bytes, which is the unit MaxCameraIdentifierBytes is given in.
            if (Records[I].identifier.size() > MaxCameraIdentifierBytes)
            {
                throw FScenarioError("cameras[" + std::to_string(I) + "]: the identifier is " + std::to_string(Records[I].identifier.size()) +
                                     " bytes long; the game shares a camera's frames under names made from it, which hold at most " +
                                     std::to_string(MaxCameraIdentifierBytes));
            }
        }
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateCameraMetadata(Records); };
        // Kept beside Send for ScenarioWarnings and for the link, which serves textures and reads
        // frames for these cameras.
        Out.Cameras = Records;
    }
    else if (Call == "UpdateViewfinderMetadata")
    {
        auto Records = List(Step, "viewfinders", &ViewfinderFromJson);
        CheckIdentifiers("viewfinders", Records);
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateViewfinderMetadata(Records); };
        Out.Viewfinders = Records;
    }
    else if (Call == "UpdateVideoInputMetadata")
    {
        auto Records = List(Step, "videoInputs", &VideoInputFromJson);
        CheckIdentifiers("videoInputs", Records);
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateVideoInputMetadata(Records); };
        Out.VideoInputs = Records;
    }
    else if (Call == "UpdateTrackedObjectMetadata")
    {
        auto Records = List(Step, "trackedObjects", &TrackedObjectFromJson);
        // Tracked objects get no identifier check and are not kept on the step.
        Out.Send = [Records](Client& C, FTextureStore&) { C.UpdateTrackedObjectMetadata(Records); };
    }
    else if (Call == "UpdateDesktopMetadata")
    {
        // The desktop is one record, not a list, so its presence is checked here rather than by
        // List.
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
            // With both keys present, the second is reported as unknown. A step with neither key
            // falls to the textureInfo branch, where List reports 'textureInfo' missing.
            throw FScenarioError("unknown key 'textureInfo' for " + Call);
        }
        // Textures of this service by name, announced with the handles they really have.
        const std::vector<std::string> Names = Value<std::vector<std::string>>(Step, "shared");
        // Names are checked against the scenario's textures now, so Describe is only asked about
        // textures the scenario declares.
        for (const std::string& Name : Names)
        {
            if (!SharedNames.count(Name))
            {
                throw FScenarioError("'shared': '" + Name + "' is not one of the scenario's textures");
            }
        }
        // Describe runs when the step is sent, not when it is parsed, so each packet carries the
        // description the store holds at that moment.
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
        // Packets here go out exactly as given and are not checked against the store.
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

// Texture ids go into a set, so a repeated id is simply one name.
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
    // "textures" is allowed at the top, but only ParseTextures reads it; this function uses the
    // specs it is given.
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
            // Index is the step's place in the file, set before sorting so every later message
            // names the step as the file does.
            Steps.back().Index = Index;
        }
        catch (const FScenarioError& Error)
        {
            throw FScenarioError("step " + std::to_string(Index) + ": " + Error.what());
        }
        ++Index;
    }
    // A stable sort keeps file order among equal times: at values 2, 1, 1 play as step 1, step 2,
    // step 0.
    std::stable_sort(Steps.begin(), Steps.end(), [](const FStep& A, const FStep& B) { return A.At < B.At; });
    return Steps;
}

Json LoadScenarioDocument(const std::string& Path)
{
    // stat runs first so a missing path and something that is not a regular file, such as a
    // directory, each get their own reason.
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
    try
    {
        // A read that fails part-way (an I/O error) throws from the stream's buffer whatever the
        // stream's exception mask says.
        if (In)
        {
            // The whole text is kept in memory because it is parsed twice.
            Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
        }
    }
    catch (const std::ios_base::failure&)
    {
        throw FScenarioError(std::string("cannot be read: ") + std::strerror(errno));
    }
    // A failure without end of file means the read stopped early. An empty file passes here and is
    // then refused as invalid JSON.
    if (!In && !In.eof())
    {
        throw FScenarioError(std::string("cannot be read: ") + std::strerror(errno));
    }
    Json Document;
    try
    {
        // Parsing comes first, so the duplicate-key pass only ever sees text that is valid JSON.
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
    if (!Keys.Duplicate.empty())
    {
        // Reads, for example, "step 2: cameras[0]: the key 'x' appears twice in one object".
        throw FScenarioError(Keys.Where + "the key '" + Keys.Duplicate + "' appears twice in one object");
    }
    return Document;
}

// A first pass gathers every camera and video input identifier from all steps, so a reference to
// one listed only in a later step gives no warning.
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
    // A camera's rate as the game would hold it after each step: a record without one keeps the
    // rate it had, and a new camera without one has none.
    std::map<std::string, int32_t> Rates;
    // The second pass follows the sorted order, which is the order the steps are played.
    for (const FStep& Step : Steps)
    {
        const std::string Where = "step " + std::to_string(Step.Index) + ": ";
        for (size_t I = 0; I < Step.Cameras.size(); ++I)
        {
            const auto& Camera = Step.Cameras[I];
            if (Camera.__isset.identifier)
            {
                const auto Known = Rates.find(Camera.identifier);
                // The rate is the one given; else the one the camera had before; else 0 for a
                // camera seen for the first time.
                const int32_t Rate = Camera.__isset.renderFramerate ? Camera.renderFramerate : Known != Rates.end() ? Known->second : 0;
                // Warns only on the change to no rate. With A at 30, then unset (still 30), then
                // 0, then unset again, only the third step warns, since the fourth finds 0 already
                // known.
                if (Rate <= 0 && (Known == Rates.end() || Known->second > 0))
                {
                    Warnings.push_back(Where + "cameras[" + std::to_string(I) + "]: " + QuorvelProgramText::Shown(Camera.identifier) +
                                       " has a frame rate of 0: the game renders a camera at its rate, so this one is not rendered");
                }
                // Stored even when 0 or less, so a camera that stays without a rate is not warned
                // about again.
                Rates[Camera.identifier] = Rate;
            }
        }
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
