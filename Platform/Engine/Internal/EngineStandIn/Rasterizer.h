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
// interpolated values. Returning false discards the pixel (its depth is not written). Any
// callable of this shape will do; DrawTriangle is a template so that it is called inline.
using FPixelShader = std::function<bool(int32_t X, int32_t Y, float Depth, const float* Varyings)>;

// DrawTriangle(Depth, Vertices, State, Shade) returns the number of pixels shaded.
namespace RasterizerDetail
{
// Up to 3 + 2 vertices after two clip planes, each adding at most one.
constexpr int32_t MaxPolygon = 8;

struct FPolygon
{
    FClipVertex Vertices[MaxPolygon];
    int32_t Count = 0;
};

inline FClipVertex Lerp(const FClipVertex& A, const FClipVertex& B, float T, int32_t NumVaryings)
{
    FClipVertex Out;
    for (int32_t I = 0; I < 4; ++I)
    {
        Out.Position[I] = A.Position[I] + (B.Position[I] - A.Position[I]) * T;
    }
    Out.ClipDistance = A.ClipDistance + (B.ClipDistance - A.ClipDistance) * T;
    for (int32_t I = 0; I < NumVaryings; ++I)
    {
        Out.Varyings[I] = A.Varyings[I] + (B.Varyings[I] - A.Varyings[I]) * T;
    }
    return Out;
}

// Keeps the part of the polygon where Distance(vertex) >= 0 (Sutherland-Hodgman). Both planes are
// linear in clip space, so a straight interpolation of every value is exact.
template <typename TDistance>
void ClipPolygon(FPolygon& Polygon, TDistance Distance, int32_t NumVaryings)
{
    FPolygon Out;
    for (int32_t I = 0; I < Polygon.Count; ++I)
    {
        const FClipVertex& A = Polygon.Vertices[I];
        const FClipVertex& B = Polygon.Vertices[(I + 1) % Polygon.Count];
        const float DA = Distance(A);
        const float DB = Distance(B);
        if (DA >= 0.0f)
        {
            Out.Vertices[Out.Count++] = A;
        }
        if ((DA >= 0.0f) != (DB >= 0.0f))
        {
            Out.Vertices[Out.Count++] = Lerp(A, B, DA / (DA - DB), NumVaryings);
        }
    }
    Polygon = Out;
}

struct FScreenVertex
{
    double X;
    double Y;
    float InvW;
    const float* Varyings;
};

// Twice the signed area of (A, B, P); positive when P is left of A->B in screen space (y down),
// which is the inside of a front-facing (clockwise on screen) triangle.
inline double Edge(const FScreenVertex& A, const FScreenVertex& B, double PX, double PY)
{
    return (B.X - A.X) * (PY - A.Y) - (B.Y - A.Y) * (PX - A.X);
}

// Top-left rule: a pixel centre exactly on an edge belongs to the triangle only for a top edge
// or a left edge.
inline bool IsTopLeft(const FScreenVertex& A, const FScreenVertex& B)
{
    const double DX = B.X - A.X;
    const double DY = B.Y - A.Y;
    return (DY == 0.0 && DX > 0.0) || DY < 0.0;
}

template <typename TShader>
int32_t DrawScreenTriangle(FDepthBuffer& Depth, FScreenVertex V0, FScreenVertex V1, FScreenVertex V2, const FRasterState& State,
                           const TShader& Shade)
{
    double Area = Edge(V0, V1, V2.X, V2.Y);
    if (Area == 0.0)
    {
        return 0;
    }
    if (Area < 0.0)
    {
        if (State.bCullBackFaces)
        {
            return 0;
        }
        std::swap(V1, V2);
        Area = -Area;
    }
    const int32_t MinX = std::max(0, static_cast<int32_t>(std::floor(std::min({V0.X, V1.X, V2.X}))));
    const int32_t MaxX = std::min(State.Width - 1, static_cast<int32_t>(std::ceil(std::max({V0.X, V1.X, V2.X}))));
    const int32_t MinY = std::max(std::max(0, State.FirstRow), static_cast<int32_t>(std::floor(std::min({V0.Y, V1.Y, V2.Y}))));
    const int32_t MaxY =
        std::min(std::min(State.Height, State.LastRow) - 1, static_cast<int32_t>(std::ceil(std::max({V0.Y, V1.Y, V2.Y}))));
    const bool bTopLeft0 = IsTopLeft(V1, V2);
    const bool bTopLeft1 = IsTopLeft(V2, V0);
    const bool bTopLeft2 = IsTopLeft(V0, V1);
    // Each edge as E(x, y) = A·x + B·y + C, stepped along a row by A.
    struct FEdge
    {
        double A, B, C;
        bool bTopLeft;
    };
    auto MakeEdge = [](const FScreenVertex& P, const FScreenVertex& Q, bool bTopLeft) {
        return FEdge{-(Q.Y - P.Y), Q.X - P.X, (Q.Y - P.Y) * P.X - (Q.X - P.X) * P.Y, bTopLeft};
    };
    const FEdge Edges[3] = {MakeEdge(V1, V2, bTopLeft0), MakeEdge(V2, V0, bTopLeft1), MakeEdge(V0, V1, bTopLeft2)};
    const double InvArea = 1.0 / Area;
    // Values over w at each corner, so a pixel needs one weighted sum per value.
    const int32_t NumVaryings = State.NumVaryings;
    float Over[3][MaxVaryings];
    const FScreenVertex* Corners[3] = {&V0, &V1, &V2};
    for (int32_t C = 0; C < 3; ++C)
    {
        for (int32_t I = 0; I < NumVaryings; ++I)
        {
            Over[C][I] = Corners[C]->Varyings[I] * Corners[C]->InvW;
        }
    }
    float Varyings[MaxVaryings];
    int32_t Shaded = 0;
    for (int32_t Y = MinY; Y <= MaxY; ++Y)
    {
        const double PY = Y + 0.5;
        // Where this row's centres lie inside all three edges, with a pixel to spare each way; the
        // exact test below decides every pixel.
        double Left = MinX;
        double Right = MaxX;
        double RowBase[3];
        for (int32_t E = 0; E < 3; ++E)
        {
            RowBase[E] = Edges[E].B * PY + Edges[E].C;
            if (Edges[E].A > 0.0)
            {
                Left = std::max(Left, std::floor(-RowBase[E] / Edges[E].A - 0.5) - 1.0);
            }
            else if (Edges[E].A < 0.0)
            {
                Right = std::min(Right, std::ceil(-RowBase[E] / Edges[E].A - 0.5) + 1.0);
            }
            else if (RowBase[E] < 0.0)
            {
                Right = Left - 1.0;
            }
        }
        const int32_t FirstX = static_cast<int32_t>(std::max<double>(Left, MinX));
        const int32_t LastX = static_cast<int32_t>(std::min<double>(Right, MaxX));
        float* DepthRow = Depth.Depth.data() + static_cast<size_t>(Y) * static_cast<size_t>(Depth.Width);
        for (int32_t X = FirstX; X <= LastX; ++X)
        {
            const double PX = X + 0.5;
            const double W0 = Edges[0].A * PX + RowBase[0];
            const double W1 = Edges[1].A * PX + RowBase[1];
            const double W2 = Edges[2].A * PX + RowBase[2];
            if (W0 < 0.0 || W1 < 0.0 || W2 < 0.0 || (W0 == 0.0 && !bTopLeft0) || (W1 == 0.0 && !bTopLeft1) ||
                (W2 == 0.0 && !bTopLeft2))
            {
                continue;
            }
            const float B0 = static_cast<float>(W0 * InvArea);
            const float B1 = static_cast<float>(W1 * InvArea);
            const float B2 = static_cast<float>(W2 * InvArea);
            // 1/w is linear on screen; every value over w too.
            const float InvW = B0 * V0.InvW + B1 * V1.InvW + B2 * V2.InvW;
            const float ViewDepth = 1.0f / InvW;
            float& Stored = DepthRow[X];
            if (State.bDepthTest && !(ViewDepth < Stored))
            {
                continue;
            }
            for (int32_t I = 0; I < NumVaryings; ++I)
            {
                Varyings[I] = (B0 * Over[0][I] + B1 * Over[1][I] + B2 * Over[2][I]) * ViewDepth;
            }
            if (!Shade(X, Y, ViewDepth, Varyings))
            {
                continue;
            }
            ++Shaded;
            if (State.bDepthWrite)
            {
                Stored = ViewDepth;
            }
        }
    }
    return Shaded;
}
} // namespace RasterizerDetail

