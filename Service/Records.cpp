/*
 * Converts scenario JSON into the Thrift records, writes a few of them back as JSON, and merges
 * camera lists. The Get specializations check one value's type and range and throw FScenarioError
 * quoting the value. Each FromJson function registers one setter per key on an FReader and calls
 * Finish, which rejects unknown and missing keys and only then runs the setters. Because only keys
 * present in the JSON get set, each record's __isset flags mirror the input. MergeCameras relies
 * on those flags to fill a camera's unset fields from a stored one.
 */
#include "Records.h"

#include <functional>

#include <cmath>
#include <limits>

namespace ServicePeer
{
namespace
{
// Signed and unsigned JSON integers are checked on separate paths, comparing in 64 bits so nothing
// is narrowed before it is known to fit. For uint8_t, 300 fails the maximum and -1 fails the
// minimum, and both report "out of range". A value such as 1.5 or "7" is not an integer, so it
// reports "expected".
template <typename TInt>
TInt Integer(const Json& Value, const char* What)
{
    if (Value.is_number_unsigned())
    {
        const uint64_t Number = Value.get<uint64_t>();
        if (Number <= static_cast<uint64_t>(std::numeric_limits<TInt>::max()))
        {
            return static_cast<TInt>(Number);
        }
    }
    else if (Value.is_number_integer())
    {
        const int64_t Number = Value.get<int64_t>();
        // A negative value that has passed the minimum skips the maximum test, where its unsigned
        // cast would look huge.
        if (Number >= static_cast<int64_t>(std::numeric_limits<TInt>::min()) &&
            (Number < 0 || static_cast<uint64_t>(Number) <= static_cast<uint64_t>(std::numeric_limits<TInt>::max())))
        {
            return static_cast<TInt>(Number);
        }
    }
    else
    {
        throw FScenarioError(std::string("expected ") + What + ", got " + Value.dump());
    }
    throw FScenarioError(std::string("out of range for ") + What + ": " + Value.dump());
}
} // namespace

template <>
bool Get<bool>(const Json& Value)
{
    if (!Value.is_boolean())
    {
        throw FScenarioError("expected true or false, got " + Value.dump());
    }
    return Value.get<bool>();
}

template <>
int32_t Get<int32_t>(const Json& Value)
{
    return Integer<int32_t>(Value, "a 32-bit integer");
}

template <>
int64_t Get<int64_t>(const Json& Value)
{
    return Integer<int64_t>(Value, "a 64-bit integer");
}

template <>
uint32_t Get<uint32_t>(const Json& Value)
{
    return Integer<uint32_t>(Value, "an unsigned 32-bit integer");
}

template <>
uint8_t Get<uint8_t>(const Json& Value)
{
    return Integer<uint8_t>(Value, "a byte (0 to 255)");
}

template <>
double Get<double>(const Json& Value)
{
    // Integers pass too and are returned as doubles.
    if (!Value.is_number() || !std::isfinite(Value.get<double>()))
    {
        throw FScenarioError("expected a finite number, got " + Value.dump());
    }
    return Value.get<double>();
}

template <>
std::string Get<std::string>(const Json& Value)
{
    if (!Value.is_string())
    {
        throw FScenarioError("expected a text, got " + Value.dump());
    }
    return Value.get<std::string>();
}

template <>
std::vector<std::string> Get<std::vector<std::string>>(const Json& Value)
{
    // The length is checked before any item is read, and each item must itself be a string.
    if (!Value.is_array() || Value.size() > MaxListLength)
    {
        throw FScenarioError("expected a list of at most " + std::to_string(MaxListLength) + " texts");
    }
    std::vector<std::string> Out;
    for (const Json& Item : Value)
    {
        Out.push_back(Get<std::string>(Item));
    }
    return Out;
}

template <>
std::vector<uint8_t> Get<std::vector<uint8_t>>(const Json& Value)
{
    // Every item goes through Get<uint8_t>, so one item outside 0 to 255, or one that is not an
    // integer, rejects the whole list.
    if (!Value.is_array())
    {
        throw FScenarioError("expected a list of bytes");
    }
    std::vector<uint8_t> Out;
    for (const Json& Item : Value)
    {
        Out.push_back(Get<uint8_t>(Item));
    }
    return Out;
}

namespace
{
// Reads the keys of one JSON object into a record. A key the record does not have is named first
// (a misspelled key would otherwise show only as a missing one), then a required key that is
// missing, then a value that does not fit its field.
class FReader
{
public:
    // Value is held by reference and Type as a raw pointer, so both must outlive the reader. Each
    // caller passes its own parameter and a literal.
    FReader(const Json& InValue, const char* InType, std::initializer_list<const char*> InRequired = {})
        : Value(InValue), Type(InType), Required(InRequired)
    {
        if (!Value.is_object())
        {
            throw FScenarioError(std::string(Type) + ": expected an object");
        }
    }

