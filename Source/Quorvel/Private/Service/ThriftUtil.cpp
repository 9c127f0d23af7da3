#include "Service/ThriftUtil.h"

#include "Quorvel.h"
#include "Service/ThriftIncludes.h"

namespace quorvel
{
namespace thrift
{
namespace
{
void WriteToEngineLog(const char* Message)
{
    UE_LOG(LogQuorvelSDK, Log, TEXT("[Thrift] %s"), UTF8_TO_TCHAR(Message));
}
} // namespace

std::string ThriftUtil::GetFullPipeName(const std::string& Name)
{
    return std::string("\\\\.\\pipe\\") + Name;
}

void ThriftUtil::SetUpLogCallback()
{
    apache::thrift::GlobalOutput.setOutputFunction(&WriteToEngineLog);
}

namespace
{
constexpr float MetresToCentimetres = 100.0f;
constexpr float CentimetresToMetres = 0.01f;
} // namespace

FVector ThriftUtil::ThriftPositionToUnreal(const Vector3& Position)
{
    return FVector(static_cast<float>(Position.z) * MetresToCentimetres, static_cast<float>(Position.x) * MetresToCentimetres,
                   static_cast<float>(Position.y) * MetresToCentimetres);
}

FQuat ThriftUtil::ThriftQuatToUnreal(const Quaternion& Rotation)
{
    return FQuat(static_cast<float>(Rotation.z), static_cast<float>(Rotation.x), static_cast<float>(Rotation.y),
                 static_cast<float>(Rotation.w));
}

FVector ThriftUtil::ThriftScaleToUnreal(const Vector3& Scale)
{
    return FVector(static_cast<float>(Scale.z), static_cast<float>(Scale.x), static_cast<float>(Scale.y));
}

Vector3 ThriftUtil::UnrealVectorToThrift(const FVector& Position)
{
    Vector3 Out;
    Out.x = static_cast<double>(Position.Y * CentimetresToMetres);
    Out.y = static_cast<double>(Position.Z * CentimetresToMetres);
    Out.z = static_cast<double>(Position.X * CentimetresToMetres);
    return Out;
}

Quaternion ThriftUtil::UnrealQuatToThrift(const FQuat& Rotation)
{
    Quaternion Out;
    Out.w = static_cast<double>(Rotation.W);
    Out.x = static_cast<double>(Rotation.Y);
    Out.y = static_cast<double>(Rotation.Z);
    Out.z = static_cast<double>(Rotation.X);
    return Out;
}
} // namespace thrift
} // namespace quorvel
