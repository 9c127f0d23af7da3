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
// Count pixels' channels from four arrays to RGBA half floats, eight pixels at a time: transposed in
// registers, then converted two pixels to an instruction. The same halves as EncodeHalfs gives
// each channel.
__attribute__((target("avx,f16c"))) void EncodePixelsF16C(const float* R, const float* G, const float* B, const float* A, uint16_t* Out,
                                                          int32_t Count, bool bPastCaches)
{
    const bool bStream = bPastCaches && reinterpret_cast<uintptr_t>(Out) % 16 == 0;
    const auto Store = [bStream](__m128i* To, __m128i Halfs) {
        if (bStream)
        {
            _mm_stream_si128(To, Halfs);
        }
        else
        {
            _mm_storeu_si128(To, Halfs);
        }
    };
    int32_t I = 0;
    for (; I + 8 <= Count; I += 8)
    {
        const __m256 VR = _mm256_loadu_ps(R + I);
        const __m256 VG = _mm256_loadu_ps(G + I);
        const __m256 VB = _mm256_loadu_ps(B + I);
        const __m256 VA = _mm256_loadu_ps(A + I);
        const __m256 AnyNaN = _mm256_or_ps(_mm256_cmp_ps(VR, VG, _CMP_UNORD_Q), _mm256_cmp_ps(VB, VA, _CMP_UNORD_Q));
        if (_mm256_movemask_ps(AnyNaN) != 0)
        {
            // The one NaN the portable code gives, channel by channel.
            uint16_t Halfs[4][8];
            EncodeHalfsF16C(R + I, Halfs[0], 8);
            EncodeHalfsF16C(G + I, Halfs[1], 8);
            EncodeHalfsF16C(B + I, Halfs[2], 8);
            EncodeHalfsF16C(A + I, Halfs[3], 8);
            for (int32_t J = 0; J < 8; ++J)
            {
                for (int32_t C = 0; C < 4; ++C)
                {
                    Out[(I + J) * 4 + C] = Halfs[C][J];
                }
            }
            continue;
        }
        const __m256 RG0 = _mm256_unpacklo_ps(VR, VG);
        const __m256 RG1 = _mm256_unpackhi_ps(VR, VG);
        const __m256 BA0 = _mm256_unpacklo_ps(VB, VA);
        const __m256 BA1 = _mm256_unpackhi_ps(VB, VA);
        // Pixels 0 and 4, 1 and 5, 2 and 6, 3 and 7.
        const __m256 P04 = _mm256_shuffle_ps(RG0, BA0, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 P15 = _mm256_shuffle_ps(RG0, BA0, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 P26 = _mm256_shuffle_ps(RG1, BA1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 P37 = _mm256_shuffle_ps(RG1, BA1, _MM_SHUFFLE(3, 2, 3, 2));
        __m128i* Pixels = reinterpret_cast<__m128i*>(Out + static_cast<size_t>(I) * 4);
        Store(Pixels + 0, _mm256_cvtps_ph(_mm256_permute2f128_ps(P04, P15, 0x20), _MM_FROUND_TO_NEAREST_INT));
        Store(Pixels + 1, _mm256_cvtps_ph(_mm256_permute2f128_ps(P26, P37, 0x20), _MM_FROUND_TO_NEAREST_INT));
        Store(Pixels + 2, _mm256_cvtps_ph(_mm256_permute2f128_ps(P04, P15, 0x31), _MM_FROUND_TO_NEAREST_INT));
        Store(Pixels + 3, _mm256_cvtps_ph(_mm256_permute2f128_ps(P26, P37, 0x31), _MM_FROUND_TO_NEAREST_INT));
    }
    for (; I < Count; ++I)
    {
        const float Pixel[4] = {R[I], G[I], B[I], A[I]};
        EncodeHalfsPortable(Pixel, Out + static_cast<size_t>(I) * 4, 4);
    }
}
} // namespace Renderer
