#pragma once

#include "HAL/Platform.h"

// An IEEE half-precision number, as 16-bit float render targets store their channels.
struct FFloat16
{
    uint16 Encoded = 0;
    FFloat16() = default;
    explicit FFloat16(float Value) { Set(Value); }
    void Set(float Value);
    float GetFloat() const;
};
