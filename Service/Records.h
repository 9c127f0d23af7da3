// JSON forms of the IPC records: reading the partial records of a scenario (only the keys given
// are set, with their isset flags) and writing the records the service receives to its log.
#pragma once

#include "QuorvelData_types.h"
#include "QuorvelTypes_types.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace ServicePeer
{
using Json = nlohmann::json;

struct FScenarioError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Longest list one message may carry: the plugin's server refuses longer ones and drops the link.
constexpr size_t MaxListLength = 65536;
// The game keeps the first 16 cameras, video inputs and viewfinders of a list and leaves out the
// rest: the service serves textures and reads rings for those only.
constexpr size_t GameListLimit = 16;
// The longest camera identifier whose frames the game can share: it names the camera's ring and
// slots after it, one unit a byte, and its longest name, "Global\Quorvel.SharedTex(<identifier>
// _exp_layers[2]).WriteStart", must fit a kernel object name of 255 units.
constexpr size_t MaxCameraIdentifierBytes = 255 - (sizeof("Global\\Quorvel.SharedTex(") - 1) - (sizeof("_exp_layers[2]).WriteStart") - 1);

// A scenario value as exactly one type: integers must be whole numbers within the type's range,
// booleans must be true or false, reals finite numbers, texts strings; anything else is an
// FScenarioError saying what was expected.
template <typename T>
T Get(const Json& Value);

quorvel::thrift::Vector3 Vector3FromJson(const Json& Value);
quorvel::thrift::Quaternion QuaternionFromJson(const Json& Value);
quorvel::thrift::SharedTex SharedTexFromJson(const Json& Value);
quorvel::thrift::SharedTexPacket SharedTexPacketFromJson(const Json& Value);
quorvel::data::VirtualCamera CameraFromJson(const Json& Value);
// The camera list the game holds after it merges Incoming into Stored, by the plugin's rule: a
// record's partner is the stored camera of its identifier, else the one at its place; the partner
// fills what the record leaves unset; a record with neither identifier nor partner is left out.
std::vector<quorvel::data::VirtualCamera> MergeCameras(const std::vector<quorvel::data::VirtualCamera>& Stored,
                                                       const std::vector<quorvel::data::VirtualCamera>& Incoming);
quorvel::data::VideoInput VideoInputFromJson(const Json& Value);
quorvel::data::Viewfinder ViewfinderFromJson(const Json& Value);
quorvel::data::TrackedObject TrackedObjectFromJson(const Json& Value);
quorvel::data::Desktop DesktopFromJson(const Json& Value);

Json ToJson(const quorvel::thrift::Vector3& Value);
Json ToJson(const quorvel::thrift::Quaternion& Value);
Json ToJson(const quorvel::thrift::SharedTex& Value);
Json ToJson(const quorvel::data::ExperienceMetadata& Value);
Json ToJson(const quorvel::data::TrackedObject& Value);
} // namespace ServicePeer