    // Setters are only stored here and run later in Finish, in the order registered. The reserve
    // avoids early reallocations and does not cap the count.
    template <typename TSetter>
    void Field(const char* Key, TSetter Set)
    {
        if (Fields.empty())
        {
            Fields.reserve(24);
        }
        Fields.emplace_back(Key, std::function<void(const Json&)>(std::move(Set)));
    }

    void Finish() const
    {
        for (auto It = Value.begin(); It != Value.end(); ++It)
        {
            if (std::none_of(Fields.begin(), Fields.end(), [&](const auto& Field) { return It.key() == Field.first; }))
            {
                throw FScenarioError(std::string(Type) + ": unknown field '" + It.key() + "'");
            }
        }
        for (const char* Key : Required)
        {
            if (!Value.contains(Key))
            {
                throw FScenarioError(std::string(Type) + ": missing required field '" + Key + "'");
            }
        }
        // No setter runs until every key has passed both checks. A std::exception from a setter is
        // rethrown as "Type.Key: " followed by its message, so a bad renderFramerate reads
        // "VirtualCamera.renderFramerate: must be 0 to 1000, not 2000".
        for (const auto& [Key, Set] : Fields)
        {
            const auto It = Value.find(Key);
            if (It == Value.end())
            {
                continue;
            }
            try
            {
                Set(*It);
            }
            catch (const std::exception& Error)
            {
                throw FScenarioError(std::string(Type) + "." + Key + ": " + Error.what());
            }
        }
    }

private:
    const Json& Value;
    const char* Type;
    std::vector<const char*> Required;
    std::vector<std::pair<const char*, std::function<void(const Json&)>>> Fields;
};

std::vector<std::string> Strings(const Json& Value)
{
    return Get<std::vector<std::string>>(Value);
}

// A whole number of the field's type within [Min, Max], as the field's users can take it.
int32_t Within(const Json& Value, int32_t Min, int32_t Max)
{
    const int32_t Number = Get<int32_t>(Value);
    if (Number < Min || Number > Max)
    {
        throw FScenarioError("must be " + std::to_string(Min) + " to " + std::to_string(Max) + ", not " + std::to_string(Number));
    }
    return Number;
}

double WithinNumber(const Json& Value, double Min, double Max)
{
    // The bounds and the value are printed through Json, so they appear as JSON numbers.
    const double Number = Get<double>(Value);
    if (Number < Min || Number > Max)
    {
        throw FScenarioError("must be " + Json(Min).dump() + " to " + Json(Max).dump() + ", not " + Json(Number).dump());
    }
    return Number;
}
} // namespace

quorvel::thrift::Vector3 Vector3FromJson(const Json& Value)
{
    quorvel::thrift::Vector3 Out;
    // All three keys are required, and each must be a finite number.
    FReader R(Value, "Vector3", {"x", "y", "z"});
    R.Field("x", [&](const Json& V) { Out.x = Get<double>(V); });
    R.Field("y", [&](const Json& V) { Out.y = Get<double>(V); });
    R.Field("z", [&](const Json& V) { Out.z = Get<double>(V); });
    R.Finish();
    return Out;
}

quorvel::thrift::Quaternion QuaternionFromJson(const Json& Value)
{
    quorvel::thrift::Quaternion Out;
    FReader R(Value, "Quaternion", {"w", "x", "y", "z"});
    R.Field("w", [&](const Json& V) { Out.w = Get<double>(V); });
    R.Field("x", [&](const Json& V) { Out.x = Get<double>(V); });
    R.Field("y", [&](const Json& V) { Out.y = Get<double>(V); });
    R.Field("z", [&](const Json& V) { Out.z = Get<double>(V); });
    R.Finish();
    return Out;
}

quorvel::thrift::SharedTex SharedTexFromJson(const Json& Value)
{
    quorvel::thrift::SharedTex Out;
    // These fields are checked for type only, so any int64 handle and any int32 size or format is
    // accepted.
    FReader R(Value, "SharedTex", {"handle", "width", "height", "format"});
    R.Field("handle", [&](const Json& V) { Out.handle = Get<int64_t>(V); });
    R.Field("width", [&](const Json& V) { Out.width = Get<int32_t>(V); });
    R.Field("height", [&](const Json& V) { Out.height = Get<int32_t>(V); });
    R.Field("format", [&](const Json& V) { Out.format = Get<int32_t>(V); });
    R.Finish();
    return Out;
}

quorvel::thrift::SharedTexPacket SharedTexPacketFromJson(const Json& Value)
{
    quorvel::thrift::SharedTexPacket Out;
    FReader R(Value, "SharedTexPacket", {"id", "info"});
    R.Field("id", [&](const Json& V) { Out.id = Get<std::string>(V); });
    // The nested object goes through its own reader, which reports its own unknown or missing
    // keys.
    R.Field("info", [&](const Json& V) { Out.info = SharedTexFromJson(V); });
    R.Finish();
    return Out;
}

quorvel::data::VirtualCamera CameraFromJson(const Json& Value)
{
    quorvel::data::VirtualCamera Out;
    // No key is required, so {} gives a camera with nothing set. MergeCameras can still pair such
    // a camera with a stored one by position.
    FReader R(Value, "VirtualCamera");
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(Get<std::string>(V)); });
    // 179 is the upper bound and 0 is allowed.
    R.Field("fieldOfView", [&](const Json& V) { Out.__set_fieldOfView(WithinNumber(V, 0.0, 179.0)); });
    R.Field("currentPosition", [&](const Json& V) { Out.__set_currentPosition(Vector3FromJson(V)); });
    R.Field("currentRotation", [&](const Json& V) { Out.__set_currentRotation(QuaternionFromJson(V)); });
    R.Field("videoInputIds", [&](const Json& V) { Out.__set_videoInputIds(Strings(V)); });
    // 0 is a camera without a size yet. Sizes the game must refuse (a canvas beyond the texture
    // limit) stay possible, to try that refusal; sizes no display has do not.
    R.Field("renderResolutionWidth", [&](const Json& V) { Out.__set_renderResolutionWidth(Within(V, 0, 32768)); });
    R.Field("renderResolutionHeight", [&](const Json& V) { Out.__set_renderResolutionHeight(Within(V, 0, 32768)); });
    R.Field("renderFramerate", [&](const Json& V) { Out.__set_renderFramerate(Within(V, 0, 1000)); });
    R.Field("externalComposite", [&](const Json& V) { Out.__set_externalComposite(Get<bool>(V)); });
    R.Field("frameBufferDelay", [&](const Json& V) { Out.__set_frameBufferDelay(Get<double>(V)); });
    R.Field("outputPtr", [&](const Json& V) { Out.__set_outputPtr(Get<int64_t>(V)); });
    R.Field("autoSnapshotEnabled", [&](const Json& V) { Out.__set_autoSnapshotEnabled(Get<bool>(V)); });
    R.Field("videoRecordingEnabled", [&](const Json& V) { Out.__set_videoRecordingEnabled(Get<bool>(V)); });
    R.Field("videoRecordingOutputPath", [&](const Json& V) { Out.__set_videoRecordingOutputPath(Get<std::string>(V)); });
    R.Field("videoStreamingEnabled", [&](const Json& V) { Out.__set_videoStreamingEnabled(Get<bool>(V)); });
    R.Field("usesForeground", [&](const Json& V) { Out.__set_usesForeground(Get<bool>(V)); });
    R.Field("isFirstPerson", [&](const Json& V) { Out.__set_isFirstPerson(Get<bool>(V)); });
    R.Field("usesFullRender", [&](const Json& V) { Out.__set_usesFullRender(Get<bool>(V)); });
    R.Field("isBackgroundTranslucent", [&](const Json& V) { Out.__set_isBackgroundTranslucent(Get<bool>(V)); });
    R.Finish();
    return Out;
}

