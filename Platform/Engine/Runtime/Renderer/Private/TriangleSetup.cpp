#include "EngineStandIn/Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Renderer
{
namespace
{
// Up to 3 + 6 vertices after six clip planes, each adding at most one.
constexpr int32_t MaxPolygon = 12;

// How far beyond the target, in pixels, a triangle may reach before it is clipped: screen
// positions then stay below 2^15 pixels, so the edge functions' products fit in 64 bits.
constexpr float GuardBand = 8192.0f;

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
    // Most polygons lie wholly on one side: kept or dropped without a copy.
    int32_t Inside = 0;
    for (int32_t I = 0; I < Polygon.Count; ++I)
    {
        Inside += Distance(Polygon.Vertices[I]) >= 0.0f;
    }
    if (Inside == Polygon.Count || Inside == 0)
    {
        Polygon.Count = Inside == 0 ? 0 : Polygon.Count;
        return;
    }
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
    // X and Y in 1/256 pixels: the snapped position, from which everything else is derived.
    int64_t FixX;
    int64_t FixY;
    float InvW;
    const float* Varyings;
};

// Twice the signed area of (A, B, C) in 1/256 pixels squared; positive when the triangle is
// clockwise on screen (y down), which is how a front face is seen.
int64_t FixedArea(const FScreenVertex& A, const FScreenVertex& B, const FScreenVertex& C)
{
    return (B.FixX - A.FixX) * (C.FixY - A.FixY) - (B.FixY - A.FixY) * (C.FixX - A.FixX);
}

// Top-left rule: a pixel centre exactly on an edge belongs to the triangle only for a top edge
// or a left edge.
bool IsTopLeft(const FScreenVertex& A, const FScreenVertex& B)
{
    const int64_t DX = B.FixX - A.FixX;
    const int64_t DY = B.FixY - A.FixY;
    return (DY == 0 && DX > 0) || DY < 0;
}

// The pixel that holds a snapped position's floor and ceiling.
int32_t FloorPixel(int64_t Fixed)
{
    return static_cast<int32_t>(Fixed >> SubpixelBits);
}

int32_t CeilPixel(int64_t Fixed)
{
    return static_cast<int32_t>((Fixed + (int64_t{1} << SubpixelBits) - 1) >> SubpixelBits);
}

// Front-facing after the swap that two-sided drawing makes; false for a culled or empty triangle.
bool SetupScreenTriangle(FScreenVertex V0, FScreenVertex V1, FScreenVertex V2, const FRasterState& State, FScreenTriangle& Out)
{
    const int64_t Fixed = FixedArea(V0, V1, V2);
    if (Fixed == 0)
    {
        return false;
    }
    if (Fixed < 0)
    {
        if (State.bCullBackFaces)
        {
            return false;
        }
        std::swap(V1, V2);
    }
    Out.MinX = std::max(0, FloorPixel(std::min({V0.FixX, V1.FixX, V2.FixX})));
    Out.MaxX = std::min(State.Width - 1, CeilPixel(std::max({V0.FixX, V1.FixX, V2.FixX})));
    Out.MinY = std::max(0, FloorPixel(std::min({V0.FixY, V1.FixY, V2.FixY})));
    Out.MaxY = std::min(State.Height - 1, CeilPixel(std::max({V0.FixY, V1.FixY, V2.FixY})));
    if (Out.MinX > Out.MaxX || Out.MinY > Out.MaxY)
    {
        return false;
    }
    const FScreenVertex* Corners[3] = {&V0, &V1, &V2};
    constexpr int64_t One = int64_t{1} << SubpixelBits;
    constexpr double Unit = 1.0 / static_cast<double>(One);
    // The barycentric of corner C is its opposite edge's function over the area; in pixels:
    // A·x + B·y + C with x and y in pixels, all from the snapped corners.
    double EdgeA[3];
    double EdgeB[3];
    double EdgeC[3];
    for (int32_t E = 0; E < 3; ++E)
    {
        // Edge E is the one opposite corner E.
        const FScreenVertex& P = *Corners[(E + 1) % 3];
        const FScreenVertex& Q = *Corners[(E + 2) % 3];
        // (Q - P) × (pixel - P), pixel centres at (x + 1/2, y + 1/2); one less on an edge that is
        // not top-left, so that ">= 0" leaves its centres out.
        const int64_t A = -(Q.FixY - P.FixY);
        const int64_t B = Q.FixX - P.FixX;
        Out.FixA[E] = A * One;
        Out.FixB[E] = B * One;
        Out.FixC[E] = A * (One / 2 - P.FixX) + B * (One / 2 - P.FixY) - (IsTopLeft(P, Q) ? 0 : 1);
        // The same function in pixels: (A·x + B·y − A·Px − B·Py) / 256 with x, y in pixels and
        // P in 1/256 pixels; exact in doubles for the band's range.
        EdgeA[E] = static_cast<double>(A) * Unit;
        EdgeB[E] = static_cast<double>(B) * Unit;
        EdgeC[E] = -static_cast<double>(A * P.FixX + B * P.FixY) * Unit * Unit;
    }
    // Twice the area in pixels squared.
    const double InvArea = 1.0 / (static_cast<double>(std::abs(Fixed)) * Unit * Unit);
    // The values over w as planes: each the corners' values weighted by their barycentrics.
    for (int32_t Value = 0; Value <= State.NumVaryings; ++Value)
    {
        double X = 0.0;
        double Y = 0.0;
        double Constant = 0.0;
        for (int32_t C = 0; C < 3; ++C)
        {
            const double InvW = Corners[C]->InvW;
            const double AtCorner = (Value == 0 ? InvW : static_cast<double>(Corners[C]->Varyings[Value - 1] * Corners[C]->InvW)) * InvArea;
            X += EdgeA[C] * AtCorner;
            Y += EdgeB[C] * AtCorner;
            Constant += EdgeC[C] * AtCorner;
        }
        Out.PlaneX[Value] = X;
        Out.PlaneY[Value] = Y;
        Out.PlaneC[Value] = Constant;
    }
    return true;
}
} // namespace

