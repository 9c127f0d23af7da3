// The renderer's fast pixel paths against the one-value paths they stand for: half floats by the
// processor's instruction or in plain arithmetic, and textures sampled a batch at a time, must
// give exactly the same bits.
#include "EngineStandIn/HalfFloats.h"
#include "Materials/MaterialShading.h"
#include "Math/Float16.h"

#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <vector>

namespace
{
float FromBits(uint32_t Bits)
{
    float Value;
    std::memcpy(&Value, &Bits, sizeof Value);
    return Value;
}

uint32_t ToBits(float Value)
{
    uint32_t Bits;
    std::memcpy(&Bits, &Value, sizeof Bits);
    return Bits;
}

// A four-half-float texture's texels, Width × Height of them, each channel a different value.
std::vector<uint16_t> VariedHalfTexels(int32 Width, int32 Height)
{
    std::vector<uint16_t> Halfs;
    for (int32 I = 0; I < Width * Height * 4; ++I)
    {
        Halfs.push_back(FFloat16(std::fmod(I * 0.6180339f, 1.0f) * 3.0f - 0.5f).Encoded);
    }
    return Halfs;
}
} // namespace

TEST(HalfFloats, KnownValuesRoundToNearestEven)
{
    struct FCase
    {
        float Value;
        uint16_t Half;
    };
    const FCase Cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},                    // the largest half
        {65519.0f, 0x7BFF},                    // rounds down to it
        {65520.0f, 0x7C00},                    // rounds up past it: infinity
        {1.0f + 1.0f / 2048.0f, 0x3C00},       // a tie: to the even neighbour below
        {1.0f + 3.0f / 2048.0f, 0x3C02},       // a tie: to the even neighbour above
        {5.9604644775390625e-08f, 0x0001},     // the smallest subnormal half
        {2.98023223876953125e-08f, 0x0000},    // half of it: a tie, to even (zero)
        {-0.0f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::quiet_NaN(), 0xFE00},
    };
    for (const FCase& Case : Cases)
    {
        uint16_t Portable = 0;
        Renderer::EncodeHalfsPortable(&Case.Value, &Portable, 1);
        EXPECT_EQ(Portable, Case.Half) << Case.Value;
        EXPECT_EQ(FFloat16(Case.Value).Encoded, Case.Half) << Case.Value;
    }
}

