// The stand-in renderer's triangle rasteriser: clip-space triangles with a set of per-vertex
// values, clipped against the near plane and an optional user plane, drawn with a depth buffer and
// perspective-correct interpolation. Pixel centres are at (x + 0.5, y + 0.5) and shared edges
// follow the top-left rule, so two triangles that share an edge cover each pixel once. The same
// input always gives the same pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace Renderer
{
// As many as the scene renderer interpolates: world position, normal and texture coordinates.
constexpr int32_t MaxVaryings = 8;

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

// Screen positions are snapped to 1/256 of a pixel before coverage is decided: edge functions are
// then exact integers, so triangles that share an edge cover each pixel centre once, whatever
// order or tile they are drawn in.
constexpr int32_t SubpixelBits = 8;

// A triangle ready for drawing: its edges as exact integer functions of the pixel (inside where all
// three are >= 0, the top-left rule folded in), its corners' 1/w and values over w, the planes
// that interpolate them, and its pixel bounds within the target.
struct FScreenTriangle
{
    // E(x, y) = FixA·x + FixB·y + FixC at the centre of pixel (x, y).
    int64_t FixA[3];
    int64_t FixB[3];
    int64_t FixC[3];
    // The same edges in real numbers, for barycentrics: E(x, y) = A·x + B·y + C at (x, y).
    double EdgeA[3];
    double EdgeB[3];
    double EdgeC[3];
    double InvArea;
    float InvW[3];
    float Over[3][MaxVaryings];
    // 1/w (index 0) and each value over w (1 + I) as planes on screen, P(x, y) = X·x + Y·y + C,
    // so that a run of pixels steps each by one addition.
    double PlaneX[1 + MaxVaryings];
    double PlaneY[1 + MaxVaryings];
    double PlaneC[1 + MaxVaryings];
    int32_t MinX, MaxX, MinY, MaxY;

    // Whether the centre of pixel (X, Y) is inside.
    bool Covers(int32_t X, int32_t Y) const
    {
        const int64_t E0 = FixA[0] * X + FixB[0] * Y + FixC[0];
        const int64_t E1 = FixA[1] * X + FixB[1] * Y + FixC[1];
        const int64_t E2 = FixA[2] * X + FixB[2] * Y + FixC[2];
        return (E0 | E1 | E2) >= 0;
    }
};

// Called for every covered pixel that passes the depth test, in a fixed order; Varyings holds the
// interpolated values. Returning false discards the pixel (its depth is not written). Any
// callable of this shape will do; DrawTriangle is a template so that it is called inline.
using FPixelShader = std::function<bool(int32_t X, int32_t Y, float Depth, const float* Varyings)>;

// DrawTriangle(Depth, Vertices, State, Shade) returns the number of pixels shaded.

// The barycentrics of pixel (X, Y).
inline void PixelBarycentrics(const FScreenTriangle& T, int32_t X, int32_t Y, float& B0, float& B1, float& B2)
{
    const double PX = X + 0.5;
    const double PY = Y + 0.5;
    B0 = static_cast<float>((T.EdgeA[0] * PX + (T.EdgeB[0] * PY + T.EdgeC[0])) * T.InvArea);
    B1 = static_cast<float>((T.EdgeA[1] * PX + (T.EdgeB[1] * PY + T.EdgeC[1])) * T.InvArea);
    B2 = static_cast<float>((T.EdgeA[2] * PX + (T.EdgeB[2] * PY + T.EdgeC[2])) * T.InvArea);
}

// Calls Visit(X, Y, B0, B1, B2) for every pixel of rows [FirstRow, LastRow) whose centre the
// triangle covers, row by row, left to right; B are the pixel's screen-space barycentrics.
template <typename TVisit>
void ForEachCoveredPixel(const FScreenTriangle& T, int32_t FirstRow, int32_t LastRow, const TVisit& Visit)
{
    for (int32_t Y = std::max(T.MinY, FirstRow); Y <= std::min(T.MaxY, LastRow - 1); ++Y)
    {
        for (int32_t X = T.MinX; X <= T.MaxX; ++X)
        {
            if (T.Covers(X, Y))
            {
                float B0, B1, B2;
                PixelBarycentrics(T, X, Y, B0, B1, B2);
                Visit(X, Y, B0, B1, B2);
            }
        }
    }
}

// 1/w is linear on screen; every value over w too.
inline float PixelInverseDepth(const FScreenTriangle& T, float B0, float B1, float B2)
{
    return B0 * T.InvW[0] + B1 * T.InvW[1] + B2 * T.InvW[2];
}

inline float PixelViewDepth(const FScreenTriangle& T, float B0, float B1, float B2)
{
    return 1.0f / PixelInverseDepth(T, B0, B1, B2);
}

inline float PixelVarying(const FScreenTriangle& T, int32_t I, float B0, float B1, float B2, float ViewDepth)
{
    return (B0 * T.Over[0][I] + B1 * T.Over[1][I] + B2 * T.Over[2][I]) * ViewDepth;
}

// Clips the triangle against the near plane, the user plane and a band far around the target
// (which keeps the edge functions' integers in range) and sets up what is left of it for drawing:
// up to MaxSetupTriangles, in Out; returns how many.
constexpr int32_t MaxSetupTriangles = 10;
int32_t SetupTriangles(const FClipVertex Vertices[3], const FRasterState& State, FScreenTriangle Out[MaxSetupTriangles]);
// The same for corners that lie apart.
int32_t SetupTriangle(const FClipVertex& A, const FClipVertex& B, const FClipVertex& C, const FRasterState& State,
                      FScreenTriangle Out[MaxSetupTriangles]);

template <typename TShader>
int32_t DrawTriangle(FDepthBuffer& Depth, const FClipVertex Vertices[3], const FRasterState& State, const TShader& Shade)
{
    FScreenTriangle Triangles[MaxSetupTriangles];
    const int32_t Count = SetupTriangles(Vertices, State, Triangles);
    int32_t Shaded = 0;
    float Varyings[MaxVaryings];
    for (int32_t T = 0; T < Count; ++T)
    {
        const FScreenTriangle& Triangle = Triangles[T];
        ForEachCoveredPixel(Triangle, State.FirstRow, State.LastRow, [&](int32_t X, int32_t Y, float B0, float B1, float B2) {
            const float ViewDepth = PixelViewDepth(Triangle, B0, B1, B2);
            float& Stored = Depth.Depth[static_cast<size_t>(Y) * static_cast<size_t>(Depth.Width) + static_cast<size_t>(X)];
            if (State.bDepthTest && !(ViewDepth < Stored))
            {
                return;
            }
            for (int32_t I = 0; I < State.NumVaryings; ++I)
            {
                Varyings[I] = PixelVarying(Triangle, I, B0, B1, B2, ViewDepth);
            }
            if (!Shade(X, Y, ViewDepth, static_cast<const float*>(Varyings)))
            {
                return;
            }
            ++Shaded;
            if (State.bDepthWrite)
            {
                Stored = ViewDepth;
            }
        });
    }
    return Shaded;
}
} // namespace Renderer