namespace
{
// Whether a corner lies beyond the band around the target (x and y as fractions of w: screen
// x = (x / w / 2 + 1/2) · width).
struct FBand
{
    float HalfW, HalfH, ReachX, ReachY;
    explicit FBand(const FRasterState& State)
        : HalfW(0.5f * static_cast<float>(State.Width)), HalfH(0.5f * static_cast<float>(State.Height)), ReachX(HalfW + GuardBand),
          ReachY(HalfH + GuardBand)
    {
    }
    bool Beyond(const FClipVertex& V) const
    {
        return std::abs(V.Position[0] * HalfW) > V.Position[3] * ReachX || std::abs(V.Position[1] * HalfH) > V.Position[3] * ReachY;
    }
};

// The corner on screen; false if it cannot be placed.
bool Place(const FClipVertex& V, const FRasterState& State, FScreenVertex& Out)
{
    constexpr double Scale = static_cast<double>(int64_t{1} << SubpixelBits);
    constexpr double Limit = 2.0 * GuardBand + 16384.0;
    const float InvW = 1.0f / V.Position[3];
    if (!std::isfinite(V.Position[0] * InvW) || !std::isfinite(V.Position[1] * InvW))
    {
        return false;
    }
    // Within the band but for rounding at its planes; clamped so that no value can overflow.
    const double X = std::clamp((static_cast<double>(V.Position[0]) * InvW * 0.5 + 0.5) * State.Width, -Limit, Limit);
    const double Y = std::clamp((0.5 - static_cast<double>(V.Position[1]) * InvW * 0.5) * State.Height, -Limit, Limit);
    Out.FixX = std::llround(X * Scale);
    Out.FixY = std::llround(Y * Scale);
    Out.InvW = InvW;
    Out.Varyings = V.Varyings;
    return true;
}

// Whether a triangle with this corner needs no clipping at it.
bool Unclipped(const FClipVertex& V, const FRasterState& State, const FBand& Band)
{
    return V.Position[3] >= State.NearPlane && (!State.bUserClipPlane || V.ClipDistance >= 0.0f) && !Band.Beyond(V);
}

int32_t ProjectAndSetUp(const FClipVertex* const* Corners, int32_t Count, const FRasterState& State, FScreenTriangle Out[MaxSetupTriangles])
{
    FScreenVertex Screen[MaxPolygon];
    for (int32_t I = 0; I < Count; ++I)
    {
        if (!Place(*Corners[I], State, Screen[I]))
        {
            return 0;
        }
    }
    int32_t Made = 0;
    for (int32_t I = 1; I + 1 < Count; ++I)
    {
        if (SetupScreenTriangle(Screen[0], Screen[I], Screen[I + 1], State, Out[Made]))
        {
            ++Made;
        }
    }
    return Made;
}
} // namespace

