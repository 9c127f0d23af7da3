#include "EngineStandIn/HalfFloats.h"

#include <cmath>
#include <cpuid.h>
#include <cstring>

#include <immintrin.h>

namespace Renderer
{
namespace
{
// Bit casts and masks in plain arithmetic, so that the loops below vectorise.
inline int32_t BitsOf(float Value)
{
    int32_t Bits;
    std::memcpy(&Bits, &Value, sizeof Bits);
    return Bits;
}

inline float FloatOf(int32_t Bits)
{
    float Value;
    std::memcpy(&Value, &Bits, sizeof Value);
    return Value;
}

inline int32_t MaskOf(bool Condition)
{
    return -static_cast<int32_t>(Condition);
}
} // namespace

bool HasF16C()
{
    // The F16C bit from CPUID itself: not every compiler's builtin knows its name.
    static const bool bHas = [] {
        unsigned A = 0, B = 0, C = 0, D = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &A, &B, &C, &D) && (C & bit_F16C) != 0;
    }();
    return bHas;
}

bool HasAVX2()
{
    static const bool bHas = __builtin_cpu_supports("avx2") && HasF16C();
    return bHas;
}

void EncodeHalfsPortable(const float* In, uint16_t* Out, int32_t Count)
{
    constexpr int32_t MagicBits = ((127 - 15) + (23 - 10) + 1) << 23;
    for (int32_t I = 0; I < Count; ++I)
    {
        const int32_t Signed = BitsOf(In[I]);
        const int32_t Sign = (Signed >> 16) & 0x8000;
        const int32_t Bits = Signed & 0x7FFFFFFF;
        // NaN, or too large: infinity.
        const int32_t Large = 0x7C00 | (MaskOf(Bits > (255 << 23)) & 0x0200);
        // Too small for a normal half: rounded by the adder.
        const int32_t Small = BitsOf(FloatOf(Bits) + FloatOf(MagicBits)) - MagicBits;
        const int32_t Normal = (Bits - ((127 - 15) << 23) + 0xFFF + ((Bits >> 13) & 1)) >> 13;
        const int32_t IsLarge = MaskOf(Bits >= ((127 + 16) << 23));
        const int32_t IsSmall = MaskOf(Bits < (113 << 23));
        const int32_t Half = (Large & IsLarge) | (Small & IsSmall) | (Normal & ~(IsLarge | IsSmall));
        Out[I] = static_cast<uint16_t>(Half | Sign);
    }
}

// The conversion instruction rounds the same way; only a NaN's payload differs, so NaNs are made
// the one NaN the portable code gives.
__attribute__((target("avx,f16c"))) void EncodeHalfsF16C(const float* In, uint16_t* Out, int32_t Count)
{
    int32_t I = 0;
    for (; I + 8 <= Count; I += 8)
    {
        const __m256 Values = _mm256_loadu_ps(In + I);
        __m128i Halfs = _mm256_cvtps_ph(Values, _MM_FROUND_TO_NEAREST_INT);
        const __m256 IsNaN = _mm256_cmp_ps(Values, Values, _CMP_UNORD_Q);
        if (_mm256_movemask_ps(IsNaN) != 0)
        {
            alignas(16) uint16_t Fixed[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(Fixed), Halfs);
            for (int32_t J = 0; J < 8; ++J)
            {
                if (std::isnan(In[I + J]))
                {
                    Fixed[J] = static_cast<uint16_t>((Fixed[J] & 0x8000) | 0x7E00);
                }
            }
            Halfs = _mm_load_si128(reinterpret_cast<const __m128i*>(Fixed));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), Halfs);
    }
    EncodeHalfsPortable(In + I, Out + I, Count - I);
}

void EncodeHalfs(const float* In, uint16_t* Out, int32_t Count)
{
    static const auto Encode = HasF16C() ? &EncodeHalfsF16C : &EncodeHalfsPortable;
    Encode(In, Out, Count);
}
} // namespace Renderer
