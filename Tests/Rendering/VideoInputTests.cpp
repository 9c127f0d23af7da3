// Video inputs in the world: the grid per depth image, its pose and lens extents, its visibility
// with its textures, and the spawner.
#include "AnnouncedTexture.h"
#include "TargetPixels.h"
#include "TestSupport.h"

#include "Components/SceneCaptureComponent2D.h"
#include "Data/SdkData.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineStandIn/CaptureGeometry.h"
#include "EngineStandIn/RenderWorkers.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Math/Float16.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Rendering/Projections/ExpVideoInputSpawner.h"
#include "RenderingThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace QuorvelTest;
using quorvel::data::VideoInput;

namespace
{
VideoInput Record(const std::string& Id, double FieldOfView = 60.0)
{
    VideoInput Out;
    Out.__set_identifier(Id);
    Out.__set_fieldOfView(FieldOfView);
    Out.currentPosition.x = 1.0;
    Out.currentPosition.y = 2.0;
    Out.currentPosition.z = 3.0;
    Out.currentRotation.w = 1.0;
    return Out;
}

class VideoInputs : public ::testing::Test
{
protected:
    FTestEngine Engine;
    UExpVideoInputSpawner* Spawner = nullptr;
    std::vector<std::unique_ptr<FAnnouncedTexture>> Announced;

    VideoInputs()
    {
        Engine.World()->BeginPlay();
        AActor* Owner = Engine.World()->SpawnActor<AActor>();
        Spawner = NewObject<UExpVideoInputSpawner>(Owner);
        Owner->SetRootComponent(Spawner);
        Spawner->RegisterComponent();
    }
    ~VideoInputs() override { SdkData::VideoInputs.clear(); }

