/*
 * Euler-angle rotation in degrees, converting to and from FQuat.
 */
#pragma once

#include "Math/Vector.h"

// Forward declaration only, since Quat.h includes this header.
struct FQuat;

// Rotation in degrees: pitch about Y, yaw about Z, roll about X.
struct FRotator
{
    float Pitch = 0, Yaw = 0, Roll = 0;

    FRotator() = default;
    // Members already default to zero, so ForceInit needs no body.
    explicit FRotator(EForceInit) {}
    FRotator(float InPitch, float InYaw, float InRoll) : Pitch(InPitch), Yaw(InYaw), Roll(InRoll) {}
    explicit FRotator(const FQuat& Quat);

    static const FRotator ZeroRotator;

    FQuat Quaternion() const;
    FVector Vector() const;
    FVector RotateVector(const FVector& V) const;
    bool Equals(const FRotator& R, float Tolerance = KINDA_SMALL_NUMBER) const;
    bool operator==(const FRotator& R) const { return Pitch == R.Pitch && Yaw == R.Yaw && Roll == R.Roll; }
    // Adds each angle without normalising: yaws of 350 and 20 sum to 370.
    FRotator operator+(const FRotator& R) const { return {Pitch + R.Pitch, Yaw + R.Yaw, Roll + R.Roll}; }
    static float NormalizeAxis(float Angle);
    static float ClampAxis(float Angle);
    FString ToString() const { return FString::Printf(TEXT("P=%f Y=%f R=%f"), Pitch, Yaw, Roll); }
};
