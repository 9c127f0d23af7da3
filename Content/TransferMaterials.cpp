// The transfer materials: each copies one captured layer into its half of a camera's layer
// canvas, as linear colour with premultiplied alpha. Mounted as "/Quorvel/".
#include "MaterialTable.h"
#include "Materials/MaterialShading.h"
#include "Math/Float16.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace
{
// Parameter order, as the table gives it: textures MainTex, AlphaTex; vector KeyColor.
enum ETexture
{
    MainTex,
    AlphaTex
};

FMaterialDescription Transfer(const TCHAR* Name, FMaterialBatchProgram Program, FMaterialPackedRowProgram PackedRow = nullptr)
{
    // Unset, the alpha layer reads as fully covered (the table's default): the layer is drawn opaque.
    FMaterialDescription Material = MaterialFromTable(Name);
    Material.Batch = std::move(Program);
    Material.PackedRow = std::move(PackedRow);
    Material.Inputs = EMaterialInputs::UV;
    return Material;
}

// Where a layer falls texel for pixel on its canvas, the halves are copied as they are, which is
// what decoding them and encoding them again gives: only the alpha is the material's own.
constexpr uint16 HalfZero = 0x0000;
constexpr uint16 HalfOne = 0x3C00;

// A pixel's four halves as one word, red in the low bits.
uint64 LoadPixel(const uint16* Halves)
{
    uint64 Pixel;
    std::memcpy(&Pixel, Halves, sizeof Pixel);
    return Pixel;
}

void StorePixel(uint16* Halves, uint64 Pixel)
{
    std::memcpy(Halves, &Pixel, sizeof Pixel);
}

constexpr uint64 ColourBits = 0x0000FFFFFFFFFFFFull;

// The row's texels and pixels apart from the row itself, so that the loops run in vector registers.
void CopyColourWithAlpha(const FMaterialPackedRow& Row, uint16 Alpha)
{
    const uint16* __restrict Texels = Row.Texels;
    uint16* __restrict Pixels = Row.Pixels;
    const int32 Count = Row.Count;
    const uint64 AlphaBits = static_cast<uint64>(Alpha) << 48;
    for (int32 I = 0; I < Count; ++I)
    {
        const size_t At = static_cast<size_t>(I) * 4;
        StorePixel(Pixels + At, (LoadPixel(Texels + At) & ColourBits) | AlphaBits);
    }
}

float Decode(uint16 Half)
{
    FFloat16 Value;
    Value.Encoded = Half;
    return Value.GetFloat();
}

// The main layer at every pixel of the batch: colour into the emissive outputs, alpha into A.
void SampleMain(const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out, float* A)
{
    In.Textures[MainTex].SampleBatch(In.U, In.V, In.Count, Out.EmissiveR, Out.EmissiveG, Out.EmissiveB, A);
}

// The layer as it is, fully opaque.
const FMaterialRegistration Opaque(Transfer(TEXT("TransferOpaque"), [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
    float A[MaterialBatchSize];
    SampleMain(In, Out, A);
    std::fill(Out.Opacity, Out.Opacity + In.Count, 1.0f);
}, [](const FMaterialPackedRow& Row) { CopyColourWithAlpha(Row, HalfOne); }));

// The keyed row for any key, as the loop below decides it, two pixels at a time: the processor's
// instruction decodes halves exactly as the table does, and the comparisons are the same float
// operations, so each pixel comes out with the same bits. The pixels past the last pair are left.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx,f16c"))) int32 KeyPairsF16C(const FMaterialPackedRow& Row, const FLinearColor& Key, float Tolerance)
{
    const __m256 KeyValues = _mm256_setr_ps(Key.R, Key.G, Key.B, Key.A, Key.R, Key.G, Key.B, Key.A);
    const __m256 Tolerances = _mm256_set1_ps(Tolerance);
    const __m256 Magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m128i Colour = _mm_set1_epi64x(static_cast<long long>(ColourBits));
    const __m128i OneAlpha = _mm_set1_epi64x(static_cast<long long>(static_cast<uint64>(HalfOne) << 48));
    const int32 Pairs = Row.Count / 2;
    for (int32 P = 0; P < Pairs; ++P)
    {
        const __m128i Texels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row.Texels + static_cast<size_t>(P) * 8));
        const __m256 Near = _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(_mm256_cvtph_ps(Texels), KeyValues), Magnitude), Tolerances, _CMP_LE_OQ);
        const int Bits = _mm256_movemask_ps(Near);
        // A pixel is keyed (all zero) where all four of its channels are near the key.
        const __m128i Kept = _mm_set_epi64x((Bits >> 4) == 0xF ? 0 : -1, (Bits & 0xF) == 0xF ? 0 : -1);
        const __m128i Pixels = _mm_and_si128(_mm_or_si128(_mm_and_si128(Texels, Colour), OneAlpha), Kept);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Row.Pixels + static_cast<size_t>(P) * 8), Pixels);
    }
    return Pairs * 2;
}
#endif

