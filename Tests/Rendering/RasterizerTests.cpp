// The rasteriser on small targets: coverage, depth, interpolation and clipping, pixel by pixel.
#include "EngineStandIn/Rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Renderer;

namespace
{
constexpr int32_t Size = 16;

// A vertex at screen position (SX, SY) in pixels at view depth W, with the given values.
FClipVertex At(float SX, float SY, float W, std::initializer_list<float> Values = {}, float ClipDistance = 0.0f)
{
    FClipVertex V{};
    V.Position[0] = (SX / Size * 2.0f - 1.0f) * W;
    V.Position[1] = (1.0f - SY / Size * 2.0f) * W;
    V.Position[2] = 0.0f;
    V.Position[3] = W;
    V.ClipDistance = ClipDistance;
    int32_t I = 0;
    for (const float Value : Values)
    {
        V.Varyings[I++] = Value;
    }
    return V;
}

FRasterState State(int32_t NumVaryings = 0)
{
    FRasterState S;
    S.Width = Size;
    S.Height = Size;
    S.NearPlane = 0.5f;
    S.NumVaryings = NumVaryings;
    return S;
}

struct FCounter
{
    std::vector<int> Hits = std::vector<int>(Size * Size, 0);
    FPixelShader Shader()
    {
        return [this](int32_t X, int32_t Y, float, const float*) {
            ++Hits[static_cast<size_t>(Y * Size + X)];
            return true;
        };
    }
};
} // namespace

TEST(Rasterizer, TwoTrianglesSharingAnEdgeCoverEachPixelOfTheirSquareOnce)
{
    FDepthBuffer Depth;
    Depth.Reset(Size, Size);
    FCounter Counter;
    FRasterState S = State();
    S.bDepthTest = false;
    // The square [2, 10) x [3, 11), split along its diagonal, both halves clockwise on screen.
    const FClipVertex A[3] = {At(2, 3, 1), At(10, 3, 1), At(10, 11, 1)};
    const FClipVertex B[3] = {At(2, 3, 1), At(10, 11, 1), At(2, 11, 1)};
    EXPECT_EQ(DrawTriangle(Depth, A, S, Counter.Shader()) + DrawTriangle(Depth, B, S, Counter.Shader()), 64);
    for (int32_t Y = 0; Y < Size; ++Y)
    {
        for (int32_t X = 0; X < Size; ++X)
        {
            const bool bInside = X >= 2 && X < 10 && Y >= 3 && Y < 11;
            EXPECT_EQ(Counter.Hits[static_cast<size_t>(Y * Size + X)], bInside ? 1 : 0) << X << "," << Y;
        }
    }
}

TEST(Rasterizer, BackFacesAreCulledUnlessAskedForAndDepthDecidesWhatIsSeen)
{
    FDepthBuffer Depth;
    Depth.Reset(Size, Size);
    FCounter Counter;
    const FClipVertex Back[3] = {At(2, 3, 1), At(10, 11, 1), At(10, 3, 1)};
    EXPECT_EQ(DrawTriangle(Depth, Back, State(), Counter.Shader()), 0);
    FRasterState TwoSided = State();
    TwoSided.bCullBackFaces = false;
    EXPECT_GT(DrawTriangle(Depth, Back, TwoSided, Counter.Shader()), 0);

    // A far square, then a near one over half of it, then the far one again: only what is nearer wins.
    Depth.Reset(Size, Size);
    std::vector<float> Seen(Size * Size, 0.0f);
    auto Paint = [&](float Value) {
        return FPixelShader([&, Value](int32_t X, int32_t Y, float, const float*) {
            Seen[static_cast<size_t>(Y * Size + X)] = Value;
            return true;
        });
    };
    auto Square = [&](float X0, float X1, float W, float Value) {
        const FClipVertex T0[3] = {At(X0, 0, W), At(X1, 0, W), At(X1, 16, W)};
        const FClipVertex T1[3] = {At(X0, 0, W), At(X1, 16, W), At(X0, 16, W)};
        DrawTriangle(Depth, T0, State(), Paint(Value));
        DrawTriangle(Depth, T1, State(), Paint(Value));
    };
    Square(0, 16, 5, 1.0f);
    Square(0, 8, 2, 2.0f);
    Square(0, 16, 5, 3.0f);
    EXPECT_EQ(Seen[4 * Size + 3], 2.0f) << "the near square stays in front";
    EXPECT_EQ(Seen[4 * Size + 12], 1.0f) << "an equal depth does not overwrite";
    EXPECT_FLOAT_EQ(Depth.Depth[4 * Size + 3], 2.0f);
}