quorvel::data::VideoInput VideoInputFromJson(const Json& Value)
{
    quorvel::data::VideoInput Out;
    FReader R(Value, "VideoInput");
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(Get<std::string>(V)); });
    R.Field("fieldOfView", [&](const Json& V) { Out.__set_fieldOfView(Get<double>(V)); });
    R.Field("currentPosition", [&](const Json& V) { Out.__set_currentPosition(Vector3FromJson(V)); });
    R.Field("currentRotation", [&](const Json& V) { Out.__set_currentRotation(QuaternionFromJson(V)); });
    R.Field("projectToUser", [&](const Json& V) { Out.__set_projectToUser(Get<bool>(V)); });
    R.Field("projectToCameras", [&](const Json& V) { Out.__set_projectToCameras(Strings(V)); });
    R.Finish();
    return Out;
}

quorvel::data::Viewfinder ViewfinderFromJson(const Json& Value)
{
    quorvel::data::Viewfinder Out;
    // Only the identifier is required, and an absent transform leaves its field unset.
    FReader R(Value, "Viewfinder", {"identifier"});
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(Get<std::string>(V)); });
    R.Field("currentPosition", [&](const Json& V) { Out.__set_currentPosition(Vector3FromJson(V)); });
    R.Field("currentRotation", [&](const Json& V) { Out.__set_currentRotation(QuaternionFromJson(V)); });
    R.Field("currentScale", [&](const Json& V) { Out.__set_currentScale(Vector3FromJson(V)); });
    R.Finish();
    return Out;
}

