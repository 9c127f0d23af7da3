// The stand-in renderer's triangle setup: clip-space triangles with a set of per-vertex values,
// clipped against the near plane, an optional user plane and a band far around the target, then
// snapped to 1/256 pixel. Coverage, the area and the interpolation planes all come from the
// snapped corners, as a GPU's do: pixel centres are at (x + 0.5, y + 0.5), shared edges follow
// the top-left rule (so two triangles that share an edge cover each pixel once), and every
// covered pixel lies inside the triangle its values are interpolated over. The same input always
// gives the same triangles.
#pragma once

#include <cstdint>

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
    int32_t NumVaryings = 0;
};

// Screen positions are snapped to 1/256 of a pixel before anything else is decided: edge
// functions are then exact integers, so triangles that share an edge cover each pixel centre
// once, whatever order or tile they are drawn in.
constexpr int32_t SubpixelBits = 8;

// A triangle ready for drawing: its edges as exact integer functions of the pixel (inside where all
// three are >= 0, the top-left rule folded in), the planes that interpolate 1/w and the values
// over w, and its pixel bounds within the target.
struct FScreenTriangle
{
    // E(x, y) = FixA·x + FixB·y + FixC at the centre of pixel (x, y).
    int64_t FixA[3];
    int64_t FixB[3];
    int64_t FixC[3];
    // 1/w (index 0) and each value over w (1 + I) as planes on screen, P(x, y) = X·x + Y·y + C
    // at the point (x, y), so that a run of pixels steps each by one addition.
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

    // A plane's value at the centre of pixel (X, Y).
    double At(int32_t Value, int32_t X, int32_t Y) const { return PlaneX[Value] * (X + 0.5) + (PlaneY[Value] * (Y + 0.5) + PlaneC[Value]); }
};

constexpr int32_t MaxSetupTriangles = 10;

// A corner placed on screen once, for every triangle that shares it: snapped to 1/256 pixel as
// SetupTriangle places the corners of a triangle that needs no clipping.
struct FProjectedVertex
{
    int64_t FixX = 0;
    int64_t FixY = 0;
    float InvW = 0.0f;
    // False where the corner's triangles must be clipped (behind the near plane, on the cut side
    // of the user plane, beyond the band) or it cannot be placed: they are set up from their
    // clip-space corners.
    bool bPlaced = false;
    // Behind the near plane: a triangle of three such corners is not drawn.
    bool bBehindNear = false;
};
void ProjectVertex(const FClipVertex& V, const FRasterState& State, FProjectedVertex& Out);
// SetupTriangle for three placed corners (with their clip-space vertices, for the values): the
// same triangle, without placing its corners again; returns 0 or 1.
int32_t SetupPlacedTriangle(const FProjectedVertex& PA, const FClipVertex& A, const FProjectedVertex& PB, const FClipVertex& B,
                            const FProjectedVertex& PC, const FClipVertex& C, const FRasterState& State, FScreenTriangle Out[MaxSetupTriangles]);

// Clips the triangle against the near plane, the user plane and a band far around the target
// (which keeps the edge functions' integers in range) and sets up what is left of it for drawing:
// up to MaxSetupTriangles, in Out; returns how many.
int32_t SetupTriangle(const FClipVertex& A, const FClipVertex& B, const FClipVertex& C, const FRasterState& State,
                      FScreenTriangle Out[MaxSetupTriangles]);

// The triangle's corners in pixels, where its edges meet; false for one without area.
bool TriangleCorners(const FScreenTriangle& T, double X[3], double Y[3]);
// Narrows the triangle's pixel bounds to where values First and First + 1, as interpolated, may
// lie within [Low[0], High[0]] and [Low[1], High[1]] (bounds may be infinite), with a pixel to
// spare; false, for a triangle to leave out, where they lie there at none of its pixels. Its
// corners as TriangleCorners gives them.
bool NarrowToValues(FScreenTriangle& T, const double CornerX[3], const double CornerY[3], int32_t First, const float Low[2], const float High[2]);
} // namespace Renderer
