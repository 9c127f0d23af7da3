/*
 * Half-precision encoding with round-to-nearest-even and decoding by table lookup; Set strips the
 * sign, encodes the magnitude on one of three paths, then puts the sign back in bit 15.
 */
#pragma once

#include "HAL/Platform.h"

#include <cstring>

// An IEEE half-precision number, as 16-bit float render targets store their channels.
struct FFloat16
{
    uint16 Encoded = 0;
    FFloat16() = default;
    explicit FFloat16(float Value) { Set(Value); }
    // Round to nearest, ties to even, denormals included (after F. Giesen's float_to_half_fast3).
    void Set(float Value)
    {
        uint32 Bits;
        std::memcpy(&Bits, &Value, sizeof Bits);
        const uint32 Sign = Bits & 0x80000000u;
        Bits ^= Sign;
        uint32 Half;
        // Magnitudes from 65536 up overflow to infinity, and a NaN input becomes a quiet NaN.
        if (Bits >= ((127u + 16u) << 23))
        {
            Half = Bits > (255u << 23) ? 0x7E00u : 0x7C00u;
        }
        else if (Bits < (113u << 23))
        {
            // Below the smallest normal half, adding a float whose last-place step is the denormal
            // step lets the FPU do the rounding; subtracting its bits leaves the denormal.
            constexpr uint32 MagicBits = ((127u - 15u) + (23u - 10u) + 1u) << 23;
            float Magic;
            std::memcpy(&Magic, &MagicBits, sizeof Magic);
            float Scaled;
            std::memcpy(&Scaled, &Bits, sizeof Scaled);
            Scaled += Magic;
            uint32 ScaledBits;
            std::memcpy(&ScaledBits, &Scaled, sizeof ScaledBits);
            Half = ScaledBits - MagicBits;
        }
        else
        {
            // Adding 0xFFF plus the odd bit rounds ties to even, and a carry rolls into the
            // exponent; 1.0f (0x3F800000) encodes as 0x3C00.
            const uint32 MantissaOdd = (Bits >> 13) & 1u;
            Bits += (static_cast<uint32>(15 - 127) << 23) + 0xFFFu;
            Bits += MantissaOdd;
            Half = Bits >> 13;
        }
        Encoded = static_cast<uint16>(Half | (Sign >> 16));
    }
    float GetFloat() const { return DecodeTable[Encoded]; }

    static const float* const DecodeTable;
};