quorvel::data::TrackedObject TrackedObjectFromJson(const Json& Value)
{
    quorvel::data::TrackedObject Out;
    FReader R(Value, "TrackedObject", {"identifier"});
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(Get<std::string>(V)); });
    R.Field("name", [&](const Json& V) { Out.__set_name(Get<std::string>(V)); });
    // The three enum fields accept any 32-bit integer and cast it as written, the same integers
    // ToJson writes.
    R.Field("source", [&](const Json& V) { Out.__set_source(static_cast<quorvel::data::TrackedObjectSource::type>(Get<int32_t>(V))); });
    R.Field("objectType", [&](const Json& V) { Out.__set_objectType(static_cast<quorvel::data::ObjectType::type>(Get<int32_t>(V))); });
    R.Field("assignedRole", [&](const Json& V) { Out.__set_assignedRole(static_cast<quorvel::data::AssignedRole::type>(Get<int32_t>(V))); });
    R.Field("hideFromUser", [&](const Json& V) { Out.__set_hideFromUser(Get<bool>(V)); });
    R.Field("connected", [&](const Json& V) { Out.__set_connected(Get<bool>(V)); });
    R.Field("position", [&](const Json& V) { Out.__set_position(Vector3FromJson(V)); });
    R.Field("rotation", [&](const Json& V) { Out.__set_rotation(QuaternionFromJson(V)); });
    R.Finish();
    return Out;
}

quorvel::data::Desktop DesktopFromJson(const Json& Value)
{
    quorvel::data::Desktop Out;
    // Nothing is required, and maxDisplayingCameras and uiZoomFactor are checked for type only.
    FReader R(Value, "Desktop");
    R.Field("hideQuorvelOutput", [&](const Json& V) { Out.__set_hideQuorvelOutput(Get<bool>(V)); });
    R.Field("maxDisplayingCameras", [&](const Json& V) { Out.__set_maxDisplayingCameras(Get<int32_t>(V)); });
    R.Field("displayingCameraIds", [&](const Json& V) { Out.__set_displayingCameraIds(Strings(V)); });
    R.Field("hideQuorvelUI", [&](const Json& V) { Out.__set_hideQuorvelUI(Get<bool>(V)); });
    R.Field("uiZoomFactor", [&](const Json& V) { Out.__set_uiZoomFactor(Get<double>(V)); });
    R.Finish();
    return Out;
}

// The ToJson overloads write every field whatever its __isset flag. For Vector3, Quaternion,
// SharedTex and TrackedObject the keys match the FromJson readers, so the output reads back.
Json ToJson(const quorvel::thrift::Vector3& Value)
{
    return {{"x", Value.x}, {"y", Value.y}, {"z", Value.z}};
}

Json ToJson(const quorvel::thrift::Quaternion& Value)
{
    return {{"w", Value.w}, {"x", Value.x}, {"y", Value.y}, {"z", Value.z}};
}

