#pragma once

#include "CoreMinimal.h"

#include <string>

namespace quorvel
{
namespace thrift
{
class Vector3;
class Quaternion;
} // namespace thrift
} // namespace quorvel

namespace quorvel
{
namespace thrift
{
class QUORVEL_API ThriftUtil
{
public:
    // "\\.\pipe\" followed by the service name; nothing else enters the name.
    static std::string GetFullPipeName(const std::string& Name);
    // Sends the IPC library's own messages to the plugin's log as "[Thrift] ...".
    static void SetUpLogCallback();
    // Gives the library its own output back; the module calls it before it goes away.
    static void ResetLogCallback();

    // The service's metres with y up to the engine's centimetres with Z up: each component is
    // narrowed to single precision first, then scaled.
    static FVector ThriftPositionToUnreal(const Vector3& Position);
    static FQuat ThriftQuatToUnreal(const Quaternion& Rotation);
    static FVector ThriftScaleToUnreal(const Vector3& Scale);
    // Engine position to the service's: scaled in single precision, then widened.
    static Vector3 UnrealVectorToThrift(const FVector& Position);
    static Quaternion UnrealQuatToThrift(const FQuat& Rotation);
};
} // namespace thrift
} // namespace quorvel
