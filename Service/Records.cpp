#include "Records.h"

namespace ServicePeer
{
namespace
{
// Reads the keys of one JSON object into a record, failing on keys the record does not have.
class FReader
{
public:
    FReader(const Json& InValue, const char* InType) : Value(InValue), Type(InType)
    {
        if (!Value.is_object())
        {
            throw FScenarioError(std::string(Type) + ": expected an object");
        }
        for (auto It = Value.begin(); It != Value.end(); ++It)
        {
            Unread.push_back(It.key());
        }
    }

    template <typename TSetter>
    void Field(const char* Key, TSetter Set)
    {
        auto It = Value.find(Key);
        if (It == Value.end())
        {
            return;
        }
        Unread.erase(std::remove(Unread.begin(), Unread.end(), std::string(Key)), Unread.end());
        try
        {
            Set(*It);
        }
        catch (const nlohmann::json::exception& Error)
        {
            throw FScenarioError(std::string(Type) + "." + Key + ": " + Error.what());
        }
    }

    void Finish() const
    {
        if (!Unread.empty())
        {
            throw FScenarioError(std::string(Type) + ": unknown field '" + Unread.front() + "'");
        }
    }

private:
    const Json& Value;
    const char* Type;
    std::vector<std::string> Unread;
};

std::vector<std::string> Strings(const Json& Value)
{
    return Value.get<std::vector<std::string>>();
}

void RequireAll(const Json& Value, const char* Type, std::initializer_list<const char*> Keys)
{
    for (const char* Key : Keys)
    {
        if (!Value.is_object() || !Value.contains(Key))
        {
            throw FScenarioError(std::string(Type) + ": missing required field '" + Key + "'");
        }
    }
}
} // namespace

quorvel::thrift::Vector3 Vector3FromJson(const Json& Value)
{
    RequireAll(Value, "Vector3", {"x", "y", "z"});
    quorvel::thrift::Vector3 Out;
    FReader R(Value, "Vector3");
    R.Field("x", [&](const Json& V) { Out.x = V.get<double>(); });
    R.Field("y", [&](const Json& V) { Out.y = V.get<double>(); });
    R.Field("z", [&](const Json& V) { Out.z = V.get<double>(); });
    R.Finish();
    return Out;
}

quorvel::thrift::Quaternion QuaternionFromJson(const Json& Value)
{
    RequireAll(Value, "Quaternion", {"w", "x", "y", "z"});
    quorvel::thrift::Quaternion Out;
    FReader R(Value, "Quaternion");
    R.Field("w", [&](const Json& V) { Out.w = V.get<double>(); });
    R.Field("x", [&](const Json& V) { Out.x = V.get<double>(); });
    R.Field("y", [&](const Json& V) { Out.y = V.get<double>(); });
    R.Field("z", [&](const Json& V) { Out.z = V.get<double>(); });
    R.Finish();
    return Out;
}

quorvel::thrift::SharedTex SharedTexFromJson(const Json& Value)
{
    RequireAll(Value, "SharedTex", {"handle", "width", "height", "format"});
    quorvel::thrift::SharedTex Out;
    FReader R(Value, "SharedTex");
    R.Field("handle", [&](const Json& V) { Out.handle = V.get<int64_t>(); });
    R.Field("width", [&](const Json& V) { Out.width = V.get<int32_t>(); });
    R.Field("height", [&](const Json& V) { Out.height = V.get<int32_t>(); });
    R.Field("format", [&](const Json& V) { Out.format = V.get<int32_t>(); });
    R.Finish();
    return Out;
}

quorvel::thrift::SharedTexPacket SharedTexPacketFromJson(const Json& Value)
{
    RequireAll(Value, "SharedTexPacket", {"id", "info"});
    quorvel::thrift::SharedTexPacket Out;
    FReader R(Value, "SharedTexPacket");
    R.Field("id", [&](const Json& V) { Out.id = V.get<std::string>(); });
    R.Field("info", [&](const Json& V) { Out.info = SharedTexFromJson(V); });
    R.Finish();
    return Out;
}

quorvel::data::VirtualCamera CameraFromJson(const Json& Value)
{
    quorvel::data::VirtualCamera Out;
    FReader R(Value, "VirtualCamera");
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(V.get<std::string>()); });
    R.Field("fieldOfView", [&](const Json& V) { Out.__set_fieldOfView(V.get<double>()); });
    R.Field("currentPosition", [&](const Json& V) { Out.__set_currentPosition(Vector3FromJson(V)); });
    R.Field("currentRotation", [&](const Json& V) { Out.__set_currentRotation(QuaternionFromJson(V)); });
    R.Field("videoInputIds", [&](const Json& V) { Out.__set_videoInputIds(Strings(V)); });
    R.Field("renderResolutionWidth", [&](const Json& V) { Out.__set_renderResolutionWidth(V.get<int32_t>()); });
    R.Field("renderResolutionHeight", [&](const Json& V) { Out.__set_renderResolutionHeight(V.get<int32_t>()); });
    R.Field("renderFramerate", [&](const Json& V) { Out.__set_renderFramerate(V.get<int32_t>()); });
    R.Field("externalComposite", [&](const Json& V) { Out.__set_externalComposite(V.get<bool>()); });
    R.Field("frameBufferDelay", [&](const Json& V) { Out.__set_frameBufferDelay(V.get<double>()); });
    R.Field("outputPtr", [&](const Json& V) { Out.__set_outputPtr(V.get<int64_t>()); });
    R.Field("autoSnapshotEnabled", [&](const Json& V) { Out.__set_autoSnapshotEnabled(V.get<bool>()); });
    R.Field("videoRecordingEnabled", [&](const Json& V) { Out.__set_videoRecordingEnabled(V.get<bool>()); });
    R.Field("videoRecordingOutputPath", [&](const Json& V) { Out.__set_videoRecordingOutputPath(V.get<std::string>()); });
    R.Field("videoStreamingEnabled", [&](const Json& V) { Out.__set_videoStreamingEnabled(V.get<bool>()); });
    R.Field("usesForeground", [&](const Json& V) { Out.__set_usesForeground(V.get<bool>()); });
    R.Field("isFirstPerson", [&](const Json& V) { Out.__set_isFirstPerson(V.get<bool>()); });
    R.Field("usesFullRender", [&](const Json& V) { Out.__set_usesFullRender(V.get<bool>()); });
    R.Field("isBackgroundTranslucent", [&](const Json& V) { Out.__set_isBackgroundTranslucent(V.get<bool>()); });
    R.Finish();
    return Out;
}