Json ToJson(const quorvel::thrift::SharedTex& Value)
{
    return {{"handle", Value.handle}, {"width", Value.width}, {"height", Value.height}, {"format", Value.format}};
}

Json ToJson(const quorvel::data::ExperienceMetadata& Value)
{
    return {{"quorvelVersion", Value.quorvelVersion},
            {"experienceExePath", Value.experienceExePath},
            {"mainWindowHandle", Value.mainWindowHandle},
            {"mainProcessId", Value.mainProcessId},
            {"projectId", Value.projectId},
            {"experienceTitle", Value.experienceTitle},
            {"organizationName", Value.organizationName},
            {"engineVersion", Value.engineVersion},
            {"alphaIsPremultiplied", Value.alphaIsPremultiplied},
            {"colorSpaceIsLinear", Value.colorSpaceIsLinear},
            {"canRenderOpaqueBg", Value.canRenderOpaqueBg},
            {"canRenderTransparentBg", Value.canRenderTransparentBg}};
}

Json ToJson(const quorvel::data::TrackedObject& Value)
{
    return {{"identifier", Value.identifier},     {"name", Value.name},
            {"source", static_cast<int>(Value.source)}, {"objectType", static_cast<int>(Value.objectType)},
            {"assignedRole", static_cast<int>(Value.assignedRole)}, {"hideFromUser", Value.hideFromUser},
            {"connected", Value.connected},       {"position", ToJson(Value.position)},
            {"rotation", ToJson(Value.rotation)}};
}
// Result follows Incoming's order. Stored cameras that nothing pairs with are left out, and one
// stored camera may fill several incoming ones.
std::vector<quorvel::data::VirtualCamera> MergeCameras(const std::vector<quorvel::data::VirtualCamera>& Stored,
                                                       const std::vector<quorvel::data::VirtualCamera>& Incoming)
{
    std::vector<quorvel::data::VirtualCamera> Result;
    for (size_t I = 0; I < Incoming.size(); ++I)
    {
        const quorvel::data::VirtualCamera& Record = Incoming[I];
        const quorvel::data::VirtualCamera* Partner = nullptr;
        // A match by identifier comes first, and the first stored camera with that identifier
        // wins.
        if (Record.__isset.identifier)
        {
            for (const auto& Candidate : Stored)
            {
                if (Candidate.identifier == Record.identifier)
                {
                    Partner = &Candidate;
                    break;
                }
            }
        }
        // Position is the fallback. With Stored [a, b] and Incoming [{}, {identifier "c"}], {}
        // pairs with a and takes identifier "a". "c" finds no match, so it pairs with b and keeps
        // "c" while taking b's other set fields.
        if (!Partner && I < Stored.size())
        {
            Partner = &Stored[I];
        }
        // A third {} after two stored cameras has neither identifier nor partner and is dropped.
        if (!Record.__isset.identifier && !Partner)
        {
            continue;
        }
        quorvel::data::VirtualCamera Copy = Record;
        // A field already set in the incoming record is never overwritten. Only the fields listed
        // here are carried over; every other field comes from the incoming record alone.
        if (Partner)
        {
#define QUORVEL_TRANSFER(Field)                                                                                        \
    if (!Copy.__isset.Field && Partner->__isset.Field)                                                                 \
    {                                                                                                                  \
        Copy.__set_##Field(Partner->Field);                                                                            \
    }
            QUORVEL_TRANSFER(identifier)
            QUORVEL_TRANSFER(fieldOfView)
            QUORVEL_TRANSFER(currentPosition)
            QUORVEL_TRANSFER(currentRotation)
            QUORVEL_TRANSFER(renderResolutionWidth)
            QUORVEL_TRANSFER(renderResolutionHeight)
            QUORVEL_TRANSFER(renderFramerate)
            QUORVEL_TRANSFER(usesForeground)
            QUORVEL_TRANSFER(usesFullRender)
            QUORVEL_TRANSFER(isFirstPerson)
            QUORVEL_TRANSFER(isBackgroundTranslucent)
            QUORVEL_TRANSFER(autoSnapshotEnabled)
            QUORVEL_TRANSFER(videoRecordingEnabled)
            QUORVEL_TRANSFER(videoStreamingEnabled)
#undef QUORVEL_TRANSFER
        }
        Result.push_back(std::move(Copy));
    }
    return Result;
}
} // namespace ServicePeer
