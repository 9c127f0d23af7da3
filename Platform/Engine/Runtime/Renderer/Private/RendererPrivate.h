// What the renderer's phases share: the sizes of tiles and batches, the target's memory, a
// primitive ready to draw with its bound textures, and how a capture projects.
#pragma once

#include "RendererInterface/SceneRenderer.h"

#include "EngineStandIn/Rasterizer.h"
#include "Materials/MaterialShading.h"
#include "PixelFormat.h"

#include <d3d11.h>

#include <cstddef>
#include <memory>
#include <vector>

class FTextureResource;

namespace Renderer
{
// World position (3), normal (3), texture coordinates (2).
constexpr int32_t NumVaryings = 8;
static_assert(NumVaryings <= MaxVaryings, "the rasteriser carries every value a pixel needs");
// Where the texture coordinates are among them.
constexpr int32_t VaryingU = 6;
constexpr int32_t VaryingV = 7;

// ---- Tiles ----
// A capture is drawn in tiles of TileSize × TileSize pixels, each by one thread from start to
// finish: which triangle each pixel shows, its shading, what blends over it, the grading and
// the half floats written out. A tile's row is one material batch.
constexpr int32_t TileSize = MaterialBatchSize;
constexpr int32_t TilePixels = TileSize * TileSize;
// Coverage is first decided for blocks of BlockSize × BlockSize pixels: none, all, or some.
constexpr int32_t BlockSize = 8;

// Makes the array hold at least Count elements. Never shrinks it: the rendering thread draws
// captures of several sizes in turn, and each would otherwise free and refill what the next needs.
template <typename T>
void AtLeast(std::vector<T>& Array, size_t Count)
{
    if (Array.size() < Count)
    {
        Array.resize(Count);
    }
}

// ---- Texture access ----

struct FTargetAccess
{
    ID3D11Texture2D* Texture = nullptr;
    uint8_t* Pixels = nullptr;
    unsigned RowPitch = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
};

// The texture's size and format, once every copy issued before that reads or writes it is done.
// Copies of other textures may still be running: a draw does not wait for them, as a GPU's would
// not. Pixels is left unset.
bool Describe(FTextureResource* Resource, FTargetAccess& Out);
// Describe, then the memory of rows [FirstRow, EndRow), which the caller alone touches; with
// bOverwritten it writes every pixel of them before reading any.
bool AccessRows(FTextureResource* Resource, FTargetAccess& Out, int32_t FirstRow, int32_t EndRow, bool bOverwritten);
// The whole texture's memory, to read only: reading is no change of the texture.
bool Access(FTextureResource* Resource, FTargetAccess& Out);
FLinearColor ReadPixel(const FTargetAccess& Target, int32_t X, int32_t Y);
void WritePixel(const FTargetAccess& Target, int32_t X, int32_t Y, const FLinearColor& C);
// Copies Bytes to Target past the caches where both are 16-byte aligned (else as memcpy does), for
// a target read long after by another pass: written through the cache, every line of it would be
// read in first. The caller fences (_mm_sfence) before another thread may read it.
void WritePastCaches(uint8* Target, const void* Source, size_t Bytes);
// Count pixels of row Y from X0, one array per channel. With bPastCaches, 16-bit float pixels may
// be written past the caches (see EncodePixelsF16C): the caller fences before handing them over.
void WriteRow(const FTargetAccess& Target, int32_t Y, int32_t X0, int32_t Count, const float* R, const float* G, const float* B, const float* A,
              bool bPastCaches = false);

// The textures of a material, readable on this thread; a parameter without a texture reads its
// default colour.
struct FBoundMaterial
{
    std::vector<FMaterialTexture> Textures;
    std::vector<FLinearColor> Defaults;
    // The memory behind each of Textures.
    std::vector<FTargetAccess> Sources;

    // Textures may point into Defaults: never copied.
    FBoundMaterial(const FBoundMaterial&) = delete;
    FBoundMaterial& operator=(const FBoundMaterial&) = delete;

    explicit FBoundMaterial(const FMaterialRenderProxy& Proxy);
};

// A primitive ready to draw: its material with bound textures, and whether it blends.
struct FPreparedPrimitive
{
    const FScenePrimitive* Primitive = nullptr;
    std::unique_ptr<FBoundMaterial> Bound;
    bool bBlends = false;
    // For a material whose mask is a texture's alpha, which texels reach its threshold; else null.
    const class FMaskTexels* Mask = nullptr;
};

// ---- Rectangles drawn with a capture ----

// A material drawn over whole rows of a canvas from the rows of a capture's target, texel for
// pixel (a camera's layer copied into its half of the canvas): drawn by the capture's tiles from
// each packed row they write, while it is still in the cache, instead of reading the target
// back from memory once the capture is done.
struct FRowCopy
{
    const FMaterialDescription* Material = nullptr;
    const FLinearColor* Vectors = nullptr;
    const float* Scalars = nullptr;
    // The canvas rows [FirstRow, EndRow) take the capture's rows from 0, in the same order.
    int32_t FirstRow = 0;
    int32_t EndRow = 0;
    // The canvas's memory from FirstRow, once taken for writing.
    uint8_t* Pixels = nullptr;
    unsigned RowPitch = 0;
};

// Whether DrawMaterialRect with these arguments would write whole rows of Target, each from the
// row of Source (a capture's target, four half floats a pixel, its memory taken) that the
// material's packed rows read texel for pixel; then Copy holds all but the canvas's memory.
bool FindRowCopy(const FMaterialRenderProxy& Material, FTextureResource* Target, float X, float Y, float W, float H, float U, float V, float UW,
                 float VH, const FTargetAccess& Source, FRowCopy& Copy);

// The view's grading as factors: exposure, then saturation around the luminance, then gain, then
// the film curve.
struct FGrading
{
    float Exposure = 1.0f;
    bool bSaturation = false;
    float Saturation[3] = {1.0f, 1.0f, 1.0f};
    bool bGain = false;
    float Gain[3] = {1.0f, 1.0f, 1.0f};

    explicit FGrading(const FSceneView& View);
};

// What shading a pixel of the scene needs beyond its material.
struct FSceneShading
{
    const FSceneLighting& Light;
    FVector ViewOrigin;
    bool bLightingShown = true;
    bool bFog = false;
};

// A plane that keeps what lies on its front side, tested pixel by pixel: its signed distance
// over w is a sum of the triangle's own planes (world position over w, and 1/w), so it is
// exact along the triangle however it crosses.
struct FPixelClip
{
    bool bEnabled = false;
    FVector Normal;
    float Distance = 0.0f;
};
} // namespace Renderer