quorvel::data::VideoInput VideoInputFromJson(const Json& Value)
{
    quorvel::data::VideoInput Out;
    FReader R(Value, "VideoInput");
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(V.get<std::string>()); });
    R.Field("fieldOfView", [&](const Json& V) { Out.__set_fieldOfView(V.get<double>()); });
    R.Field("currentPosition", [&](const Json& V) { Out.__set_currentPosition(Vector3FromJson(V)); });
    R.Field("currentRotation", [&](const Json& V) { Out.__set_currentRotation(QuaternionFromJson(V)); });
    R.Field("projectToUser", [&](const Json& V) { Out.__set_projectToUser(V.get<bool>()); });
    R.Field("projectToCameras", [&](const Json& V) { Out.__set_projectToCameras(Strings(V)); });
    R.Finish();
    return Out;
}

quorvel::data::Viewfinder ViewfinderFromJson(const Json& Value)
{
    RequireAll(Value, "Viewfinder", {"identifier"});
    quorvel::data::Viewfinder Out;
    FReader R(Value, "Viewfinder");
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(V.get<std::string>()); });
    R.Field("currentPosition", [&](const Json& V) { Out.__set_currentPosition(Vector3FromJson(V)); });
    R.Field("currentRotation", [&](const Json& V) { Out.__set_currentRotation(QuaternionFromJson(V)); });
    R.Field("currentScale", [&](const Json& V) { Out.__set_currentScale(Vector3FromJson(V)); });
    R.Finish();
    return Out;
}

quorvel::data::TrackedObject TrackedObjectFromJson(const Json& Value)
{
    RequireAll(Value, "TrackedObject", {"identifier"});
    quorvel::data::TrackedObject Out;
    FReader R(Value, "TrackedObject");
    R.Field("identifier", [&](const Json& V) { Out.__set_identifier(V.get<std::string>()); });
    R.Field("name", [&](const Json& V) { Out.__set_name(V.get<std::string>()); });
    R.Field("source", [&](const Json& V) { Out.__set_source(static_cast<quorvel::data::TrackedObjectSource::type>(V.get<int32_t>())); });
    R.Field("objectType", [&](const Json& V) { Out.__set_objectType(static_cast<quorvel::data::ObjectType::type>(V.get<int32_t>())); });
    R.Field("assignedRole", [&](const Json& V) { Out.__set_assignedRole(static_cast<quorvel::data::AssignedRole::type>(V.get<int32_t>())); });
    R.Field("hideFromUser", [&](const Json& V) { Out.__set_hideFromUser(V.get<bool>()); });
    R.Field("connected", [&](const Json& V) { Out.__set_connected(V.get<bool>()); });
    R.Field("position", [&](const Json& V) { Out.__set_position(Vector3FromJson(V)); });
    R.Field("rotation", [&](const Json& V) { Out.__set_rotation(QuaternionFromJson(V)); });
    R.Finish();
    return Out;
}

quorvel::data::Desktop DesktopFromJson(const Json& Value)
{
    quorvel::data::Desktop Out;
    FReader R(Value, "Desktop");
    R.Field("hideQuorvelOutput", [&](const Json& V) { Out.__set_hideQuorvelOutput(V.get<bool>()); });
    R.Field("maxDisplayingCameras", [&](const Json& V) { Out.__set_maxDisplayingCameras(V.get<int32_t>()); });
    R.Field("displayingCameraIds", [&](const Json& V) { Out.__set_displayingCameraIds(Strings(V)); });
    R.Field("hideQuorvelUI", [&](const Json& V) { Out.__set_hideQuorvelUI(V.get<bool>()); });
    R.Field("uiZoomFactor", [&](const Json& V) { Out.__set_uiZoomFactor(V.get<double>()); });
    R.Finish();
    return Out;
}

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
} // namespace ServicePeer
