/*
 * Quaternion rotations: built from an axis and angle, Euler angles or a rotator, composed by
 * multiplication, and applied to vectors. Default construction gives the identity (W=1).
 */
#pragma once

#include "Math/Rotator.h"

struct FQuat
{
    float X = 0, Y = 0, Z = 0, W = 1;

    FQuat() = default;
    explicit FQuat(EForceInit) : X(0), Y(0), Z(0), W(1) {}
    FQuat(float InX, float InY, float InZ, float InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
    FQuat(const FVector& Axis, float AngleRad);
    explicit FQuat(const FRotator& R) { *this = R.Quaternion(); }

    static const FQuat Identity;
    // From Euler angles in degrees: X roll, Y pitch, Z yaw.
    static FQuat MakeFromEuler(const FVector& Euler);

    // A * B rotates by B first, then by A.
    FQuat operator*(const FQuat& Q) const;
    // Exact comparison; Equals allows a tolerance.
    bool operator==(const FQuat& Q) const { return X == Q.X && Y == Q.Y && Z == Q.Z && W == Q.W; }
    bool Equals(const FQuat& Q, float Tolerance = KINDA_SMALL_NUMBER) const;
    // Inline: every vertex of every mesh goes through it.
    FVector RotateVector(const FVector& V) const
    {
        // Uses t = 2(q×v) and v + w·t + q×t, which holds for a unit quaternion; with X=Y=0 and
        // Z=W=√½, (1,0,0) gives t=(0,√2,0) and the result (0,1,0).
        const FVector Q(X, Y, Z);
        const FVector T = 2.0f * FVector::CrossProduct(Q, V);
        return V + (W * T) + FVector::CrossProduct(Q, T);
    }
    FVector UnrotateVector(const FVector& V) const;
    // Negates the axis part only, which inverts a unit quaternion.
    FQuat Inverse() const { return {-X, -Y, -Z, W}; }
    void Normalize(float Tolerance = SMALL_NUMBER);
    FQuat GetNormalized(float Tolerance = SMALL_NUMBER) const
    {
        FQuat Q = *this;
        Q.Normalize(Tolerance);
        return Q;
    }
    float Size() const { return FMath::Sqrt(X * X + Y * Y + Z * Z + W * W); }
    FRotator Rotator() const { return FRotator(*this); }
    // Axes of the rotated frame: the unit X, Y and Z vectors rotated.
    FVector GetForwardVector() const { return RotateVector(FVector(1, 0, 0)); }
    FVector GetRightVector() const { return RotateVector(FVector(0, 1, 0)); }
    FVector GetUpVector() const { return RotateVector(FVector(0, 0, 1)); }
    bool IsIdentity(float Tolerance = SMALL_NUMBER) const { return Equals(Identity, Tolerance); }
    FString ToString() const { return FString::Printf(TEXT("X=%.9f Y=%.9f Z=%.9f W=%.9f"), X, Y, Z, W); }
};