    AExpVideoInput* Spawn(const VideoInput& Input)
    {
        SdkData::VideoInputs = {Input};
        Spawner->SynchronizeSpawnedVideoInputs();
        return Spawner->GetSpawnedVideoInputs()[0];
    }
    void ShareColor(const std::string& Id, UINT Width, UINT Height)
    {
        std::vector<float> Texels(static_cast<size_t>(Width) * Height * 4, 1.0f);
        Announced.push_back(std::make_unique<FAnnouncedTexture>(Id + "_latest_color", Width, Height, DXGI_FORMAT_R32G32B32A32_FLOAT, Texels.data(), 16));
    }
    void ShareDepth(const std::string& Id, UINT Width, UINT Height)
    {
        ShareDepth(Id, Width, Height, std::vector<float>(static_cast<size_t>(Width) * Height, 2.0f));
    }
    void ShareDepth(const std::string& Id, UINT Width, UINT Height, std::vector<float> Texels)
    {
        Announced.push_back(std::make_unique<FAnnouncedTexture>(Id + "_latest_depth", Width, Height, DXGI_FORMAT_R32_FLOAT, Texels.data(), 4));
    }
};

struct FGridCase
{
    const char* Name;
    UINT DepthWidth;
    UINT DepthHeight;
    std::vector<FVector> Positions;
    std::vector<FVector2D> UVs;
    std::vector<uint32> Indices;
};

const FGridCase GridCases[] = {
    {"1 x 1 depth: one quad", 1, 1, {{0, -1, -1}, {0, 1, -1}, {0, -1, 1}, {0, 1, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {0, 3, 2, 0, 1, 3}},
    {"2 x 2 depth: one quad", 2, 2, {{0, -1, -1}, {0, 1, -1}, {0, -1, 1}, {0, 1, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {0, 3, 2, 0, 1, 3}},
    {"3 x 3 depth: four quads, diagonals alternating by row", 3, 3,
     {{0, -1, -1}, {0, 0, -1}, {0, 1, -1}, {0, -1, 0}, {0, 0, 0}, {0, 1, 0}, {0, -1, 1}, {0, 0, 1}, {0, 1, 1}},
     {{0, 0}, {0.5f, 0}, {1, 0}, {0, 0.5f}, {0.5f, 0.5f}, {1, 0.5f}, {0, 1}, {0.5f, 1}, {1, 1}},
     {0, 4, 3, 0, 1, 4, 1, 5, 4, 1, 2, 5, 4, 6, 3, 4, 7, 6, 5, 7, 4, 5, 8, 7}},
};

class VideoInputGrid : public VideoInputs, public ::testing::WithParamInterface<FGridCase>
{
};
} // namespace

TEST_P(VideoInputGrid, HasOneVertexPerDepthTexel)
{
    const FGridCase& Case = GetParam();
    AExpVideoInput* Input = Spawn(Record("cam"));
    ShareColor("cam", 4, 4);
    ShareDepth("cam", Case.DepthWidth, Case.DepthHeight);
    Input->Tick(0.0f);
    const auto Section = Input->GetProjectionMesh()->GetSectionRenderData();
    ASSERT_TRUE(Section);
    ASSERT_EQ(Section->Vertices.Num(), static_cast<int32>(Case.Positions.size()));
    for (size_t I = 0; I < Case.Positions.size(); ++I)
    {
        EXPECT_EQ(Section->Vertices[static_cast<int32>(I)].Position, Case.Positions[I]) << I;
        EXPECT_EQ(Section->Vertices[static_cast<int32>(I)].UV, Case.UVs[I]) << I;
    }
    std::vector<uint32> Indices(Section->Indices.begin(), Section->Indices.end());
    EXPECT_EQ(Indices, Case.Indices);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoInputGrid, ::testing::ValuesIn(GridCases),
                         [](const ::testing::TestParamInfo<FGridCase>& Info) { return CaseName(Info.param.Name); });

TEST_F(VideoInputs, StandsAtItsPoseWithItsLensAndShowsOnlyWithBothImages)
{
    AExpVideoInput* Input = Spawn(Record("cam", 90.0));
    Input->Tick(0.0f);
    const FVector Location = Input->GetRootComponent()->RelativeLocation;
    EXPECT_EQ(Location, FVector(300, 100, 200));
    EXPECT_FALSE(Input->GetProjectionMesh()->bVisible) << "no images yet";
    ShareDepth("cam", 8, 6);
    Input->Tick(0.0f);
    EXPECT_FALSE(Input->GetProjectionMesh()->bVisible) << "only one image";
    EXPECT_EQ(Input->GetGridWidth(), 0) << "no mesh made";
    ShareColor("cam", 1920, 1080);
    Input->Tick(0.0f);
    EXPECT_TRUE(Input->GetProjectionMesh()->bVisible);
    EXPECT_EQ(Input->GetGridWidth(), 7);
    EXPECT_EQ(Input->GetGridHeight(), 5);
    const FLinearColor Extents = Input->GetProjectionMaterial()->GetVectorParameterValue(FName(TEXT("ProjectionExtents")));
    EXPECT_NEAR(Extents.R, 16.0f / 9.0f, 1e-5f);
    EXPECT_NEAR(Extents.G, 1.0f, 1e-6f);
    EXPECT_EQ(Extents.B, 0.0f);
    EXPECT_EQ(Extents.A, 0.0f);
    EXPECT_EQ(Input->ColorTexture()->GetSizeX(), 1920);
    // A depth image of another size: one rebuild, on the first tick that sees it.
    const auto Before = Input->GetProjectionMesh()->GetSectionRenderData();
    ShareDepth("cam", 4, 3);
    Input->Tick(0.0f);
    const auto After = Input->GetProjectionMesh()->GetSectionRenderData();
    EXPECT_NE(After, Before);
    Input->Tick(0.0f);
    EXPECT_EQ(Input->GetProjectionMesh()->GetSectionRenderData(), After) << "no rebuild while the size stays";
    EXPECT_EQ(Input->GetGridWidth(), 3);
    EXPECT_EQ(Input->GetGridHeight(), 2);
}

TEST_F(VideoInputs, ADepthImageFinerThanTheGridLimitGetsACoarserGridSaidOnce)
{
    FLogCapture Log;
    AExpVideoInput* Input = Spawn(Record("cam"));
    ShareColor("cam", 4, 4);
    ShareDepth("cam", 2000, 100);
    Input->Tick(0.0f);
    Input->Tick(0.0f);
    EXPECT_EQ(Input->GetGridWidth(), AExpVideoInput::MaxGridQuads);
    EXPECT_EQ(Input->GetGridHeight(), 99) << "the other way is within the limit";
    const auto Section = Input->GetProjectionMesh()->GetSectionRenderData();
    ASSERT_TRUE(Section);
    EXPECT_EQ(Section->Vertices.Num(), (AExpVideoInput::MaxGridQuads + 1) * 100);
    EXPECT_EQ(Section->Vertices.Last().UV, FVector2D(1.0f, 1.0f)) << "the grid still spans the whole image";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning,
                        "Video input cam: its depth image (2000 x 100) is finer than the grid's limit of 256 x 256 quads; the grid is coarser"),
              1);
}

// Each vertex of the grid goes out along its ray to its texel's depth; a texel without depth takes
// the first of its neighbours that has one, row by row from the top left (so that the surface
// reaches the edge of what was seen), and one with none around it stays at the lens. The rows are
// longer than the batches the vertex stage takes vertices in, with holes at the image's edges and
// corners and a band with no depth at all.
TEST_F(VideoInputs, EachVertexStandsAtItsTexelsDepthOrItsFirstNeighboursOrAtTheLens)
{
    AExpVideoInput* Input = Spawn(Record("cam", 90.0));
    ShareColor("cam", 4, 4);
    constexpr int32 Width = 70;
    constexpr int32 Height = 5;
    std::vector<float> Depth(static_cast<size_t>(Width * Height));
    for (int32 Y = 0; Y < Height; ++Y)
    {
        for (int32 X = 0; X < Width; ++X)
        {
            // Holes scattered about (nearly half the texels), a corner, and nothing seen in
            // columns 40 to 49.
            const bool bHole = (X * 7 + Y * 11 + X * Y) % 9 < 4 || (X >= 40 && X < 50) || (X == Width - 1 && Y == Height - 1);
            Depth[static_cast<size_t>(Y * Width + X)] = bHole ? 0.0f : 1.0f + 0.01f * static_cast<float>(X) + 0.1f * static_cast<float>(Y);
        }
    }
    ShareDepth("cam", Width, Height, Depth);
    Input->Tick(0.0f);
    ASSERT_EQ(Input->GetGridWidth(), Width - 1);
    auto DepthAt = [&](int32 X, int32 Y) {
        X = std::min(std::max(X, 0), Width - 1);
        Y = std::min(std::max(Y, 0), Height - 1);
        return Depth[static_cast<size_t>(Y * Width + X)];
    };

    AActor* Camera = Engine.World()->SpawnActor<AActor>();
    auto* Capture = NewObject<USceneCaptureComponent2D>(Camera);
    Camera->SetRootComponent(Capture);
    Capture->RegisterComponent();
    Capture->bCaptureEveryFrame = false;
    const Renderer::FCaptureGeometry Geometry = Renderer::GatherCaptureGeometry(*Capture);
    const Renderer::FCapturePrimitive* Grid = nullptr;
    for (const Renderer::FCapturePrimitive& Primitive : Geometry.Primitives)
    {
        Grid = Primitive.Material.Path.find("/ProjectVideo.") != std::string::npos ? &Primitive : Grid;
    }
    ASSERT_NE(Grid, nullptr);
    ASSERT_EQ(Grid->Positions.size(), static_cast<size_t>(Width * Height));
    const FLinearColor Extents = Input->GetProjectionMaterial()->GetVectorParameterValue(FName(TEXT("ProjectionExtents")));
    int32 AtTheLens = 0;
    int32 FromANeighbour = 0;
    for (size_t I = 0; I < Grid->Positions.size(); ++I)
    {
        const int32 X = static_cast<int32>(I) % Width;
        const int32 Y = static_cast<int32>(I) / Width;
        float Metres = DepthAt(X, Y);
        for (int32 Near = 0; Near < 9 && !(Metres > 0.0f); ++Near)
        {
            Metres = DepthAt(X + Near % 3 - 1, Y + Near / 3 - 1);
            FromANeighbour += Metres > 0.0f;
        }
        const float Centimetres = Metres > 0.0f ? Metres * 100.0f : 0.0f;
        AtTheLens += Centimetres == 0.0f;
        const FVector2D UV = Grid->UVs[I];
        const FVector Local(Centimetres, (2.0f * UV.X - 1.0f) * Extents.R * Centimetres, (1.0f - 2.0f * UV.Y) * Extents.G * Centimetres);
        const FVector Expected = Grid->LocalToWorld.TransformPosition(Local);
        const FVector Got = Grid->Positions[I];
        EXPECT_NEAR(Got.X, Expected.X, 1e-3f) << "vertex " << X << "," << Y;
        EXPECT_NEAR(Got.Y, Expected.Y, 1e-3f) << "vertex " << X << "," << Y;
        EXPECT_NEAR(Got.Z, Expected.Z, 1e-3f) << "vertex " << X << "," << Y;
    }
    // What the image holds reaches every case.
    EXPECT_GT(AtTheLens, 20);
    EXPECT_GT(FromANeighbour, 80);
}

namespace
{
// A person as the service sends one: a disc of colour (premultiplied by its coverage, which falls
// off over a few texels at its edge) centred CentreX texels across, with Specks, specks of full
// coverage one texel in every so many outside it; and depth only where the disc covers at least
// half.
struct FPersonPicture
{
    static constexpr UINT Width = 64;
    static constexpr UINT Height = 48;
    static constexpr UINT DepthWidth = 16;
    static constexpr UINT DepthHeight = 12;
    std::vector<FFloat16> Color;
    std::vector<float> Depth;

    explicit FPersonPicture(float CentreX, int32 Specks)
    {
        auto Coverage = [CentreX](float X, float Y) {
            const float Distance = std::sqrt((X - CentreX) * (X - CentreX) + (Y - 24.0f) * (Y - 24.0f));
            return std::min(std::max(0.5f + (15.0f - Distance) / 3.0f, 0.0f), 1.0f);
        };
        for (UINT Y = 0; Y < Height; ++Y)
        {
            for (UINT X = 0; X < Width; ++X)
            {
                float Alpha = Coverage(static_cast<float>(X) + 0.5f, static_cast<float>(Y) + 0.5f);
                Alpha = Specks > 0 && (X * 13 + Y * 7) % static_cast<UINT>(Specks) == 0 ? 1.0f : Alpha;
                for (const float Channel : {Alpha * X / 64.0f, Alpha * Y / 48.0f, Alpha * 0.5f, Alpha})
                {
                    Color.push_back(FFloat16(Channel));
                }
            }
        }
        for (UINT Y = 0; Y < DepthHeight; ++Y)
        {
            for (UINT X = 0; X < DepthWidth; ++X)
            {
                const float U = static_cast<float>(X) / (DepthWidth - 1) * Width;
                const float V = static_cast<float>(Y) / (DepthHeight - 1) * Height;
                Depth.push_back(Coverage(U, V) >= 0.5f ? 2.0f + 0.05f * std::sin(static_cast<float>(X + Y)) : 0.0f);
            }
        }
    }
};
} // namespace

// The grid's triangles that run from the edge of what was seen to the lens (here behind the
// camera, so they cross the whole view) are masked out but near the edge: leaving out what the
// mask drops before drawing gives the same pixels, bit for bit, with far fewer pixels run
// through the material; and when the picture changes, what is left out follows it.
TEST_F(VideoInputs, WhatItsMaskDropsIsLeftOutBeforeDrawingWithTheSamePixels)
{
    AExpVideoInput* Input = Spawn(Record("cam"));
    FPersonPicture Picture(30.0f, 0);
    Announced.push_back(std::make_unique<FAnnouncedTexture>("cam_latest_color", FPersonPicture::Width, FPersonPicture::Height,
                                                            DXGI_FORMAT_R16G16B16A16_FLOAT, Picture.Color.data(), 8));
    ShareDepth("cam", FPersonPicture::DepthWidth, FPersonPicture::DepthHeight, Picture.Depth);
    Input->Tick(0.0f);

    constexpr int32 Width = 160;
    constexpr int32 Height = 120;
    UTextureRenderTarget2D* Layer = MakeHalfTarget(Width, Height);
    USceneCaptureComponent2D* Capture = SpawnSceneCapture(Engine.World(), Layer);
    // In front of the lens and beside it, looking the way it looks.
    const FTransform Lens = Input->GetActorTransform();
    Capture->SetWorldLocationAndRotation(Lens.TransformPosition(FVector(60.0f, 25.0f, 10.0f)), Lens.GetRotation());

    int64 MaskedPixels = 0;
    auto Draw = [&](bool bNarrow, int32 Workers) {
        Renderer::SetNarrowingToMasks(bNarrow);
        Renderer::SetWorkerCount(Workers);
        // Each capture sets up its own triangles rather than taking the one before's.
        ENQUEUE_RENDER_COMMAND(Apart)([](FRHICommandListImmediate&) {});
        Renderer::TakePhaseTimes();
        Capture->CaptureScene();
        FlushRenderingCommands();
        MaskedPixels = Renderer::TakePhaseTimes().MaskedPixels;
        Renderer::SetNarrowingToMasks(true);
        Renderer::SetWorkerCount(0);
        return ReadTargetHalfs(Layer);
    };
    std::vector<uint16> Before;
    for (const int32 Specks : {0, 7})
    {
        SCOPED_TRACE("specks one texel in " + std::to_string(Specks));
        if (Specks != 0)
        {
            // The person moves; the depth image stays as it was.
            Picture = FPersonPicture(36.0f, Specks);
            Announced.front()->Update(Picture.Color.data(), FPersonPicture::Width * 8);
            Input->Tick(0.0f);
        }
        const std::vector<uint16> Whole = Draw(false, 1);
        const int64 WholeMasked = MaskedPixels;
        int32 Shown = 0;
        for (size_t I = 0; I + 3 < Whole.size(); I += 4)
        {
            Shown += Whole[I] != 0 || Whole[I + 1] != 0;
        }
        ASSERT_GT(Shown, Width * Height / 20) << "the person is in view";
        EXPECT_NE(Whole, Before) << "the new picture is shown";
        Before = Whole;
        for (const int32 Workers : {1, 2})
        {
            EXPECT_TRUE(Draw(true, Workers) == Whole) << Workers << " workers: pixels differ from the whole triangles'";
            // Specks all about leave little out.
            EXPECT_LT(MaskedPixels * (Specks == 0 ? 2 : 1), WholeMasked) << Workers << " workers";
        }
    }
    Capture->GetOwner()->Destroy();
    Layer->RemoveFromRoot();
}

