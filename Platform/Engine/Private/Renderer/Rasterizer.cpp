#include "EngineStandIn/Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Renderer
{
void FDepthBuffer::Reset(int32_t InWidth, int32_t InHeight)
{
    Width = InWidth;
    Height = InHeight;
    Depth.assign(static_cast<size_t>(InWidth) * static_cast<size_t>(InHeight), std::numeric_limits<float>::infinity());
}

namespace
{
// Up to 3 + 2 vertices after two clip planes, each adding at most one.
constexpr int32_t MaxPolygon = 8;

struct FPolygon
{
    FClipVertex Vertices[MaxPolygon];
    int32_t Count = 0;
};

FClipVertex Lerp(const FClipVertex& A, const FClipVertex& B, float T, int32_t NumVaryings)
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
double Edge(const FScreenVertex& A, const FScreenVertex& B, double PX, double PY)
{
    return (B.X - A.X) * (PY - A.Y) - (B.Y - A.Y) * (PX - A.X);
}

// Top-left rule: a pixel centre exactly on an edge belongs to the triangle only for a top edge
// or a left edge.
bool IsTopLeft(const FScreenVertex& A, const FScreenVertex& B)
{
    const double DX = B.X - A.X;
    const double DY = B.Y - A.Y;
    return (DY == 0.0 && DX > 0.0) || DY < 0.0;
}

// Front-facing after the swap that two-sided drawing makes; false for a culled or empty triangle.
bool SetupScreenTriangle(FScreenVertex V0, FScreenVertex V1, FScreenVertex V2, const FRasterState& State, FScreenTriangle& Out)
{
    double Area = Edge(V0, V1, V2.X, V2.Y);
    if (Area == 0.0)
    {
        return false;
    }
    if (Area < 0.0)
    {
        if (State.bCullBackFaces)
        {
            return false;
        }
        std::swap(V1, V2);
        Area = -Area;
    }
    Out.MinX = std::max(0, static_cast<int32_t>(std::floor(std::min({V0.X, V1.X, V2.X}))));
    Out.MaxX = std::min(State.Width - 1, static_cast<int32_t>(std::ceil(std::max({V0.X, V1.X, V2.X}))));
    Out.MinY = std::max(0, static_cast<int32_t>(std::floor(std::min({V0.Y, V1.Y, V2.Y}))));
    Out.MaxY = std::min(State.Height - 1, static_cast<int32_t>(std::ceil(std::max({V0.Y, V1.Y, V2.Y}))));
    if (Out.MinX > Out.MaxX || Out.MinY > Out.MaxY)
    {
        return false;
    }
    const FScreenVertex* Corners[3] = {&V0, &V1, &V2};
    for (int32_t E = 0; E < 3; ++E)
    {
        // Edge E is the one opposite corner E.
        const FScreenVertex& P = *Corners[(E + 1) % 3];
        const FScreenVertex& Q = *Corners[(E + 2) % 3];
        Out.EdgeA[E] = -(Q.Y - P.Y);
        Out.EdgeB[E] = Q.X - P.X;
        Out.EdgeC[E] = (Q.Y - P.Y) * P.X - (Q.X - P.X) * P.Y;
        Out.bTopLeft[E] = IsTopLeft(P, Q);
    }
    Out.InvArea = 1.0 / Area;
    // Values over w at each corner, so a pixel needs one weighted sum per value.
    for (int32_t C = 0; C < 3; ++C)
    {
        Out.InvW[C] = Corners[C]->InvW;
        for (int32_t I = 0; I < State.NumVaryings; ++I)
        {
            Out.Over[C][I] = Corners[C]->Varyings[I] * Corners[C]->InvW;
        }
    }
    // The weighted sums as planes: the barycentric of corner C is (A·x + B·y + C) / area.
    for (int32_t Value = 0; Value <= State.NumVaryings; ++Value)
    {
        double X = 0.0;
        double Y = 0.0;
        double Constant = 0.0;
        for (int32_t C = 0; C < 3; ++C)
        {
            const double AtCorner = (Value == 0 ? Out.InvW[C] : Out.Over[C][Value - 1]) * Out.InvArea;
            X += Out.EdgeA[C] * AtCorner;
            Y += Out.EdgeB[C] * AtCorner;
            Constant += Out.EdgeC[C] * AtCorner;
        }
        Out.PlaneX[Value] = X;
        Out.PlaneY[Value] = Y;
        Out.PlaneC[Value] = Constant;
    }
    return true;
}
} // namespace

int32_t SetupTriangles(const FClipVertex Vertices[3], const FRasterState& State, FScreenTriangle Out[MaxSetupTriangles])
{
    FPolygon Polygon;
    Polygon.Count = 3;
    std::copy(Vertices, Vertices + 3, Polygon.Vertices);
    const float Near = State.NearPlane;
    ClipPolygon(Polygon, [Near](const FClipVertex& V) { return V.Position[3] - Near; }, State.NumVaryings);
    if (State.bUserClipPlane)
    {
        ClipPolygon(Polygon, [](const FClipVertex& V) { return V.ClipDistance; }, State.NumVaryings);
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
    int32_t Count = 0;
    for (int32_t I = 1; I + 1 < Polygon.Count; ++I)
    {
        if (SetupScreenTriangle(Screen[0], Screen[I], Screen[I + 1], State, Out[Count]))
        {
            ++Count;
        }
    }
    return Count;
}
} // namespace Renderer
