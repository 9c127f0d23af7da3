// Triangle setup on its own: what becomes of corners that cannot be placed, of back faces, and of
// slivers, whose values must be interpolated inside the triangle that covers their pixels. What
// the setup's triangles cover on screen is held to a reference in CoverageTests.cpp, through the
// path a capture takes.
#include "EngineStandIn/Rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>

using namespace Renderer;

namespace
{
constexpr int32_t Size = 64;

// A vertex at screen position (SX, SY) in pixels at view depth W.
FClipVertex At(double SX, double SY, float W)
{
    FClipVertex V{};
    V.Position[0] = static_cast<float>((SX / Size * 2.0 - 1.0) * W);
    V.Position[1] = static_cast<float>((1.0 - SY / Size * 2.0) * W);
    V.Position[3] = W;
    return V;
}

FRasterState State(bool bCullBackFaces = true)
{
    FRasterState S;
    S.Width = Size;
    S.Height = Size;
    S.NearPlane = 0.5f;
    S.bCullBackFaces = bCullBackFaces;
    return S;
}
} // namespace

TEST(TriangleSetup, CornersThatAreNotNumbersAndBackFacesMakeNoTriangle)
{
    FScreenTriangle Out[MaxSetupTriangles];
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(SetupTriangle(At(0, 0, 1), At(NaN, 0, 1), At(16, 16, 1), State(false), Out), 0);
    // Clockwise on screen is a front face.
    EXPECT_EQ(SetupTriangle(At(2, 3, 1), At(10, 3, 1), At(10, 11, 1), State(), Out), 1);
    EXPECT_EQ(SetupTriangle(At(2, 3, 1), At(10, 11, 1), At(10, 3, 1), State(), Out), 0);
    EXPECT_EQ(SetupTriangle(At(2, 3, 1), At(10, 11, 1), At(10, 3, 1), State(false), Out), 1);
}

// A sliver's pixels are those its snapped corners cover; its 1/w there must come from the same
// snapped corners, or it is extrapolated far outside what its corners hold. Random slivers of the
// kind a video input's grid makes (corners all but in a line, at very different depths).
TEST(TriangleSetup, EveryCoveredPixelOfASliverGetsA1OverWBetweenItsCorners)
{
    std::mt19937 Random(7);
    std::uniform_real_distribution<double> Position(4.0, 60.0);
    std::uniform_real_distribution<double> Offset(-0.01, 0.01);
    std::uniform_real_distribution<float> Depth(1.0f, 200.0f);
    int32_t Slivers = 0;
    int32_t Pixels = 0;
    int32_t Outside = 0;
    for (int32_t Case = 0; Case < 20000; ++Case)
    {
        // Two corners, and the third on their line but for a hundredth of a pixel.
        const double X0 = Position(Random);
        const double Y0 = Position(Random);
        const double X1 = Position(Random);
        const double Y1 = Position(Random);
        const double T = std::uniform_real_distribution<double>(0.2, 0.8)(Random);
        const double X2 = X0 + (X1 - X0) * T + Offset(Random);
        const double Y2 = Y0 + (Y1 - Y0) * T + Offset(Random);
        const FClipVertex Corners[3] = {At(X0, Y0, Depth(Random)), At(X1, Y1, Depth(Random)), At(X2, Y2, Depth(Random))};
        FScreenTriangle Out[MaxSetupTriangles];
        const int32_t Made = SetupTriangle(Corners[0], Corners[1], Corners[2], State(false), Out);
        float Least = std::numeric_limits<float>::max();
        float Most = 0.0f;
        for (const FClipVertex& Corner : Corners)
        {
            Least = std::min(Least, 1.0f / Corner.Position[3]);
            Most = std::max(Most, 1.0f / Corner.Position[3]);
        }
        for (int32_t I = 0; I < Made; ++I)
        {
            ++Slivers;
            const FScreenTriangle& Triangle = Out[I];
            for (int32_t Y = Triangle.MinY; Y <= Triangle.MaxY; ++Y)
            {
                for (int32_t X = Triangle.MinX; X <= Triangle.MaxX; ++X)
                {
                    if (!Triangle.Covers(X, Y))
                    {
                        continue;
                    }
                    ++Pixels;
                    const double InvW = Triangle.At(0, X, Y);
                    Outside += InvW < Least * (1.0 - 1e-5) || InvW > Most * (1.0 + 1e-5);
                }
            }
        }
    }
    EXPECT_GT(Slivers, 1000);
    EXPECT_GT(Pixels, 100);
    EXPECT_EQ(Outside, 0) << "of " << Pixels << " covered pixels of " << Slivers << " slivers";
}

// Corners placed once for all the triangles that share them give the triangles SetupTriangle
// gives from the clip-space corners, bit for bit; a corner behind the near plane or far beyond
// the target is not placed, so its triangles go through clipping.
TEST(TriangleSetup, CornersPlacedOnceGiveTheTrianglesOfCornersPlacedPerTriangle)
{
    std::mt19937 Random(11);
    std::uniform_real_distribution<double> Position(-20.0, 84.0);
    std::uniform_real_distribution<float> Depth(0.6f, 50.0f);
    int32_t Compared = 0;
    for (int32_t Case = 0; Case < 5000; ++Case)
    {
        FClipVertex Corners[3];
        FProjectedVertex Placed[3];
        for (int32_t C = 0; C < 3; ++C)
        {
            Corners[C] = At(Position(Random), Position(Random), Depth(Random));
            for (int32_t I = 0; I < MaxVaryings; ++I)
            {
                Corners[C].Varyings[I] = static_cast<float>(Position(Random));
            }
            ProjectVertex(Corners[C], State(false), Placed[C]);
            ASSERT_TRUE(Placed[C].bPlaced);
        }
        FRasterState S = State(false);
        S.NumVaryings = MaxVaryings;
        FScreenTriangle Once[MaxSetupTriangles];
        FScreenTriangle Each[MaxSetupTriangles];
        const int32_t MadeOnce = SetupPlacedTriangle(Placed[0], Corners[0], Placed[1], Corners[1], Placed[2], Corners[2], S, Once);
        const int32_t MadeEach = SetupTriangle(Corners[0], Corners[1], Corners[2], S, Each);
        ASSERT_EQ(MadeOnce, MadeEach);
        if (MadeOnce == 1)
        {
            ++Compared;
            EXPECT_EQ(std::memcmp(&Once[0], &Each[0], sizeof(FScreenTriangle)), 0) << "case " << Case;
        }
    }
    EXPECT_GT(Compared, 4000);
    FProjectedVertex Behind;
    ProjectVertex(At(8, 8, 0.25f), State(), Behind);
    EXPECT_FALSE(Behind.bPlaced);
    FProjectedVertex Far;
    ProjectVertex(At(1e6, 8, 1.0f), State(), Far);
    EXPECT_FALSE(Far.bPlaced);
}