TEST(HalfFloats, EveryPathGivesWhatFFloat16GivesForFloatsOfEveryKind)
{
    // A prime stride through all bit patterns: every exponent, signs, NaNs with payloads,
    // subnormals of both sizes.
    std::vector<float> Values;
    for (uint64_t Bits = 0; Bits < (1ull << 32); Bits += 65521)
    {
        Values.push_back(FromBits(static_cast<uint32_t>(Bits)));
    }
    // Around every boundary where the rounding changes: each half and the midpoints beside it.
    for (uint32_t Half = 0; Half < 0x7C00; Half += 7)
    {
        const float Exact = FFloat16::DecodeTable[Half];
        const uint32_t Bits = ToBits(Exact);
        for (const uint32_t Near : {Bits - 1, Bits, Bits + 1, Bits + 0x1000 - 1, Bits + 0x1000, Bits + 0x1000 + 1})
        {
            Values.push_back(FromBits(Near));
            Values.push_back(-FromBits(Near));
        }
    }
    std::vector<uint16_t> Expected(Values.size());
    for (size_t I = 0; I < Values.size(); ++I)
    {
        Expected[I] = FFloat16(Values[I]).Encoded;
    }
    std::vector<uint16_t> Portable(Values.size());
    Renderer::EncodeHalfsPortable(Values.data(), Portable.data(), static_cast<int32_t>(Values.size()));
    size_t Wrong = 0;
    for (size_t I = 0; I < Values.size(); ++I)
    {
        Wrong += Portable[I] != Expected[I];
    }
    EXPECT_EQ(Wrong, 0u) << "portable, of " << Values.size();
    if (!Renderer::HasF16C())
    {
        GTEST_SKIP() << "this processor has no F16C";
    }
    std::vector<uint16_t> F16C(Values.size());
    Renderer::EncodeHalfsF16C(Values.data(), F16C.data(), static_cast<int32_t>(Values.size()));
    Wrong = 0;
    for (size_t I = 0; I < Values.size(); ++I)
    {
        Wrong += F16C[I] != Expected[I];
    }
    EXPECT_EQ(Wrong, 0u) << "F16C, of " << Values.size();

    // As pixels: the values dealt out to four channels, packed interleaved, in runs that leave
    // a few over and put NaNs in some groups of eight and not others.
    const size_t Pixels = Values.size() / 4 - 3;
    std::vector<float> Channels[4];
    for (size_t I = 0; I < Pixels * 4; ++I)
    {
        Channels[I % 4].push_back(Values[I]);
    }
    std::vector<uint16_t> Packed(Pixels * 4);
    Renderer::EncodePixelsF16C(Channels[0].data(), Channels[1].data(), Channels[2].data(), Channels[3].data(), Packed.data(),
                               static_cast<int32_t>(Pixels));
    Wrong = 0;
    for (size_t I = 0; I < Pixels * 4; ++I)
    {
        Wrong += Packed[I] != Expected[I];
    }
    EXPECT_EQ(Wrong, 0u) << "F16C pixels, of " << Pixels;

    // Written past the caches: the same halves, where the row is 16-byte aligned and where it is
    // not (one pixel in), with nothing written beside the row.
    for (const size_t Offset : {size_t{0}, size_t{4}})
    {
        std::vector<uint16_t> Streamed(Pixels * 4 + 8, 0xABCD);
        Renderer::EncodePixelsF16C(Channels[0].data(), Channels[1].data(), Channels[2].data(), Channels[3].data(), Streamed.data() + Offset,
                                   static_cast<int32_t>(Pixels), true);
        _mm_sfence();
        Wrong = 0;
        for (size_t I = 0; I < Pixels * 4; ++I)
        {
            Wrong += Streamed[Offset + I] != Expected[I];
        }
        EXPECT_EQ(Wrong, 0u) << "F16C pixels past the caches, " << Offset * 2 << " bytes in";
        EXPECT_EQ(std::count(Streamed.begin(), Streamed.begin() + static_cast<std::ptrdiff_t>(Offset), 0xABCD), static_cast<std::ptrdiff_t>(Offset));
        EXPECT_EQ(std::count(Streamed.begin() + static_cast<std::ptrdiff_t>(Offset + Pixels * 4), Streamed.end(), 0xABCD),
                  static_cast<std::ptrdiff_t>(8 - Offset));
    }
}

TEST(TextureSampling, ABatchGivesTheBitsThatSamplingEachCoordinateGives)
{
    constexpr int32 Width = 7;
    constexpr int32 Height = 5;
    // Texels of every format with distinct, uneven values.
    std::vector<uint16_t> Halfs;
    std::vector<uint8_t> Bytes;
    std::vector<float> Floats;
    for (int32 I = 0; I < Width * Height * 4; ++I)
    {
        const float Value = std::fmod(I * 0.6180339f, 1.0f) * 3.0f - 0.5f;
        Halfs.push_back(FFloat16(Value).Encoded);
        Bytes.push_back(static_cast<uint8_t>((I * 97) % 256));
        Floats.push_back(Value);
    }
    const FMaterialTexture Textures[] = {
        FMaterialTexture(reinterpret_cast<const uint8*>(Halfs.data()), Width * 8, Width, Height, DXGI_FORMAT_R16G16B16A16_FLOAT),
        FMaterialTexture(Bytes.data(), Width * 4, Width, Height, DXGI_FORMAT_R8G8B8A8_UNORM),
        FMaterialTexture(Bytes.data(), Width * 4, Width, Height, DXGI_FORMAT_B8G8R8A8_UNORM),
        FMaterialTexture(reinterpret_cast<const uint8*>(Floats.data()), Width * 16, Width, Height, DXGI_FORMAT_R32G32B32A32_FLOAT),
        FMaterialTexture(),
    };
    // Texel centres, points between them, points within a snap of a centre, the edges, far
    // outside, and not a number; more than one batch of them.
    std::vector<float> U;
    std::vector<float> V;
    for (int32 I = 0; I < 150; ++I)
    {
        U.push_back((I % 15) / 14.0f * 1.4f - 0.2f);
        V.push_back(((I * 7) % 11 + 0.5f) / Height - 0.3f);
    }
    for (const float Special : {0.5f / Width, 0.5f / Width + 1e-5f, 0.0f, 1.0f, -1e9f, 1e9f, std::numeric_limits<float>::quiet_NaN()})
    {
        U.push_back(Special);
        V.push_back(0.5f);
    }
    const int32 Count = static_cast<int32>(U.size());
    for (size_t Which = 0; Which < std::size(Textures); ++Which)
    {
        const FMaterialTexture& Texture = Textures[Which];
        std::vector<float> R(U.size()), G(U.size()), B(U.size()), A(U.size()), OnlyR(U.size());
        Texture.SampleBatch(U.data(), V.data(), Count, R.data(), G.data(), B.data(), A.data());
        // The first channel alone, the others not wanted.
        Texture.SampleBatch(U.data(), V.data(), Count, OnlyR.data(), nullptr, nullptr, nullptr);
        int32 Wrong = 0;
        for (int32 I = 0; I < Count; ++I)
        {
            const FLinearColor One = Texture.Sample(FVector2D(U[static_cast<size_t>(I)], V[static_cast<size_t>(I)]));
            const size_t At = static_cast<size_t>(I);
            Wrong += ToBits(One.R) != ToBits(R[At]) || ToBits(One.G) != ToBits(G[At]) || ToBits(One.B) != ToBits(B[At]) ||
                     ToBits(One.A) != ToBits(A[At]) || ToBits(One.R) != ToBits(OnlyR[At]);
        }
        EXPECT_EQ(Wrong, 0) << "texture " << Which;
    }
}

