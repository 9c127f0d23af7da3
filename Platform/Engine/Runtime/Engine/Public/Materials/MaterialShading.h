// The material API of the stand-in renderer: what a material asset is made of. A material is a
// pixel program written in C++ with its blend mode, shading model and named parameters; content
// folders register theirs by asset path, and the renderer runs them for every covered pixel of a
// mesh or of a canvas rectangle.
#pragma once

#include "CoreMinimal.h"

#include <cstring>
#include <functional>

enum EBlendMode : uint8
{
    BLEND_Opaque,
    // Opaque where OpacityMask >= 0.333, nothing elsewhere.
    BLEND_Masked,
    // Over what is behind by Opacity.
    BLEND_Translucent,
    // Added to what is behind.
    BLEND_Additive,
    // Holds out what is behind by Opacity: its colour goes toward the material's emissive colour
    // and its coverage (alpha) toward 0, as a cut-out in the picture.
    BLEND_AlphaHoldout,
};

enum EMaterialShadingModel : uint8
{
    // Emissive colour only.
    MSM_Unlit,
    // Base colour lit by the scene's lights, plus emissive.
    MSM_DefaultLit,
};

// How many pixels a batch program is given at once, as a GPU runs a wave of them.
constexpr int32 MaterialBatchSize = 64;

// One texture as a program sees it: bilinear filtering, addresses clamped to the edge.
class ENGINE_API FMaterialTexture
{
public:
    FMaterialTexture() = default;
    FMaterialTexture(const uint8* InPixels, uint32 InRowPitch, int32 InWidth, int32 InHeight, int32 InFormat)
        : Pixels(InPixels), RowPitch(InRowPitch), Width(InWidth), Height(InHeight), Format(InFormat)
    {
    }
    bool IsValid() const { return Pixels != nullptr; }
    int32 GetWidth() const { return Width; }
    int32 GetHeight() const { return Height; }
    // (0, 0) is the top-left corner of the texture, (1, 1) the bottom-right one.
    FLinearColor Sample(const FVector2D& UV) const;
    // The texel at (X, Y), clamped to the texture. Inline for a one-channel float texture (a
    // depth image), which vertex programs read texel by texel.
    FLinearColor Load(int32 X, int32 Y) const
    {
        if (Format != SingleFloatFormat || !Pixels)
        {
            return LoadAnyFormat(X, Y);
        }
        X = X < 0 ? 0 : (X >= Width ? Width - 1 : X);
        Y = Y < 0 ? 0 : (Y >= Height ? Height - 1 : Y);
        float Value;
        std::memcpy(&Value, Pixels + static_cast<size_t>(Y) * RowPitch + static_cast<size_t>(X) * sizeof(float), sizeof Value);
        return FLinearColor(Value, 0.0f, 0.0f, 1.0f);
    }
    // Sample for each of Count coordinates, into one array per channel: the same values, faster.
    // G, B and A may be null for channels the caller does not read.
    void SampleBatch(const float* U, const float* V, int32 Count, float* R, float* G, float* B, float* A) const;
    // Where SampleBatch would read each coordinate at the centre of a texel of one row, texel
    // after texel, of a four-half-float texture: the first of those texels, four halves each;
    // else null.
    const uint16* AlignedHalfTexels(const float* U, const float* V, int32 Count) const;
    // The same in two steps, for rows that share their U coordinates (a rectangle's): the first
    // texel's column where the Count coordinates U fall texel for texel, else -1; then for each
    // row, from a column AlignedHalfColumn gave (it checked that the row's end is inside), the
    // texels of the row V gives, else null.
    int32 AlignedHalfColumn(const float* U, int32 Count) const;
    const uint16* AlignedHalfTexelsFrom(int32 Column, float V) const;

private:
    // DXGI_FORMAT_R32_FLOAT.
    static constexpr int32 SingleFloatFormat = 41;
    FLinearColor LoadAnyFormat(int32 X, int32 Y) const;

    const uint8* Pixels = nullptr;
    uint32 RowPitch = 0;
    int32 Width = 0;
    int32 Height = 0;
    int32 Format = 0;
};

struct FMaterialPixelInputs
{
    // Texture coordinates: the mesh's, or across a canvas rectangle.
    FVector2D UV;
    FVector WorldPosition;
    FVector WorldNormal;
    // Distance along the view direction, centimetres; 0 on a canvas.
    float PixelDepth = 0.0f;
    // For what blends: the distance of the opaque scene behind the pixel (+infinity where there is
    // none); elsewhere the pixel's own.
    float SceneDepth = 0.0f;
    // The pixel's place across the target: (0, 0) top left, (1, 1) bottom right.
    FVector2D ScreenPosition;
    // Parameters in the order the material declares them, with their current values.
    const FMaterialTexture* Textures = nullptr;
    const FLinearColor* Vectors = nullptr;
    const float* Scalars = nullptr;
};

