/*
 * Builds pipe paths, sends the IPC library's log output to the engine log, and converts poses
 * between the service's frame and the engine's by permuting axes: engine X, Y, Z take the
 * service's z, x, y, and positions are also rescaled between metres and centimetres.
 */
#include "Service/ThriftUtil.h"

#include "MathUtil.h"
#include "MiscUtil.h"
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
    // The library's messages can quote what a peer sent.
    UE_LOG(LogQuorvelSDK, Log, TEXT("[Thrift] %s"), *MiscUtil::EscapeForLog(UTF8_TO_TCHAR(Message)));
}
} // namespace

std::string ThriftUtil::GetFullPipeName(const std::string& Name)
{
    return std::string("\\\\.\\pipe\\") + Name;
}

void ThriftUtil::SetUpLogCallback()
{
    // GlobalOutput is process-wide, so every library message reaches WriteToEngineLog until
    // ResetLogCallback puts errorTimeWrapper back.
    apache::thrift::GlobalOutput.setOutputFunction(&WriteToEngineLog);
}

void ThriftUtil::ResetLogCallback()
{
    apache::thrift::GlobalOutput.setOutputFunction(&apache::thrift::TOutput::errorTimeWrapper);
}

FVector ThriftUtil::ThriftPositionToUnreal(const Vector3& Position)
{
    // Example: service x=1, y=2, z=3 becomes engine X=3, Y=1, Z=2, each times MetresToCentimetres.
    return FVector(static_cast<float>(Position.z) * MathUtil::MetresToCentimetres, static_cast<float>(Position.x) * MathUtil::MetresToCentimetres,
                   static_cast<float>(Position.y) * MathUtil::MetresToCentimetres);
}

FQuat ThriftUtil::ThriftQuatToUnreal(const Quaternion& Rotation)
{
    // FQuat takes X, Y, Z, W, so the axes are permuted as for positions, w stays, and no sign
    // changes.
    return FQuat(static_cast<float>(Rotation.z), static_cast<float>(Rotation.x), static_cast<float>(Rotation.y),
                 static_cast<float>(Rotation.w));
}

FVector ThriftUtil::ThriftScaleToUnreal(const Vector3& Scale)
{
    // Scale has no unit, so only the axes are permuted.
    return FVector(static_cast<float>(Scale.z), static_cast<float>(Scale.x), static_cast<float>(Scale.y));
}

Vector3 ThriftUtil::UnrealVectorToThrift(const FVector& Position)
{
    Vector3 Out;
    // The inverse permutation, x, y, z from Y, Z, X, so a position round-trips up to float
    // rounding.
    Out.x = static_cast<double>(Position.Y * MathUtil::CentimetresToMetres);
    Out.y = static_cast<double>(Position.Z * MathUtil::CentimetresToMetres);
    Out.z = static_cast<double>(Position.X * MathUtil::CentimetresToMetres);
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
