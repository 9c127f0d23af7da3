// The renderer against an independent one: the demo's real scene (its level, the video input's
// grid of slivers cut by its mask, the viewfinder's picture, lit, fogged and graded) drawn by this
// renderer and by Mesa's llvmpipe from the same triangles with the same shading. Away from edges
// they may differ by no more than rounding. On edges (of coverage, or of the checker painted on
// the walls and floor, where a pixel centre within rounding of a line may fall either side) they
// may differ in a few pixels, coverage in fewer still. Sizes that are and are not whole tiles,
// one worker and two.
#include "DemoSession.h"
#include "LlvmpipeReference.h"

#include "Components/SceneCaptureComponent2D.h"
#include "EngineStandIn/RenderWorkers.h"

#include <gtest/gtest.h>

using namespace QuorvelTest;

TEST(AgainstLlvmpipe, TheDemoSceneDiffersOnlyOnEdgesAndInFewPixels)
{
    FDemoSession Session;
    ASSERT_TRUE(Session.bReady) << "the video input's grid and the viewfinder's picture never came from the service";
    const Renderer::FCaptureGeometry Scene = Session.Geometry();
    QuorvelBenchmarks::FLlvmpipeReference Reference(1);
    ASSERT_EQ(Reference.Error(), "") << "llvmpipe cannot draw here";
    Reference.Load(Scene);
    Session.Capture->FOVAngle = Scene.HorizontalFOV;
    const int32_t Sizes[][2] = {{320, 180}, {641, 363}};
    for (const auto& Size : Sizes)
    {
        const int32_t Width = Size[0];
        const int32_t Height = Size[1];
        Reference.Draw(Width, Height);
        const std::vector<float> Theirs = Reference.ReadPixels();
        for (const int32_t Workers : {1, 2})
        {
            Renderer::SetWorkerCount(Workers);
            const std::vector<float> Ours = Session.CaptureAt(Width, Height);
            Renderer::SetWorkerCount(0);
            const std::string Name = std::to_string(Width) + "x" + std::to_string(Height) + "-" + std::to_string(Workers);
            WriteImage("ours-" + Name, Ours, Width, Height);
            WriteImage("llvmpipe-" + Name, Theirs, Width, Height);
            const FPictureComparison Compared = ComparePictures(Ours, Theirs, Width, Height);
            std::printf("%s: %zu of %zu pixels differ (coverage %zu, off edges %zu); largest difference %.4f, off edges %.4f\n", Name.c_str(),
                        Compared.Differ, Compared.Pixels, Compared.CoverageDiffers, Compared.DifferOffEdges, Compared.Largest,
                        Compared.LargestOffEdges);
            EXPECT_EQ(Compared.DifferOffEdges, 0u) << Name;
            EXPECT_LE(Compared.LargestOffEdges, 2.0f / 255.0f) << Name;
            EXPECT_LE(Compared.Differ, Compared.Pixels / 100) << Name << ": more than one pixel in a hundred differs";
            EXPECT_LE(Compared.CoverageDiffers, Compared.Pixels / 2000) << Name << ": coverage differs in more than one pixel in 2,000";
        }
    }
}
