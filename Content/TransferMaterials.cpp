// The transfer materials: each copies one captured layer into its half of a camera's layer
// canvas, as linear colour with premultiplied alpha. Mounted as "/Quorvel/".
#include "MaterialTable.h"
#include "Materials/MaterialShading.h"

#include <algorithm>

namespace
{
// Parameter order, as the table gives it: textures MainTex, AlphaTex; vector KeyColor.
enum ETexture
{
    MainTex,
    AlphaTex
};

FMaterialDescription Transfer(const TCHAR* Name, FMaterialBatchProgram Program)
{
    // Unset, the alpha layer reads as fully covered (the table's default): the layer is drawn opaque.
    FMaterialDescription Material = MaterialFromTable(Name);
    Material.Batch = std::move(Program);
    Material.Inputs = EMaterialInputs::UV;
    return Material;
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
}));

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
}));

// Light to be added: premultiplied colour with alpha 0, so "over" adds it to what is behind.
const FMaterialRegistration Additive(Transfer(TEXT("TransferAsAdditive"), [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
    float A[MaterialBatchSize];
    SampleMain(In, Out, A);
    std::fill(Out.Opacity, Out.Opacity + In.Count, 0.0f);
}));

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
