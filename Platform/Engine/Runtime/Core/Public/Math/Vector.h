/*
 * A three-float vector with componentwise arithmetic, the dot product through operator| and the
 * cross product through operator^, plus length, tolerance comparison and normalization helpers
 * built on FMath; small 2D, 4D and integer point structs follow.
 */
#pragma once

#include "Containers/UnrealString.h"
#include "Math/UnrealMathUtility.h"

struct FVector
{
    float X = 0, Y = 0, Z = 0;

    FVector() = default;
    /* The default member initializers still apply, so this form also yields all zeros. */
    explicit FVector(EForceInit) {}
    explicit FVector(float V) : X(V), Y(V), Z(V) {}
    FVector(float InX, float InY, float InZ) : X(InX), Y(InY), Z(InZ) {}

    static const FVector ZeroVector;
    static const FVector OneVector;
    static const FVector ForwardVector;
    static const FVector RightVector;
    static const FVector UpVector;

    FVector operator+(const FVector& V) const { return {X + V.X, Y + V.Y, Z + V.Z}; }
    FVector operator-(const FVector& V) const { return {X - V.X, Y - V.Y, Z - V.Z}; }
    /* Componentwise product and quotient, not dot or cross; a zero component in the divisor gives
       an infinite or NaN component there. */
    FVector operator*(const FVector& V) const { return {X * V.X, Y * V.Y, Z * V.Z}; }
    FVector operator/(const FVector& V) const { return {X / V.X, Y / V.Y, Z / V.Z}; }
    FVector operator*(float S) const { return {X * S, Y * S, Z * S}; }
    FVector operator/(float S) const { return {X / S, Y / S, Z / S}; }
    FVector operator-() const { return {-X, -Y, -Z}; }
    FVector& operator+=(const FVector& V) { return *this = *this + V; }
    FVector& operator-=(const FVector& V) { return *this = *this - V; }
    FVector& operator*=(float S) { return *this = *this * S; }
    bool operator==(const FVector& V) const { return X == V.X && Y == V.Y && Z == V.Z; }
    bool operator!=(const FVector& V) const { return !(*this == V); }
    /* Dot product: (1,2,3)|(4,5,6) = 4+10+18 = 32. */
    float operator|(const FVector& V) const { return X * V.X + Y * V.Y + Z * V.Z; }
    /* Cross product in the order A^B: (1,0,0)^(0,1,0) = (0,0,1); swapping the operands negates it. */
    FVector operator^(const FVector& V) const { return {Y * V.Z - Z * V.Y, Z * V.X - X * V.Z, X * V.Y - Y * V.X}; }
    float& operator[](int32 I) { return (&X)[I]; }
    float operator[](int32 I) const { return (&X)[I]; }

    static float DotProduct(const FVector& A, const FVector& B) { return A | B; }
    static FVector CrossProduct(const FVector& A, const FVector& B) { return A ^ B; }
    static float Dist(const FVector& A, const FVector& B) { return (A - B).Size(); }
    float Size() const { return FMath::Sqrt(X * X + Y * Y + Z * Z); }
    float SizeSquared() const { return X * X + Y * Y + Z * Z; }
    bool IsNearlyZero(float Tolerance = KINDA_SMALL_NUMBER) const
    {
        return FMath::Abs(X) <= Tolerance && FMath::Abs(Y) <= Tolerance && FMath::Abs(Z) <= Tolerance;
    }
    bool IsZero() const { return X == 0 && Y == 0 && Z == 0; }
    /* Each axis is tested alone, so differences up to Tolerance on every axis pass even when the
       straight-line distance is larger. */
    bool Equals(const FVector& V, float Tolerance = KINDA_SMALL_NUMBER) const
    {
        return FMath::Abs(X - V.X) <= Tolerance && FMath::Abs(Y - V.Y) <= Tolerance && FMath::Abs(Z - V.Z) <= Tolerance;
    }
    /* Tolerance is compared with the squared length; at or below it the zero vector is returned,
       else the vector scaled by 1/length, e.g. (3,4,0) has square 25 and becomes (0.6,0.8,0). */
    FVector GetSafeNormal(float Tolerance = SMALL_NUMBER) const
    {
        const float Square = SizeSquared();
        return Square <= Tolerance ? FVector::ZeroVector : *this * FMath::InvSqrt(Square);
    }
    /* Returns false and leaves the vector untouched when its squared length is at or below
       Tolerance; otherwise scales it in place to unit length. */
    bool Normalize(float Tolerance = SMALL_NUMBER)
    {
        const float Square = SizeSquared();
        if (Square <= Tolerance)
        {
            return false;
        }
        *this *= FMath::InvSqrt(Square);
        return true;
    }
    FVector Reciprocal() const
    {
        /* Zero components map to 0 rather than infinity, e.g. (2,0,4) gives (0.5,0,0.25). */
        return {X != 0 ? 1.0f / X : 0.0f, Y != 0 ? 1.0f / Y : 0.0f, Z != 0 ? 1.0f / Z : 0.0f};
    }
    FString ToString() const { return FString::Printf(TEXT("X=%3.3f Y=%3.3f Z=%3.3f"), X, Y, Z); }
};

/* Lets a scalar stand on the left, as in 2 * V. */
inline FVector operator*(float S, const FVector& V)
{
    return V * S;
}

struct FVector2D
{
    float X = 0, Y = 0;
    FVector2D() = default;
    FVector2D(float InX, float InY) : X(InX), Y(InY) {}
    bool operator==(const FVector2D& V) const { return X == V.X && Y == V.Y; }
};

struct FVector4
{
    float X = 0, Y = 0, Z = 0, W = 0;
    FVector4() = default;
    FVector4(float InX, float InY, float InZ, float InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
    FVector4(const FVector& V, float InW) : X(V.X), Y(V.Y), Z(V.Z), W(InW) {}
};

struct FIntPoint
{
    int32 X = 0, Y = 0;
    FIntPoint() = default;
    FIntPoint(int32 InX, int32 InY) : X(InX), Y(InY) {}
    bool operator==(const FIntPoint& P) const { return X == P.X && Y == P.Y; }
    bool operator!=(const FIntPoint& P) const { return !(*this == P); }
};