void ProjectVertex(const FClipVertex& V, const FRasterState& State, FProjectedVertex& Out)
{
    FScreenVertex Screen;
    Out.bPlaced = Unclipped(V, State, FBand(State)) && Place(V, State, Screen);
    Out.FixX = Out.bPlaced ? Screen.FixX : 0;
    Out.FixY = Out.bPlaced ? Screen.FixY : 0;
    Out.InvW = Out.bPlaced ? Screen.InvW : 0.0f;
    Out.bBehindNear = V.Position[3] < State.NearPlane;
}

int32_t SetupPlacedTriangle(const FProjectedVertex& PA, const FClipVertex& A, const FProjectedVertex& PB, const FClipVertex& B,
                            const FProjectedVertex& PC, const FClipVertex& C, const FRasterState& State, FScreenTriangle Out[MaxSetupTriangles])
{
    const FScreenVertex SA{PA.FixX, PA.FixY, PA.InvW, A.Varyings};
    const FScreenVertex SB{PB.FixX, PB.FixY, PB.InvW, B.Varyings};
    const FScreenVertex SC{PC.FixX, PC.FixY, PC.InvW, C.Varyings};
    return SetupScreenTriangle(SA, SB, SC, State, Out[0]) ? 1 : 0;
}

int32_t SetupTriangle(const FClipVertex& A, const FClipVertex& B, const FClipVertex& C, const FRasterState& State,
                      FScreenTriangle Out[MaxSetupTriangles])
{
    const float Near = State.NearPlane;
    const FBand Band(State);
    // Most triangles need no clipping: their corners go to the screen as they are.
    if (Unclipped(A, State, Band) && Unclipped(B, State, Band) && Unclipped(C, State, Band))
    {
        const FClipVertex* Corners[3] = {&A, &B, &C};
        return ProjectAndSetUp(Corners, 3, State, Out);
    }
    FPolygon Polygon;
    Polygon.Count = 3;
    Polygon.Vertices[0] = A;
    Polygon.Vertices[1] = B;
    Polygon.Vertices[2] = C;
    ClipPolygon(Polygon, [Near](const FClipVertex& V) { return V.Position[3] - Near; }, State.NumVaryings);
    if (State.bUserClipPlane)
    {
        ClipPolygon(Polygon, [](const FClipVertex& V) { return V.ClipDistance; }, State.NumVaryings);
    }
    // The band around the target, only where a corner lies beyond it.
    bool bBeyond = false;
    for (int32_t I = 0; I < Polygon.Count; ++I)
    {
        bBeyond = bBeyond || Band.Beyond(Polygon.Vertices[I]);
    }
    if (Polygon.Count >= 3 && bBeyond)
    {
        const float HalfW = Band.HalfW;
        const float HalfH = Band.HalfH;
        const float ReachX = Band.ReachX;
        const float ReachY = Band.ReachY;
        ClipPolygon(Polygon, [&](const FClipVertex& V) { return V.Position[3] * ReachX + V.Position[0] * HalfW; }, State.NumVaryings);
        ClipPolygon(Polygon, [&](const FClipVertex& V) { return V.Position[3] * ReachX - V.Position[0] * HalfW; }, State.NumVaryings);
        ClipPolygon(Polygon, [&](const FClipVertex& V) { return V.Position[3] * ReachY + V.Position[1] * HalfH; }, State.NumVaryings);
        ClipPolygon(Polygon, [&](const FClipVertex& V) { return V.Position[3] * ReachY - V.Position[1] * HalfH; }, State.NumVaryings);
    }
    const FClipVertex* Corners[MaxPolygon];
    for (int32_t I = 0; I < Polygon.Count; ++I)
    {
        Corners[I] = &Polygon.Vertices[I];
    }
    return ProjectAndSetUp(Corners, Polygon.Count, State, Out);
}

