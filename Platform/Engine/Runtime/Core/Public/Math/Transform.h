/*
 * A scale, rotation and translation applied to points in that order, composable and invertible.
 * Positions and directions go through the same scale and rotation; only positions also get the
 * translation. A default transform keeps unit scale and the identity rotation.
 */
#pragma once

#include "Math/Quat.h"

// Scale, then rotation, then translation. A * B applies A first, then B.
struct FTransform
{
    FTransform() = default;
    explicit FTransform(const FVector& Translation) : Translation(Translation) {}
    explicit FTransform(const FQuat& Rotation) : Rotation(Rotation) {}
    explicit FTransform(const FRotator& Rotation) : Rotation(Rotation.Quaternion()) {}
    FTransform(const FQuat& InRotation, const FVector& InTranslation, const FVector& InScale = FVector(1.0f))
        : Rotation(InRotation), Translation(InTranslation), Scale3D(InScale)
    {
    }
    FTransform(const FRotator& InRotation, const FVector& InTranslation, const FVector& InScale = FVector(1.0f))
        : Rotation(InRotation.Quaternion()), Translation(InTranslation), Scale3D(InScale)
    {
    }

    static const FTransform Identity;

    FTransform operator*(const FTransform& Other) const;
    FTransform Inverse() const;
    // The transform that, applied before Other, gives this one.
    FTransform GetRelativeTransform(const FTransform& Other) const;
    // With scale (2,2,2), no rotation and translation (10,0,0), the point (1,0,0) becomes
    // (12,0,0), and TransformVector turns the direction (1,0,0) into (2,0,0).
    FVector TransformPosition(const FVector& V) const { return Rotation.RotateVector(Scale3D * V) + Translation; }
    FVector TransformVector(const FVector& V) const { return Rotation.RotateVector(Scale3D * V); }
    FVector InverseTransformPosition(const FVector& V) const
    {
        // Undoes the steps in reverse order: remove translation, unrotate, then multiply by the
        // scale's reciprocal per component.
        return Rotation.UnrotateVector(V - Translation) * Scale3D.Reciprocal();
    }
    bool Equals(const FTransform& Other, float Tolerance = KINDA_SMALL_NUMBER) const
    {
        // Each part is compared on its own within the tolerance.
        return Rotation.Equals(Other.Rotation, Tolerance) && Translation.Equals(Other.Translation, Tolerance) &&
               Scale3D.Equals(Other.Scale3D, Tolerance);
    }

    // GetLocation and GetTranslation return the same field, as do SetLocation and SetTranslation.
    FVector GetLocation() const { return Translation; }
    FVector GetTranslation() const { return Translation; }
    FQuat GetRotation() const { return Rotation; }
    FRotator Rotator() const { return Rotation.Rotator(); }
    FVector GetScale3D() const { return Scale3D; }
    void SetLocation(const FVector& V) { Translation = V; }
    void SetTranslation(const FVector& V) { Translation = V; }
    void SetRotation(const FQuat& Q) { Rotation = Q; }
    void SetScale3D(const FVector& V) { Scale3D = V; }
    // Translation, rotator and scale joined by |.
    FString ToString() const { return Translation.ToString() + TEXT("|") + Rotator().ToString() + TEXT("|") + Scale3D.ToString(); }

private:
    FQuat Rotation;
    FVector Translation;
    FVector Scale3D{1.0f, 1.0f, 1.0f};
};