// Transparent where the layer equals KeyColor in all four channels, opaque elsewhere. A capture
// writes alpha 0 where no geometry is, so the default key (0, 0, 0, 0) removes exactly the empty
// background and keeps black geometry, whose alpha is 1.
const FMaterialRegistration Keyed(Transfer(TEXT("TransferKeyed"), [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
    float A[MaterialBatchSize];
    SampleMain(In, Out, A);
    const FLinearColor& Key = In.Vectors[0];
    constexpr float Tolerance = 1.0f / 512.0f;
    for (int32 I = 0; I < In.Count; ++I)
    {
        const bool bKeyed = FMath::Abs(Out.EmissiveR[I] - Key.R) <= Tolerance && FMath::Abs(Out.EmissiveG[I] - Key.G) <= Tolerance &&
                            FMath::Abs(Out.EmissiveB[I] - Key.B) <= Tolerance && FMath::Abs(A[I] - Key.A) <= Tolerance;
        Out.EmissiveR[I] = bKeyed ? 0.0f : Out.EmissiveR[I];
        Out.EmissiveG[I] = bKeyed ? 0.0f : Out.EmissiveG[I];
        Out.EmissiveB[I] = bKeyed ? 0.0f : Out.EmissiveB[I];
        Out.Opacity[I] = bKeyed ? 0.0f : 1.0f;
    }
}, [](const FMaterialPackedRow& Row) {
    const FLinearColor& Key = Row.Vectors[0];
    constexpr float Tolerance = 1.0f / 512.0f;
    if (Key.R == 0.0f && Key.G == 0.0f && Key.B == 0.0f && Key.A == 0.0f)
    {
        // The default key: a channel is within 1/512 of 0 exactly where its half's magnitude
        // bits are at most those of 2^-9 (0x1800); a NaN's are above.
        const uint64 OneAlpha = static_cast<uint64>(HalfOne) << 48;
        const uint16* __restrict Texels = Row.Texels;
        uint16* __restrict Pixels = Row.Pixels;
        const int32 Count = Row.Count;
        for (int32 I = 0; I < Count; ++I)
        {
            const size_t At = static_cast<size_t>(I) * 4;
            const uint64 Texel = LoadPixel(Texels + At);
            // Adding 0x7FFF - 0x1800 to each half's magnitude carries into its top bit exactly
            // where the magnitude is above 0x1800: no carry crosses into the next half.
            const uint64 Above = ((Texel & 0x7FFF7FFF7FFF7FFFull) + 0x67FF67FF67FF67FFull) & 0x8000800080008000ull;
            StorePixel(Pixels + At, Above == 0 ? 0 : (Texel & ColourBits) | OneAlpha);
        }
        return;
    }
    int32 First = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The F16C bit from CPUID itself: not every compiler's builtin knows its name.
    static const bool bF16C = [] {
        unsigned A = 0, B = 0, C = 0, D = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &A, &B, &C, &D) && (C & bit_F16C) != 0;
    }();
    if (bF16C)
    {
        First = KeyPairsF16C(Row, Key, Tolerance);
    }
#endif
    for (int32 I = First; I < Row.Count; ++I)
    {
        const uint16* Texel = Row.Texels + static_cast<size_t>(I) * 4;
        uint16* Pixel = Row.Pixels + static_cast<size_t>(I) * 4;
        const bool bKeyed = FMath::Abs(Decode(Texel[0]) - Key.R) <= Tolerance && FMath::Abs(Decode(Texel[1]) - Key.G) <= Tolerance &&
                            FMath::Abs(Decode(Texel[2]) - Key.B) <= Tolerance && FMath::Abs(Decode(Texel[3]) - Key.A) <= Tolerance;
        Pixel[0] = bKeyed ? HalfZero : Texel[0];
        Pixel[1] = bKeyed ? HalfZero : Texel[1];
        Pixel[2] = bKeyed ? HalfZero : Texel[2];
        Pixel[3] = bKeyed ? HalfZero : HalfOne;
    }
}));

// Light to be added: premultiplied colour with alpha 0, so "over" adds it to what is behind.
const FMaterialRegistration Additive(Transfer(TEXT("TransferAsAdditive"), [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
    float A[MaterialBatchSize];
    SampleMain(In, Out, A);
    std::fill(Out.Opacity, Out.Opacity + In.Count, 0.0f);
}, [](const FMaterialPackedRow& Row) { CopyColourWithAlpha(Row, HalfZero); }));

// Coverage from the alpha layer's alpha; colour premultiplied by it.
const FMaterialRegistration AlphaChannel(
    Transfer(TEXT("TransferWithAlphaChannel"), [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        float A[MaterialBatchSize];
        SampleMain(In, Out, A);
        float CoverR[MaterialBatchSize];
        float CoverG[MaterialBatchSize];
        float CoverB[MaterialBatchSize];
        float Cover[MaterialBatchSize];
        In.Textures[AlphaTex].SampleBatch(In.U, In.V, In.Count, CoverR, CoverG, CoverB, Cover);
        for (int32 I = 0; I < In.Count; ++I)
        {
            const float Alpha = FMath::Clamp(Cover[I], 0.0f, 1.0f);
            Out.EmissiveR[I] *= Alpha;
            Out.EmissiveG[I] *= Alpha;
            Out.EmissiveB[I] *= Alpha;
            Out.Opacity[I] = Alpha;
        }
    }));
} // namespace
