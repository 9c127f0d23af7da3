/*
 * Defines the shared constants of the math types and converts between rotators in degrees,
 * quaternions and transforms. Rotator vector operations go through Quaternion(), and
 * FRotator(const FQuat&) turns a quaternion back into pitch, yaw and roll. A transform holds a
 * rotation, a per-axis scale and a translation; operator* applies this transform before Other, and
 * Inverse and GetRelativeTransform build on the inverse rotation and the reciprocal scale.
 */
#include "Math/Color.h"
#include "Math/Transform.h"

const FVector FVector::ZeroVector(0, 0, 0);
const FVector FVector::OneVector(1, 1, 1);
const FVector FVector::ForwardVector(1, 0, 0);
const FVector FVector::RightVector(0, 1, 0);
const FVector FVector::UpVector(0, 0, 1);
const FRotator FRotator::ZeroRotator(0, 0, 0);
const FQuat FQuat::Identity(0, 0, 0, 1);
const FTransform FTransform::Identity;
const FLinearColor FLinearColor::Black(0, 0, 0, 1);
const FLinearColor FLinearColor::White(1, 1, 1, 1);
const FLinearColor FLinearColor::Transparent(0, 0, 0, 0);

FQuat FRotator::Quaternion() const
{
    const float HalfDegToRad = PI / 360.0f;
    float SP, CP, SY, CY, SR, CR;
    FMath::SinCos(&SP, &CP, FMath::Fmod(Pitch, 360.0f) * HalfDegToRad);
    FMath::SinCos(&SY, &CY, FMath::Fmod(Yaw, 360.0f) * HalfDegToRad);
    FMath::SinCos(&SR, &CR, FMath::Fmod(Roll, 360.0f) * HalfDegToRad);
    // Products of the three half-angle sines and cosines; a zero rotator gives (0, 0, 0, 1), the
    // identity.
    return FQuat(CR * SP * SY - SR * CP * CY, -CR * SP * CY - SR * CP * SY, CR * CP * SY - SR * SP * CY,
                 CR * CP * CY + SR * SP * SY);
}

FRotator::FRotator(const FQuat& Q)
{
    // Singularity is half the sine of the pitch, so Pitch = asin(2 * Singularity). Past 0.4999995,
    // where 2 * Singularity exceeds 0.999999, pitch is within about 0.08 degrees of ±90 and yaw
    // and roll can no longer be told apart, so pitch is pinned and roll is derived from yaw and
    // the quaternion's X and W.
    const float Singularity = Q.Z * Q.X - Q.W * Q.Y;
    const float YawY = 2.0f * (Q.W * Q.Z + Q.X * Q.Y);
    const float YawX = 1.0f - 2.0f * (Q.Y * Q.Y + Q.Z * Q.Z);
    const float Threshold = 0.4999995f;
    const float RadToDeg = 180.0f / PI;
    Yaw = FMath::Atan2(YawY, YawX) * RadToDeg;
    if (Singularity < -Threshold)
    {
        Pitch = -90.0f;
        Roll = NormalizeAxis(-Yaw - 2.0f * FMath::Atan2(Q.X, Q.W) * RadToDeg);
    }
    else if (Singularity > Threshold)
    {
        Pitch = 90.0f;
        Roll = NormalizeAxis(Yaw - 2.0f * FMath::Atan2(Q.X, Q.W) * RadToDeg);
    }
    else
    {
        Pitch = FMath::Asin(2.0f * Singularity) * RadToDeg;
        Roll = FMath::Atan2(-2.0f * (Q.W * Q.X + Q.Y * Q.Z), 1.0f - 2.0f * (Q.X * Q.X + Q.Y * Q.Y)) * RadToDeg;
    }
}

FVector FRotator::Vector() const
{
    return Quaternion().GetForwardVector();
}

FVector FRotator::RotateVector(const FVector& V) const
{
    return Quaternion().RotateVector(V);
}

bool FRotator::Equals(const FRotator& R, float Tolerance) const
{
    // Differences are wrapped before comparing, so 359 and -1 match: 359 - (-1) = 360, which
    // NormalizeAxis turns into 0.
    return FMath::Abs(NormalizeAxis(Pitch - R.Pitch)) <= Tolerance && FMath::Abs(NormalizeAxis(Yaw - R.Yaw)) <= Tolerance &&
           FMath::Abs(NormalizeAxis(Roll - R.Roll)) <= Tolerance;
}

