// The transfer materials: each copies one captured layer into its half of a camera's layer
// canvas, as linear colour with premultiplied alpha. Mounted as "/Quorvel/".
#include "Materials/MaterialShading.h"

namespace
{
// Parameter order: textures MainTex, AlphaTex; vector KeyColor.
enum ETexture
{
    MainTex,
    AlphaTex
};

FMaterialDescription Transfer(const TCHAR* Name, FMaterialPixelProgram Program)
{
    FMaterialDescription Material;
    Material.Path = FString(TEXT("/Quorvel/")) + Name + TEXT(".") + Name;
    Material.BlendMode = BLEND_Opaque;
    Material.ShadingModel = MSM_Unlit;
    Material.TextureParameters.Add({FName(TEXT("MainTex")), FLinearColor(0.0f, 0.0f, 0.0f, 0.0f)});
    // Unset, the alpha layer reads as fully covered: the layer is drawn opaque.
    Material.TextureParameters.Add({FName(TEXT("AlphaTex")), FLinearColor(1.0f, 1.0f, 1.0f, 1.0f)});
    Material.VectorParameters.Add({FName(TEXT("KeyColor")), FLinearColor(0.0f, 0.0f, 0.0f, 0.0f)});
    Material.Pixel = std::move(Program);
    return Material;
}

void Write(FMaterialPixelOutputs& Out, float R, float G, float B, float A)
{
    Out.EmissiveColor = FLinearColor(R, G, B, 1.0f);
    Out.Opacity = A;
}

// The layer as it is, fully opaque.
const FMaterialRegistration Opaque(Transfer(TEXT("TransferOpaque"), [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) {
    const FLinearColor C = In.Textures[MainTex].Sample(In.UV);
    Write(Out, C.R, C.G, C.B, 1.0f);
}));

// Transparent where the layer equals KeyColor in all four channels, opaque elsewhere. A capture
// writes alpha 0 where no geometry is, so the default key (0, 0, 0, 0) removes exactly the empty
// background and keeps black geometry, whose alpha is 1.
const FMaterialRegistration Keyed(Transfer(TEXT("TransferKeyed"), [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) {
    const FLinearColor C = In.Textures[MainTex].Sample(In.UV);
    const FLinearColor& Key = In.Vectors[0];
    constexpr float Tolerance = 1.0f / 512.0f;
    const bool bKeyed = FMath::Abs(C.R - Key.R) <= Tolerance && FMath::Abs(C.G - Key.G) <= Tolerance &&
                        FMath::Abs(C.B - Key.B) <= Tolerance && FMath::Abs(C.A - Key.A) <= Tolerance;
    if (bKeyed)
    {
        Write(Out, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    else
    {
        Write(Out, C.R, C.G, C.B, 1.0f);
    }
}));

// Light to be added: premultiplied colour with alpha 0, so "over" adds it to what is behind.
const FMaterialRegistration Additive(Transfer(TEXT("TransferAsAdditive"), [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) {
    const FLinearColor C = In.Textures[MainTex].Sample(In.UV);
    Write(Out, C.R, C.G, C.B, 0.0f);
}));

// Coverage from the alpha layer's alpha; colour premultiplied by it.
const FMaterialRegistration AlphaChannel(
    Transfer(TEXT("TransferWithAlphaChannel"), [](const FMaterialPixelInputs& In, FMaterialPixelOutputs& Out) {
        const FLinearColor C = In.Textures[MainTex].Sample(In.UV);
        const float A = FMath::Clamp(In.Textures[AlphaTex].Sample(In.UV).A, 0.0f, 1.0f);
        Write(Out, C.R * A, C.G * A, C.B * A, A);
    }));
} // namespace
