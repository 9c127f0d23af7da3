// The stand-in renderer's triangle rasteriser: clip-space triangles with a set of per-vertex
// values, clipped against the near plane and an optional user plane, drawn with a depth buffer and
// perspective-correct interpolation. Pixel centres are at (x + 0.5, y + 0.5) and shared edges
// follow the top-left rule, so two triangles that share an edge cover each pixel once. The same
// input always gives the same pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Renderer
{
constexpr int32_t MaxVaryings = 16;

struct FClipVertex
{
    // x right, y up, w the view depth (in front of the camera > 0); z is not used.
    float Position[4];
    // Signed distance to the user clip plane; kept where >= 0.
    float ClipDistance = 0.0f;
    float Varyings[MaxVaryings];
};

struct FRasterState
{
    int32_t Width = 0;
    int32_t Height = 0;
    float NearPlane = 10.0f;
    bool bUserClipPlane = false;
    bool bCullBackFaces = true;
    bool bDepthTest = true;
    bool bDepthWrite = true;
    int32_t NumVaryings = 0;
    // Rows [FirstRow, LastRow) only: lets several threads share one target without sharing a pixel.
    int32_t FirstRow = 0;
    int32_t LastRow = 1 << 30;
};

// Linear view depth per pixel; +infinity where nothing was drawn.
struct FDepthBuffer
{
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<float> Depth;
    void Reset(int32_t InWidth, int32_t InHeight);
};

// Called for every covered pixel that passes the depth test, in a fixed order; Varyings holds the
// interpolated values. Returning false discards the pixel (its depth is not written).
using FPixelShader = std::function<bool(int32_t X, int32_t Y, float Depth, const float* Varyings)>;

// Returns the number of pixels shaded.
int32_t DrawTriangle(FDepthBuffer& Depth, const FClipVertex Vertices[3], const FRasterState& State, const FPixelShader& Shade);
} // namespace Renderer
