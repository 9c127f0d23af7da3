/*
 * Converts positions, direction vectors and rotations between the service's metres/y-up axes and
 * the engine's centimetres/Z-up axes by permuting components and scaling positions, and turns a
 * vertical field of view into a horizontal one.
 */
#include "MathUtil.h"

#include <cmath>

namespace
{
// pi/360 as the engine's single-precision constant (0x3C0EFA36) and 180/pi (0x42652EE0).
constexpr float HalfDegreesToRadians = 0.00872664712369442f;
constexpr float RadiansToDegrees = 57.2957763671875f;
} // namespace

FVector MathUtil::UnityPositionToUnreal(const FVector& Position)
{
    // Example: Unity (1, 2, 3) m becomes (300, 100, 200) cm, and UnrealPositionToUnity takes it
    // back to (1, 2, 3).
    return FVector(Position.Z * MetresToCentimetres, Position.X * MetresToCentimetres, Position.Y * MetresToCentimetres);
}

FQuat MathUtil::UnityRotationToUnreal(const FQuat& Rotation)
{
    // The same permutation as positions, with W unchanged, so UnrealRotationToUnity undoes it
    // exactly.
    return FQuat(Rotation.Z, Rotation.X, Rotation.Y, Rotation.W);
}

FVector MathUtil::UnityVectorToUnreal(const FVector& Vector)
{
    return FVector(Vector.Z, Vector.X, Vector.Y);
}

FVector MathUtil::UnrealPositionToUnity(const FVector& Position)
{
    return FVector(Position.Y * CentimetresToMetres, Position.Z * CentimetresToMetres, Position.X * CentimetresToMetres);
}

FQuat MathUtil::UnrealRotationToUnity(const FQuat& Rotation)
{
    return FQuat(Rotation.Y, Rotation.Z, Rotation.X, Rotation.W);
}

float MathUtil::VerticalFoVToHorizontal(float VerticalFoV, float AspectRatio)
{
    const float HalfAngle = VerticalFoV * HalfDegreesToRadians;
    const double Tangent = std::tan(static_cast<double>(HalfAngle));
    const double HalfHorizontal = std::atan(Tangent * static_cast<double>(AspectRatio));
    // Example: 60 degrees vertical at 16/9 gives a half angle of 0.5236 rad and a tangent of
    // 0.5774. Times 1.7778 that is 1.0264, whose arctangent is 0.7986; doubled and converted, that
    // is about 91.5 degrees.
    return static_cast<float>(HalfHorizontal + HalfHorizontal) * RadiansToDegrees;
}
