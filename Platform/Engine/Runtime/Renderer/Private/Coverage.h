// Coverage within a tile: which of a triangle's pixels it covers (its edges exact in 1/256 pixel
// with the top-left rule), decided for 8 × 8 blocks at a time (none, all or some), and which of
// those it is nearer at than what the visibility buffer holds there. The planar clip is a
// per-pixel test.
#pragma once

#include "PixelKernels.h"

#include <cstdint>
#include <emmintrin.h>

// A file takes only the kernels it needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

namespace Renderer
{
namespace
{
// What coverage is decided against: a tile's part of the capture's visibility buffer (the index
// of the triangle each pixel shows, -1 for none) and 1/w of what it shows (0 for nothing, the
// larger the nearer), whose rows are Stride apart; and the coverage mask and 1/w of the row being
// looked at.
struct FVisibilityTile
{
    float* InvW = nullptr;
    int32_t* VisibilityBuffer = nullptr;
    size_t Stride = 0;
    int32_t CoverageMask[TileSize];
    float RowInvW[TileSize];
};

// A tile's pixels, or part of them: [X0, X1) × [Y0, Y1) of the target.
struct FTileRect
{
    int32_t X0, Y0, X1, Y1;
};

// The triangle's pixels within the tile; false if there are none.
bool Overlap(const FScreenTriangle& T, const FTileRect& Tile, FTileRect& Out)
{
    Out.X0 = std::max(T.MinX, Tile.X0);
    Out.X1 = std::min(T.MaxX + 1, Tile.X1);
    Out.Y0 = std::max(T.MinY, Tile.Y0);
    Out.Y1 = std::min(T.MaxY + 1, Tile.Y1);
    return Out.X0 < Out.X1 && Out.Y0 < Out.Y1;
}

// For each edge, its value at (X0, Y0) and its least and greatest over the rectangle: a linear
// function is extreme at the corners its slopes point to.
struct FEdgeRange
{
    int64_t At[3];
    bool bNone = false;
    bool bAll = true;
};

FEdgeRange EdgesOver(const FScreenTriangle& T, const FTileRect& R)
{
    FEdgeRange Range;
    for (int32_t E = 0; E < 3; ++E)
    {
        const int64_t At = T.FixA[E] * R.X0 + T.FixB[E] * R.Y0 + T.FixC[E];
        const int64_t DX = T.FixA[E] * (R.X1 - 1 - R.X0);
        const int64_t DY = T.FixB[E] * (R.Y1 - 1 - R.Y0);
        const int64_t Most = At + std::max<int64_t>(DX, 0) + std::max<int64_t>(DY, 0);
        const int64_t Least = At + std::min<int64_t>(DX, 0) + std::min<int64_t>(DY, 0);
        Range.At[E] = At;
        Range.bNone |= Most < 0;
        Range.bAll &= Least >= 0;
    }
    return Range;
}

// 1/depth at the centre of (X, Y), in single precision; to the right it steps by PlaneX[0].
inline float InvWAt(const FScreenTriangle& T, int32_t X, int32_t Y)
{
    return static_cast<float>(T.PlaneX[0] * (X + 0.5) + (T.PlaneY[0] * (Y + 0.5) + T.PlaneC[0]));
}


// The clip plane's distance over w on screen for the triangle, as X·x + Y·y + C; all zero
// (nothing cut) when there is no plane.
struct FClipRow
{
    double X = 0.0;
    double Y = 0.0;
    double C = 0.0;

