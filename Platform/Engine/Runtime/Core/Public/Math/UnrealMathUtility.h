/*
 * Static math helpers built on templates and the C library's float functions: comparisons,
 * rounding, trigonometry, angle conversion and interpolation, with the constants below serving as
 * default tolerances.
 */
#pragma once

#include "HAL/Platform.h"

#include <algorithm>
#include <cmath>

#define PI (3.1415926535897932f)
#define SMALL_NUMBER (1.e-8f)
#define KINDA_SMALL_NUMBER (1.e-4f)

struct FMath
{
    template <typename T>
    static T Clamp(T X, T Min, T Max)
    {
        /* Returns Min when X is below it, X when below Max, else Max; a NaN X fails both tests and
           yields Max. */
        return X < Min ? Min : (X < Max ? X : Max);
    }
    template <typename T>
    static T Max(T A, T B)
    {
        /* Ties return A; if either value is NaN the comparison fails and B is returned. */
        return A >= B ? A : B;
    }
    template <typename T>
    static T Min(T A, T B)
    {
        return A <= B ? A : B;
    }
    template <typename T>
    static T Abs(T A)
    {
        return A >= T(0) ? A : -A;
    }
    template <typename T>
    static T Square(T A)
    {
        return A * A;
    }
    static float Sqrt(float V) { return std::sqrt(V); }
    static float InvSqrt(float V) { return 1.0f / std::sqrt(V); }
    static float Sin(float V) { return std::sin(V); }
    static float Cos(float V) { return std::cos(V); }
    static float Tan(float V) { return std::tan(V); }
    static float Atan(float V) { return std::atan(V); }
    static float Atan2(float Y, float X) { return std::atan2(Y, X); }
    /* Clamping first means an input pushed slightly past ±1 by rounding gives ±PI/2 instead of
       NaN. */
    static float Asin(float V) { return std::asin(Clamp(V, -1.0f, 1.0f)); }
    static float Acos(float V) { return std::acos(Clamp(V, -1.0f, 1.0f)); }
    static float Fmod(float X, float Y) { return std::fmod(X, Y); }
    /* Adds 0.5 then floors, so halves round toward positive infinity: 2.5 gives 3 and -2.5 gives
       -2. */
    static int32 RoundToInt(float V) { return static_cast<int32>(std::floor(V + 0.5f)); }
    static int32 FloorToInt(float V) { return static_cast<int32>(std::floor(V)); }
    static int32 CeilToInt(float V) { return static_cast<int32>(std::ceil(V)); }
    /* Truncates toward zero: -1.7 gives -1, where FloorToInt gives -2. */
    static int32 TruncToInt(float V) { return static_cast<int32>(V); }
    static bool IsNearlyEqual(float A, float B, float Tolerance = SMALL_NUMBER) { return Abs(A - B) <= Tolerance; }
    static bool IsNearlyZero(float A, float Tolerance = SMALL_NUMBER) { return Abs(A) <= Tolerance; }
    static float DegreesToRadians(float Degrees) { return Degrees * (PI / 180.0f); }
    static float RadiansToDegrees(float Radians) { return Radians * (180.0f / PI); }
    static void SinCos(float* S, float* C, float Value)
    {
        *S = std::sin(Value);
        *C = std::cos(Value);
    }
    template <typename T>
    static T Lerp(const T& A, const T& B, float Alpha)
    {
        /* Alpha 0 gives A and 1 gives B; values outside 0..1 extrapolate, e.g. A=10, B=20,
           Alpha=1.5 gives 25. */
        return A + (B - A) * Alpha;
    }
};