bool TriangleCorners(const FScreenTriangle& T, double X[3], double Y[3])
{
    // Corner C is where the two edges beside it are 0. The edges' integers are exact and their
    // products fit in 128 bits; only the quotient rounds.
    for (int32_t C = 0; C < 3; ++C)
    {
        const int32_t I = (C + 1) % 3;
        const int32_t J = (C + 2) % 3;
        const __int128 Det = static_cast<__int128>(T.FixA[I]) * T.FixB[J] - static_cast<__int128>(T.FixA[J]) * T.FixB[I];
        if (Det == 0)
        {
            return false;
        }
        const __int128 NX = static_cast<__int128>(T.FixB[I]) * T.FixC[J] - static_cast<__int128>(T.FixB[J]) * T.FixC[I];
        const __int128 NY = static_cast<__int128>(T.FixA[J]) * T.FixC[I] - static_cast<__int128>(T.FixA[I]) * T.FixC[J];
        // The edges are functions of the pixel index: its centre is half a pixel further on.
        X[C] = static_cast<double>(static_cast<long double>(NX) / static_cast<long double>(Det)) + 0.5;
        Y[C] = static_cast<double>(static_cast<long double>(NY) / static_cast<long double>(Det)) + 0.5;
    }
    return true;
}

bool NarrowToValues(FScreenTriangle& T, const double CornerX[3], const double CornerY[3], int32_t First, const float Low[2], const float High[2])
{
    constexpr int32_t MaxCorners = 16;
    double X[MaxCorners] = {CornerX[0], CornerX[1], CornerX[2]};
    double Y[MaxCorners] = {CornerY[0], CornerY[1], CornerY[2]};
    // The triangle cut down to where each value over w lies beyond its bound times 1/w, which is
    // where the value does (1/w > 0 throughout). False if the cut cannot be trusted (a value that
    // is not a number, or more corners than rounding could make): the bounds are then left.
    int32_t Count = 3;
    auto Cut = [&](int32_t Value, double Sign, float Bound) {
        if (!std::isfinite(Bound) || Count == 0)
        {
            return true;
        }
        if (2 * Count > MaxCorners)
        {
            return false;
        }
        double Side[MaxCorners];
        for (int32_t I = 0; I < Count; ++I)
        {
            const double Over = T.PlaneX[Value] * X[I] + T.PlaneY[Value] * Y[I] + T.PlaneC[Value];
            const double InvW = T.PlaneX[0] * X[I] + T.PlaneY[0] * Y[I] + T.PlaneC[0];
            Side[I] = Sign * (Over - static_cast<double>(Bound) * InvW);
            if (std::isnan(Side[I]))
            {
                return false;
            }
        }
        double KeptX[MaxCorners];
        double KeptY[MaxCorners];
        int32_t Kept = 0;
        for (int32_t I = 0; I < Count; ++I)
        {
            const int32_t J = (I + 1) % Count;
            if (Side[I] >= 0.0)
            {
                KeptX[Kept] = X[I];
                KeptY[Kept++] = Y[I];
            }
            if ((Side[I] >= 0.0) != (Side[J] >= 0.0))
            {
                const double F = Side[I] / (Side[I] - Side[J]);
                KeptX[Kept] = X[I] + (X[J] - X[I]) * F;
                KeptY[Kept++] = Y[I] + (Y[J] - Y[I]) * F;
            }
        }
        std::copy(KeptX, KeptX + Kept, X);
        std::copy(KeptY, KeptY + Kept, Y);
        Count = Kept;
        return true;
    };
    if (!Cut(1 + First, 1.0, Low[0]) || !Cut(1 + First, -1.0, High[0]) || !Cut(2 + First, 1.0, Low[1]) || !Cut(2 + First, -1.0, High[1]))
    {
        return true;
    }
    if (Count == 0)
    {
        return false;
    }
    double MinX = X[0];
    double MaxX = X[0];
    double MinY = Y[0];
    double MaxY = Y[0];
    for (int32_t I = 1; I < Count; ++I)
    {
        MinX = std::min(MinX, X[I]);
        MaxX = std::max(MaxX, X[I]);
        MinY = std::min(MinY, Y[I]);
        MaxY = std::max(MaxY, Y[I]);
    }
    // Pixel x is in where its centre x + 1/2 is; a pixel to spare on every side.
    auto Pixel = [](double At) { return static_cast<int32_t>(std::max(std::min(At, 1e9), -1e9)); };
    T.MinX = std::max(T.MinX, Pixel(std::floor(MinX - 0.5)) - 1);
    T.MaxX = std::min(T.MaxX, Pixel(std::ceil(MaxX - 0.5)) + 1);
    T.MinY = std::max(T.MinY, Pixel(std::floor(MinY - 0.5)) - 1);
    T.MaxY = std::min(T.MaxY, Pixel(std::ceil(MaxY - 0.5)) + 1);
    return T.MinX <= T.MaxX && T.MinY <= T.MaxY;
}
} // namespace Renderer