    FClipRow(const FScreenTriangle& T, const FPixelClip& Clip)
    {
        if (!Clip.bEnabled)
        {
            return;
        }
        const double N[3] = {Clip.Normal.X, Clip.Normal.Y, Clip.Normal.Z};
        X = N[0] * T.PlaneX[1] + N[1] * T.PlaneX[2] + N[2] * T.PlaneX[3] - Clip.Distance * T.PlaneX[0];
        Y = N[0] * T.PlaneY[1] + N[1] * T.PlaneY[2] + N[2] * T.PlaneY[3] - Clip.Distance * T.PlaneY[0];
        C = N[0] * T.PlaneC[1] + N[1] * T.PlaneC[2] + N[2] * T.PlaneC[3] - Clip.Distance * T.PlaneC[0];
    }
    float At(int32_t PX, int32_t PY) const { return static_cast<float>(X * (PX + 0.5) + (Y * (PY + 0.5) + C)); }
};

// Marks the pixels of a row that the triangle covers, that the clip plane keeps and that it is
// nearer at than what is there: CoverageMask[I] all ones for those, RowInvW their 1/depth. E holds
// the edges at the row's first pixel. Without branches, for vector instructions. Returns how many
// it takes.
QUORVEL_PIXEL_LOOPS int32_t CoverageMaskRow(const FScreenTriangle& T, const int64_t E[3], bool bAll, float Start, const FClipRow& Clip, float ClipStart,
                                 int32_t Count, const float* Behind, int32_t* CoverageMask, float* RowInvW)
{
    int32_t Covered = 0;
    const float ClipStep = static_cast<float>(Clip.X);
    const float Step = static_cast<float>(T.PlaneX[0]);
    // The edges' integers are below 2^50 here, so doubles hold them and their steps exactly, and
    // step in vector registers where 64-bit integer products would not.
    const double A0 = static_cast<double>(T.FixA[0]);
    const double A1 = static_cast<double>(T.FixA[1]);
    const double A2 = static_cast<double>(T.FixA[2]);
    const double E0 = static_cast<double>(E[0]);
    const double E1 = static_cast<double>(E[1]);
    const double E2 = static_cast<double>(E[2]);
    for (int32_t I = 0; I < Count; ++I)
    {
        const double X = static_cast<double>(I);
        const bool bInside = bAll | ((std::min(std::min(E0 + A0 * X, E1 + A1 * X), E2 + A2 * X)) >= 0.0);
        const float InvW = Start + static_cast<float>(I) * Step;
        RowInvW[I] = InvW;
        CoverageMask[I] = MaskOf(bInside) & MaskOf(InvW > Behind[I]) & MaskOf(ClipStart + static_cast<float>(I) * ClipStep >= 0.0f);
        Covered -= CoverageMask[I];
    }
    return Covered;
}

// The opaque pass for one triangle over the tile: block by block, each pixel it covers and is
// nearest at shows it.
QUORVEL_PIXEL_LOOPS void RasterizeVisibility(const FScreenTriangle& T, int32_t Id, const FTileRect& Tile, const FTileRect& Part, const FPixelClip& PixelClip,
                                     FVisibilityTile& S)
{
    const FClipRow Clip(T, PixelClip);
    const int32_t FirstBY = Tile.Y0 + (Part.Y0 - Tile.Y0) / BlockSize * BlockSize;
    const int32_t FirstBX = Tile.X0 + (Part.X0 - Tile.X0) / BlockSize * BlockSize;
    for (int32_t BY = FirstBY; BY < Part.Y1; BY += BlockSize)
    {
        for (int32_t BX = FirstBX; BX < Part.X1; BX += BlockSize)
        {
            const FTileRect Block{std::max(BX, Part.X0), std::max(BY, Part.Y0), std::min(BX + BlockSize, Part.X1), std::min(BY + BlockSize, Part.Y1)};
            const FEdgeRange Edges = EdgesOver(T, Block);
            if (Edges.bNone)
            {
                continue;
            }
            // The whole block in one loop: each pixel taken where the triangle covers it, the
            // plane keeps it and it is nearer. The edges' integers are below 2^50, so doubles
            // hold them and their steps exactly.
            const int32_t Count = Block.X1 - Block.X0;
            const double A[3] = {static_cast<double>(T.FixA[0]), static_cast<double>(T.FixA[1]), static_cast<double>(T.FixA[2])};
            const float Step = static_cast<float>(T.PlaneX[0]);
            const float ClipStep = static_cast<float>(Clip.X);
            for (int32_t Y = Block.Y0; Y < Block.Y1; ++Y)
            {
                const size_t Offset = static_cast<size_t>(Y - Tile.Y0) * S.Stride + static_cast<size_t>(Block.X0 - Tile.X0);
                float* __restrict InvW = S.InvW + Offset;
                int32_t* __restrict VisibilityBuffer = S.VisibilityBuffer + Offset;
                const int64_t Row = static_cast<int64_t>(Y - Block.Y0);
                const double E0 = static_cast<double>(Edges.At[0] + T.FixB[0] * Row);
                const double E1 = static_cast<double>(Edges.At[1] + T.FixB[1] * Row);
                const double E2 = static_cast<double>(Edges.At[2] + T.FixB[2] * Row);
                const float Start = InvWAt(T, Block.X0, Y);
                if (Edges.bAll && !PixelClip.bEnabled)
                {
                    // Inside throughout and nothing clipped: only the depth decides.
                    for (int32_t I = 0; I < Count; ++I)
                    {
                        const float Near = Start + static_cast<float>(I) * Step;
                        const bool bTake = Near > InvW[I];
                        InvW[I] = bTake ? Near : InvW[I];
                        VisibilityBuffer[I] = bTake ? Id : VisibilityBuffer[I];
                    }
                    continue;
                }
                const float ClipStart = Clip.At(Block.X0, Y);
                for (int32_t I = 0; I < Count; ++I)
                {
                    const double X = static_cast<double>(I);
                    const bool bInside = Edges.bAll | ((std::min(std::min(E0 + A[0] * X, E1 + A[1] * X), E2 + A[2] * X)) >= 0.0);
                    const float Near = Start + static_cast<float>(I) * Step;
                    const bool bTake = bInside & (Near > InvW[I]) & (ClipStart + static_cast<float>(I) * ClipStep >= 0.0f);
                    InvW[I] = bTake ? Near : InvW[I];
                    VisibilityBuffer[I] = bTake ? Id : VisibilityBuffer[I];
                }
            }
        }
    }
}

// A row's coverage mask (Count entries, at most 64, each all ones or zero) as a bit per pixel.
inline uint64_t CoverageBits(const int32_t* Mask, int32_t Count)
{
    uint64_t Bits = 0;
    int32_t I = 0;
    for (; I + 4 <= Count; I += 4)
    {
        const __m128 Four = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Mask + I)));
        Bits |= static_cast<uint64_t>(_mm_movemask_ps(Four)) << I;
    }
    for (; I < Count; ++I)
    {
        Bits |= static_cast<uint64_t>(Mask[I] != 0) << I;
    }
    return Bits;
}