struct FMaterialPixelOutputs
{
    FLinearColor BaseColor = FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
    FLinearColor EmissiveColor = FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
    float Opacity = 1.0f;
    float OpacityMask = 1.0f;
};

using FMaterialPixelProgram = std::function<void(const FMaterialPixelInputs&, FMaterialPixelOutputs&)>;

// The same inputs and outputs for Count pixels, one array per value, so that a program's loops run
// over many pixels at once.
struct FMaterialBatchInputs
{
    int32 Count = 0;
    float U[MaterialBatchSize];
    float V[MaterialBatchSize];
    float WorldX[MaterialBatchSize];
    float WorldY[MaterialBatchSize];
    float WorldZ[MaterialBatchSize];
    float NormalX[MaterialBatchSize];
    float NormalY[MaterialBatchSize];
    float NormalZ[MaterialBatchSize];
    float PixelDepth[MaterialBatchSize];
    float SceneDepth[MaterialBatchSize];
    float ScreenU[MaterialBatchSize];
    float ScreenV[MaterialBatchSize];
    const FMaterialTexture* Textures = nullptr;
    const FLinearColor* Vectors = nullptr;
    const float* Scalars = nullptr;
};

// Filled with the defaults of FMaterialPixelOutputs before the program runs.
struct FMaterialBatchOutputs
{
    float BaseR[MaterialBatchSize];
    float BaseG[MaterialBatchSize];
    float BaseB[MaterialBatchSize];
    float EmissiveR[MaterialBatchSize];
    float EmissiveG[MaterialBatchSize];
    float EmissiveB[MaterialBatchSize];
    float Opacity[MaterialBatchSize];
    float OpacityMask[MaterialBatchSize];
};

using FMaterialBatchProgram = std::function<void(const FMaterialBatchInputs&, FMaterialBatchOutputs&)>;

// What a material's vertex stage sees of a batch of a mesh's vertices, one array per value, so
// that its loops run over many vertices at once.
struct FMaterialVertexBatchInputs
{
    int32 Count = 0;
    float LocalX[MaterialBatchSize];
    float LocalY[MaterialBatchSize];
    float LocalZ[MaterialBatchSize];
    float WorldX[MaterialBatchSize];
    float WorldY[MaterialBatchSize];
    float WorldZ[MaterialBatchSize];
    float U[MaterialBatchSize];
    float V[MaterialBatchSize];
    FTransform LocalToWorld;
    const FMaterialTexture* Textures = nullptr;
    const FLinearColor* Vectors = nullptr;
    const float* Scalars = nullptr;
};

// An offset in world space for each vertex (the engine's world position offset), 0 until the
// program writes it.
struct FMaterialVertexBatchOutputs
{
    float OffsetX[MaterialBatchSize];
    float OffsetY[MaterialBatchSize];
    float OffsetZ[MaterialBatchSize];
};

// The vertex stage. Textures may be read here too.
using FMaterialVertexProgram = std::function<void(const FMaterialVertexBatchInputs&, FMaterialVertexBatchOutputs&)>;

// Transform.TransformPosition (or, with bTranslate false, TransformVector) of Count vectors, one
// array per axis: the same arithmetic in the same order, so the same values, in a loop that
// vectorises.
inline void TransformBatch(const FTransform& Transform, bool bTranslate, const float* __restrict X, const float* __restrict Y,
                           const float* __restrict Z, int32 Count, float* __restrict OutX, float* __restrict OutY, float* __restrict OutZ)
{
    const FQuat Rotation = Transform.GetRotation();
    const FVector Scale = Transform.GetScale3D();
    const FVector Translation = Transform.GetTranslation();
    const float QX = Rotation.X;
    const float QY = Rotation.Y;
    const float QZ = Rotation.Z;
    const float QW = Rotation.W;
    const float SX = Scale.X;
    const float SY = Scale.Y;
    const float SZ = Scale.Z;
    const float TX = Translation.X;
    const float TY = Translation.Y;
    const float TZ = Translation.Z;
    for (int32 I = 0; I < Count; ++I)
    {
        // FQuat::RotateVector of the scaled vector: T = 2 (Q x V), then V + W T + Q x T.
        const float VX = SX * X[I];
        const float VY = SY * Y[I];
        const float VZ = SZ * Z[I];
        const float CX = (QY * VZ - QZ * VY) * 2.0f;
        const float CY = (QZ * VX - QX * VZ) * 2.0f;
        const float CZ = (QX * VY - QY * VX) * 2.0f;
        const float RX = (VX + CX * QW) + (QY * CZ - QZ * CY);
        const float RY = (VY + CY * QW) + (QZ * CX - QX * CZ);
        const float RZ = (VZ + CZ * QW) + (QX * CY - QY * CX);
        OutX[I] = bTranslate ? RX + TX : RX;
        OutY[I] = bTranslate ? RY + TY : RY;
        OutZ[I] = bTranslate ? RZ + TZ : RZ;
    }
}

