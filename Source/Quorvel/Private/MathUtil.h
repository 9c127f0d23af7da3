#pragma once

#include "CoreMinimal.h"

// Changes between the service's convention (metres, y up, as Unity has it) and the engine's
// (centimetres, X forward, Y right, Z up), all in single precision.
class QUORVEL_API MathUtil
{
public:
    static constexpr float MetresToCentimetres = 100.0f;
    static constexpr float CentimetresToMetres = 0.01f;

    static FVector UnityPositionToUnreal(const FVector& Position);
    static FQuat UnityRotationToUnreal(const FQuat& Rotation);
    static FVector UnityVectorToUnreal(const FVector& Vector);
    static FVector UnrealPositionToUnity(const FVector& Position);
    static FQuat UnrealRotationToUnity(const FQuat& Rotation);
    // The horizontal angle, in degrees, of a view with this vertical angle and aspect (width/height).
    static float VerticalFoVToHorizontal(float VerticalFoV, float AspectRatio);
};