// Calls Run(Y, X, Count, Offset, Visible, InvW) for each run of neighbouring pixels of the
// triangle's rows in the tile that it covers and is nearer at than what is there; Offset is the
// run's first pixel in the tile's colour arrays, Visible in its InvW and VisibilityBuffer, and InvW
// the run's 1/depth.
template <typename TRun>
void ForEachVisibleSpan(const FScreenTriangle& T, const FTileRect& Tile, const FTileRect& Part, const FPixelClip& PixelClip, FVisibilityTile& S,
                      const TRun& Run)
{
    const FClipRow Clip(T, PixelClip);
    FEdgeRange Edges = EdgesOver(T, Part);
    if (Edges.bNone)
    {
        return;
    }
    const int32_t Count = Part.X1 - Part.X0;
    for (int32_t Y = Part.Y0; Y < Part.Y1; ++Y)
    {
        const size_t Offset = static_cast<size_t>((Y - Tile.Y0) * TileSize + (Part.X0 - Tile.X0));
        const size_t Visible = static_cast<size_t>(Y - Tile.Y0) * S.Stride + static_cast<size_t>(Part.X0 - Tile.X0);
        const int32_t Covered = CoverageMaskRow(T, Edges.At, Edges.bAll, InvWAt(T, Part.X0, Y), Clip, Clip.At(Part.X0, Y), Count,
                                      S.InvW + Visible, S.CoverageMask, S.RowInvW);
        if (Covered == Count)
        {
            // The whole row: one run, without looking for its ends.
            Run(Y, Part.X0, Count, Offset, Visible, S.RowInvW);
        }
        // Otherwise each run found from the mask's bits: where the next one starts, and where
        // it stops.
        uint64_t Bits = Covered > 0 && Covered < Count ? CoverageBits(S.CoverageMask, Count) : 0;
        while (Bits != 0)
        {
            const int32_t I = __builtin_ctzll(Bits);
            const uint64_t From = ~(Bits >> I);
            const int32_t Length = From == 0 ? 64 - I : __builtin_ctzll(From);
            Run(Y, Part.X0 + I, Length, Offset + static_cast<size_t>(I), Visible + static_cast<size_t>(I), S.RowInvW + I);
            Bits = I + Length >= 64 ? 0 : Bits & ~((uint64_t{1} << (I + Length)) - 1);
        }
        for (int32_t E = 0; E < 3; ++E)
        {
            Edges.At[E] += T.FixB[E];
        }
    }
}

} // namespace
} // namespace Renderer

#pragma GCC diagnostic pop