float FRotator::ClampAxis(float Angle)
{
    // Maps into [0, 360): -90 stays -90 after Fmod and becomes 270.
    Angle = FMath::Fmod(Angle, 360.0f);
    return Angle < 0.0f ? Angle + 360.0f : Angle;
}

float FRotator::NormalizeAxis(float Angle)
{
    // Maps into (-180, 180]: 270 becomes -90, while 180 stays 180.
    Angle = ClampAxis(Angle);
    return Angle > 180.0f ? Angle - 360.0f : Angle;
}

FQuat::FQuat(const FVector& Axis, float AngleRad)
{
    const float S = FMath::Sin(AngleRad * 0.5f);
    X = Axis.X * S;
    Y = Axis.Y * S;
    Z = Axis.Z * S;
    W = FMath::Cos(AngleRad * 0.5f);
}

FQuat FQuat::MakeFromEuler(const FVector& Euler)
{
    return FRotator(Euler.Y, Euler.Z, Euler.X).Quaternion();
}

FQuat FQuat::operator*(const FQuat& Q) const
{
    // Hamilton product; rotating by this * Q applies Q first and then this, which is why
    // FTransform::operator* writes Other.Rotation * Rotation.
    return FQuat(W * Q.X + X * Q.W + Y * Q.Z - Z * Q.Y, W * Q.Y - X * Q.Z + Y * Q.W + Z * Q.X,
                 W * Q.Z + X * Q.Y - Y * Q.X + Z * Q.W, W * Q.W - X * Q.X - Y * Q.Y - Z * Q.Z);
}

bool FQuat::Equals(const FQuat& Q, float Tolerance) const
{
    // q and -q are the same rotation.
    const bool bSame = FMath::Abs(X - Q.X) <= Tolerance && FMath::Abs(Y - Q.Y) <= Tolerance &&
                       FMath::Abs(Z - Q.Z) <= Tolerance && FMath::Abs(W - Q.W) <= Tolerance;
    const bool bOpposite = FMath::Abs(X + Q.X) <= Tolerance && FMath::Abs(Y + Q.Y) <= Tolerance &&
                           FMath::Abs(Z + Q.Z) <= Tolerance && FMath::Abs(W + Q.W) <= Tolerance;
    return bSame || bOpposite;
}

FVector FQuat::UnrotateVector(const FVector& V) const
{
    return Inverse().RotateVector(V);
}

void FQuat::Normalize(float Tolerance)
{
    const float Square = X * X + Y * Y + Z * Z + W * W;
    // Squared lengths under Tolerance, such as an all-zero quaternion, reset to Identity instead
    // of dividing by a near-zero length.
    if (Square >= Tolerance)
    {
        const float Scale = FMath::InvSqrt(Square);
        X *= Scale;
        Y *= Scale;
        Z *= Scale;
        W *= Scale;
    }
    else
    {
        *this = Identity;
    }
}

FTransform FTransform::operator*(const FTransform& Other) const
{
    FTransform Out;
    // A point is scaled, rotated and moved by this, then by Other, so this translation is scaled
    // by Other's scale and rotated by Other's rotation before Other's translation is added.
    Out.Rotation = Other.Rotation * Rotation;
    Out.Scale3D = Scale3D * Other.Scale3D;
    Out.Translation = Other.Rotation.RotateVector(Other.Scale3D * Translation) + Other.Translation;
    return Out;
}

FTransform FTransform::Inverse() const
{
    FTransform Out;
    Out.Rotation = Rotation.Inverse();
    Out.Scale3D = Scale3D.Reciprocal();
    Out.Translation = Out.Rotation.RotateVector(Out.Scale3D * -Translation);
    return Out;
}

FTransform FTransform::GetRelativeTransform(const FTransform& Other) const
{
    // Expresses this transform in Other's space: Other's translation is removed, the offset
    // unrotated and divided per axis by Other's scale.
    const FVector InvScale = Other.Scale3D.Reciprocal();
    const FQuat InvRotation = Other.Rotation.Inverse();
    FTransform Out;
    Out.Scale3D = Scale3D * InvScale;
    Out.Translation = InvRotation.RotateVector(Translation - Other.Translation) * InvScale;
    Out.Rotation = InvRotation * Rotation;
    return Out;
}