template <typename TShader>
int32_t DrawTriangle(FDepthBuffer& Depth, const FClipVertex Vertices[3], const FRasterState& State, const TShader& Shade)
{
    using namespace RasterizerDetail;
    FPolygon Polygon;
    Polygon.Count = 3;
    std::copy(Vertices, Vertices + 3, Polygon.Vertices);
    const float Near = State.NearPlane;
    ClipPolygon(Polygon, [Near](const FClipVertex& V) { return V.Position[3] - Near; }, State.NumVaryings);
    if (State.bUserClipPlane)
    {
        ClipPolygon(Polygon, [](const FClipVertex& V) { return V.ClipDistance; }, State.NumVaryings);
    }
    if (Polygon.Count < 3)
    {
        return 0;
    }
    FScreenVertex Screen[MaxPolygon];
    for (int32_t I = 0; I < Polygon.Count; ++I)
    {
        const FClipVertex& V = Polygon.Vertices[I];
        const float InvW = 1.0f / V.Position[3];
        Screen[I].X = (static_cast<double>(V.Position[0]) * InvW * 0.5 + 0.5) * State.Width;
        Screen[I].Y = (0.5 - static_cast<double>(V.Position[1]) * InvW * 0.5) * State.Height;
        Screen[I].InvW = InvW;
        Screen[I].Varyings = V.Varyings;
    }
    int32_t Shaded = 0;
    for (int32_t I = 1; I + 1 < Polygon.Count; ++I)
    {
        Shaded += DrawScreenTriangle(Depth, Screen[0], Screen[I], Screen[I + 1], State, Shade);
    }
    return Shaded;
}
} // namespace Renderer