TEST(TextureSampling, RowsOfTexelCentresAndOneTexelTexturesGiveTheBitsThatSamplingEachCoordinateGives)
{
    constexpr int32 Width = 70;
    constexpr int32 Height = 3;
    const std::vector<uint16_t> Halfs = VariedHalfTexels(Width, Height);
    const FMaterialTexture Texture(reinterpret_cast<const uint8*>(Halfs.data()), Width * 8, Width, Height, DXGI_FORMAT_R16G16B16A16_FLOAT);
    std::vector<float> Depths;
    for (int32 I = 0; I < Width * Height; ++I)
    {
        Depths.push_back(std::fmod(I * 0.381966f, 1.0f) * 7.0f - 1.0f);
    }
    const FMaterialTexture Depth(reinterpret_cast<const uint8*>(Depths.data()), Width * 4, Width, Height, DXGI_FORMAT_R32_FLOAT);
    const FLinearColor Colour(0.25f, -2.0f, 7.5f, 0.125f);
    const FMaterialTexture OneTexel(reinterpret_cast<const uint8*>(&Colour), sizeof Colour, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT);
    struct FCase
    {
        const char* Name;
        int32 First;
        int32 Count;
        // Added to every coordinate, in texels; and to one coordinate's V only.
        float Offset;
        float OddV;
    };
    const FCase Cases[] = {
        {"a whole batch of centres", 0, 64, 0.0f, 0.0f},
        {"a batch with a few left over", 3, 13, 0.0f, 0.0f},
        {"fewer than eight", 5, 7, 0.0f, 0.0f},
        {"within a snap of the centres", 2, 40, 0.0009f, 0.0f},
        {"within a snap before the centres", 2, 40, -0.0009f, 0.0f},
        {"just beyond a snap", 2, 40, 0.0011f, 0.0f},
        {"halfway between texels", 2, 40, 0.5f, 0.0f},
        {"running past the right edge", 60, 16, 0.0f, 0.0f},
        {"starting before the left edge", -3, 16, 0.0f, 0.0f},
        {"one coordinate on another row", 0, 32, 0.0f, 1.0f},
    };
    for (const FCase& Case : Cases)
    {
        std::vector<float> U;
        std::vector<float> V;
        for (int32 I = 0; I < Case.Count; ++I)
        {
            U.push_back((static_cast<float>(Case.First + I) + 0.5f + Case.Offset) / Width);
            V.push_back((1.5f + (I == Case.Count / 2 ? Case.OddV : 0.0f)) / Height);
        }
        for (const FMaterialTexture* Which : {&Texture, &Depth, &OneTexel})
        {
            std::vector<float> R(U.size()), G(U.size()), B(U.size()), A(U.size()), OnlyR(U.size());
            Which->SampleBatch(U.data(), V.data(), Case.Count, R.data(), G.data(), B.data(), A.data());
            Which->SampleBatch(U.data(), V.data(), Case.Count, OnlyR.data(), nullptr, nullptr, nullptr);
            int32 Wrong = 0;
            for (size_t I = 0; I < U.size(); ++I)
            {
                const FLinearColor One = Which->Sample(FVector2D(U[I], V[I]));
                Wrong += ToBits(One.R) != ToBits(R[I]) || ToBits(One.G) != ToBits(G[I]) || ToBits(One.B) != ToBits(B[I]) ||
                         ToBits(One.A) != ToBits(A[I]) || ToBits(One.R) != ToBits(OnlyR[I]);
            }
            EXPECT_EQ(Wrong, 0) << Case.Name << (Which == &OneTexel ? ", one texel" : Which == &Depth ? ", depth" : "");
        }
    }
}