TEST(Rasterizer, ValuesAreInterpolatedWithPerspective)
{
    // A strip from depth 1 at the left edge to depth 3 at the right edge, carrying u from 0 to 1.
    FDepthBuffer Depth;
    Depth.Reset(Size, Size);
    std::vector<float> U(Size, -1.0f);
    const FPixelShader Record = [&](int32_t X, int32_t Y, float ViewDepth, const float* Values) {
        if (Y == 8)
        {
            U[static_cast<size_t>(X)] = Values[0];
            EXPECT_NEAR(1.0f / ViewDepth, (1.0f - (X + 0.5f) / Size) * 1.0f + (X + 0.5f) / Size / 3.0f, 1e-5f);
        }
        return true;
    };
    const FClipVertex T0[3] = {At(0, 0, 1, {0}), At(16, 0, 3, {1}), At(16, 16, 3, {1})};
    const FClipVertex T1[3] = {At(0, 0, 1, {0}), At(16, 16, 3, {1}), At(0, 16, 1, {0})};
    DrawTriangle(Depth, T0, State(1), Record);
    DrawTriangle(Depth, T1, State(1), Record);
    // At screen fraction s the perspective-correct u is (s/3) / ((1 - s) + s/3).
    for (int32_t X = 0; X < Size; ++X)
    {
        const float S = (X + 0.5f) / Size;
        EXPECT_NEAR(U[static_cast<size_t>(X)], (S / 3.0f) / ((1.0f - S) + S / 3.0f), 1e-5f) << X;
    }
    EXPECT_LT(U[8], 0.5f) << "not the screen-linear midpoint";
}

TEST(Rasterizer, TheNearPlaneAndTheUserPlaneCutTrianglesWhereTheyCross)
{
    // A wide triangle whose left corner lies behind the near plane: what is drawn is only where
    // the interpolated depth is at least the near distance.
    FDepthBuffer Depth;
    Depth.Reset(Size, Size);
    FRasterState S = State(1);
    S.NearPlane = 1.0f;
    float MinDepth = 1e9f;
    int32_t Count = DrawTriangle(Depth, std::vector<FClipVertex>{At(0, 0, 0.25f), At(16, 0, 4), At(16, 16, 4)}.data(), S,
                                 [&](int32_t, int32_t, float ViewDepth, const float*) {
                                     MinDepth = std::min(MinDepth, ViewDepth);
                                     return true;
                                 });
    EXPECT_GT(Count, 0);
    EXPECT_GE(MinDepth, 1.0f);

    // The user plane keeps where the per-vertex distance is >= 0: here the left half of a square.
    Depth.Reset(Size, Size);
    S.NearPlane = 0.5f;
    S.bUserClipPlane = true;
    FCounter Counter;
    const FClipVertex T0[3] = {At(0, 0, 1, {}, 8), At(16, 0, 1, {}, -8), At(16, 16, 1, {}, -8)};
    const FClipVertex T1[3] = {At(0, 0, 1, {}, 8), At(16, 16, 1, {}, -8), At(0, 16, 1, {}, 8)};
    DrawTriangle(Depth, T0, S, Counter.Shader());
    DrawTriangle(Depth, T1, S, Counter.Shader());
    for (int32_t X = 0; X < Size; ++X)
    {
        EXPECT_EQ(Counter.Hits[static_cast<size_t>(5 * Size + X)], X < 8 ? 1 : 0) << X;
    }
}

TEST(Rasterizer, TrianglesReachingFarBeyondTheTargetCoverItOnceAndNothingElseIsDrawn)
{
    // Screen positions far outside the target (up to 10^7 pixels, as a vertex just beyond the
    // near plane far to the side gives) are cut at a band around it: the integers of the edges
    // stay in range, and two triangles that share an edge still cover each pixel once.
    struct FCase
    {
        const char* Name;
        float Reach;
        float Depth;
        int32_t Expected;
    };
    const FCase Cases[] = {
        {"a square of 48 × 48 pixels about the target", 16.0f, 1.0f, Size * Size},
        {"a square of 10^5 pixels", 1e5f, 1.0f, Size * Size},
        {"a square of 10^7 pixels", 1e7f, 1.0f, Size * Size},
        {"a square of 10^7 pixels seen from very near", 1e7f, 0.5001f, Size * Size},
        {"a square beside the target", -1.0f, 1.0f, 0},
    };
    for (const FCase& Case : Cases)
    {
        FDepthBuffer Depth;
        Depth.Reset(Size, Size);
        FCounter Counter;
        FRasterState S = State();
        S.bDepthTest = false;
        // Corners from -Reach to Size + Reach; a negative reach puts the square left of the target.
        const float Low = Case.Reach < 0.0f ? -40.0f : -Case.Reach;
        const float High = Case.Reach < 0.0f ? -20.0f : Size + Case.Reach;
        const FClipVertex A[3] = {At(Low, Low, Case.Depth), At(High, Low, Case.Depth), At(High, High, Case.Depth)};
        const FClipVertex B[3] = {At(Low, Low, Case.Depth), At(High, High, Case.Depth), At(Low, High, Case.Depth)};
        EXPECT_EQ(DrawTriangle(Depth, A, S, Counter.Shader()) + DrawTriangle(Depth, B, S, Counter.Shader()), Case.Expected) << Case.Name;
        int32_t Twice = 0;
        for (const int Hits : Counter.Hits)
        {
            Twice += Hits > 1;
        }
        EXPECT_EQ(Twice, 0) << Case.Name;
    }

    // Corners that are not numbers draw nothing.
    FDepthBuffer Depth;
    Depth.Reset(Size, Size);
    FCounter Counter;
    FRasterState S = State();
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const FClipVertex Broken[3] = {At(0, 0, 1), At(NaN, 0, 1), At(16, 16, 1)};
    EXPECT_EQ(DrawTriangle(Depth, Broken, S, Counter.Shader()), 0);
}
