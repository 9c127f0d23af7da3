/*
 * Float and byte colour types.
 */
#pragma once

#include "HAL/Platform.h"

struct FLinearColor
{
    /* Defaults give transparent black, while the channel constructor defaults alpha to opaque 1. */
    float R = 0, G = 0, B = 0, A = 0;
    FLinearColor() = default;
    FLinearColor(float InR, float InG, float InB, float InA = 1.0f) : R(InR), G(InG), B(InB), A(InA) {}
    bool operator==(const FLinearColor& C) const { return R == C.R && G == C.G && B == C.B && A == C.A; }
    static const FLinearColor Black;
    static const FLinearColor White;
    static const FLinearColor Transparent;
};

struct FColor
{
    /* Bytes lie in memory as B, G, R, A, though the constructor takes R, G, B, A. */
    uint8 B = 0, G = 0, R = 0, A = 0;
    FColor() = default;
    FColor(uint8 InR, uint8 InG, uint8 InB, uint8 InA = 255) : B(InB), G(InG), R(InR), A(InA) {}
    bool operator==(const FColor& C) const { return R == C.R && G == C.G && B == C.B && A == C.A; }
};