// A run of pixels as an opaque draw over a rectangle writes them when its first texture falls texel
// for pixel on the target, both four half floats a pixel: the texels as stored, and the pixels
// to write, packed the same way.
struct FMaterialPackedRow
{
    const uint16* Texels = nullptr;
    uint16* Pixels = nullptr;
    int32 Count = 0;
    const FLinearColor* Vectors = nullptr;
    const float* Scalars = nullptr;
};
// Must write the bits that the material's batch program, sampled there, would give.
using FMaterialPackedRowProgram = std::function<void(const FMaterialPackedRow&)>;

struct FMaterialTextureParameter
{
    FName Name;
    // What the parameter holds until it is set: a texture of this one colour.
    FLinearColor DefaultColor = FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
};

struct FMaterialVectorParameter
{
    FName Name;
    FLinearColor DefaultValue;
};

struct FMaterialScalarParameter
{
    FName Name;
    float DefaultValue = 0.0f;
};

// The per-pixel inputs a material's program reads, as a material compiler finds them: a pixel's
// values a material does not read are not interpolated for it, and read as 0.
namespace EMaterialInputs
{
enum Type : uint32
{
    UV = 1 << 0,
    WorldPosition = 1 << 1,
    WorldNormal = 1 << 2,
    All = UV | WorldPosition | WorldNormal,
};
} // namespace EMaterialInputs

struct FMaterialDescription
{
    // The object path, "/Mount/Name.Name".
    FString Path;
    EBlendMode BlendMode = BLEND_Opaque;
    EMaterialShadingModel ShadingModel = MSM_DefaultLit;
    bool bTwoSided = false;
    TArray<FMaterialTextureParameter> TextureParameters;
    TArray<FMaterialVectorParameter> VectorParameters;
    TArray<FMaterialScalarParameter> ScalarParameters;
    // A material gives its program in one of two forms: pixel by pixel, or for a batch of pixels.
    // The renderer runs Batch when it is set, else Pixel for each pixel of the batch.
    FMaterialPixelProgram Pixel;
    FMaterialBatchProgram Batch;
    // Optional: moves the vertices of meshes drawn with the material.
    FMaterialVertexProgram Vertex;
    // Optional, for an opaque material drawn over rectangles (a canvas's copy of a layer): its
    // program over packed rows, used where its first texture falls texel for pixel on the target.
    FMaterialPackedRowProgram PackedRow;
    // What the program reads beyond the depths and the screen position, which every pixel has.
    uint32 Inputs = EMaterialInputs::All;
    // Optional, for a blended material: whether, with the parameters of the proxy given, it
    // leaves every pixel it is drawn over as it is (its opacity 0 throughout); the renderer then
    // does not draw it. A GPU would draw it for nothing; the software renderer need not.
    std::function<bool(const struct FMaterialRenderProxy&)> LeavesPixelsAsTheyAre;
    // Optional, for a masked material: the texture parameter (by index) whose alpha, sampled at
    // the mesh's texture coordinates, decides the mask. The program promises that wherever that
    // alpha is below MaskAlphaThreshold, its OpacityMask is below the mask's 0.333. The renderer
    // then leaves out, before drawing, the triangles and the parts of them where every texel a
    // sample could read falls below it. A GPU would run the program over their pixels to drop them
    // all; the software renderer need not.
    int32 MaskAlphaTexture = -1;
    float MaskAlphaThreshold = 0.5f;
};

// Makes the material an asset that object finders and loaders find by its path.
ENGINE_API void RegisterMaterial(const FMaterialDescription& Description);

// Registers a material when the library that holds it is loaded.
struct FMaterialRegistration
{
    explicit FMaterialRegistration(const FMaterialDescription& Description) { RegisterMaterial(Description); }
};