// A rectangle's rows share their U coordinates, so its packed rows are found in two steps: the
// columns once, then each row from its V. Both steps together find exactly the rows that the
// one-step check finds, and the texels they point at are what sampling each coordinate reads.
TEST(TextureSampling, PackedRowsFoundInTwoStepsAreTheTexelsSamplingReads)
{
    constexpr int32 Width = 70;
    constexpr int32 Height = 5;
    const std::vector<uint16_t> Halfs = VariedHalfTexels(Width, Height);
    const FMaterialTexture Texture(reinterpret_cast<const uint8*>(Halfs.data()), Width * 8, Width, Height, DXGI_FORMAT_R16G16B16A16_FLOAT);
    struct FCase
    {
        const char* Name;
        int32 First;
        int32 Count;
        // Added to every U, in texels; the row, in texels from the top.
        float Offset;
        float Row;
        bool bPacked;
    };
    const FCase Cases[] = {
        {"a whole row of centres", 0, Width, 0.0f, 2.5f, true},
        {"part of a row, from a column within", 3, 40, 0.0f, 0.5f, true},
        {"the last row", 10, 16, 0.0f, Height - 0.5f, true},
        {"within a snap of the centres", 2, 40, 0.0009f, 1.5009f, true},
        {"fewer than eight", 5, 7, 0.0f, 1.5f, false},
        {"just beyond a snap across", 2, 40, 0.0011f, 1.5f, false},
        {"just beyond a snap down", 2, 40, 0.0f, 1.5011f, false},
        {"between two rows", 2, 40, 0.0f, 2.0f, false},
        {"below the last row", 2, 40, 0.0f, Height + 0.5f, false},
        {"above the first row", 2, 40, 0.0f, -0.5f, false},
        {"running past the right edge", 60, 16, 0.0f, 1.5f, false},
    };
    for (const FCase& Case : Cases)
    {
        std::vector<float> U;
        std::vector<float> V;
        for (int32 I = 0; I < Case.Count; ++I)
        {
            U.push_back((static_cast<float>(Case.First + I) + 0.5f + Case.Offset) / Width);
            V.push_back(Case.Row / Height);
        }
        const uint16* OneStep = Texture.AlignedHalfTexels(U.data(), V.data(), Case.Count);
        const int32 Column = Texture.AlignedHalfColumn(U.data(), Case.Count);
        const uint16* TwoSteps = Texture.AlignedHalfTexelsFrom(Column, V[0]);
        EXPECT_EQ(TwoSteps != nullptr, Case.bPacked) << Case.Name;
        EXPECT_EQ(TwoSteps, OneStep) << Case.Name;
        if (!TwoSteps)
        {
            continue;
        }
        std::vector<float> R(U.size()), G(U.size()), B(U.size()), A(U.size());
        Texture.SampleBatch(U.data(), V.data(), Case.Count, R.data(), G.data(), B.data(), A.data());
        int32 Wrong = 0;
        for (int32 I = 0; I < Case.Count; ++I)
        {
            const uint16* Texel = TwoSteps + static_cast<size_t>(I) * 4;
            const float Sampled[4] = {R[static_cast<size_t>(I)], G[static_cast<size_t>(I)], B[static_cast<size_t>(I)], A[static_cast<size_t>(I)]};
            for (int32 Channel = 0; Channel < 4; ++Channel)
            {
                FFloat16 Half;
                Half.Encoded = Texel[Channel];
                Wrong += ToBits(Half.GetFloat()) != ToBits(Sampled[Channel]);
            }
        }
        EXPECT_EQ(Wrong, 0) << Case.Name;
    }
    // A column that is not one: nothing, whatever the row.
    EXPECT_EQ(Texture.AlignedHalfTexelsFrom(-1, 1.5f / Height), nullptr);
    EXPECT_EQ(Texture.AlignedHalfTexelsFrom(Width, 1.5f / Height), nullptr);
}
