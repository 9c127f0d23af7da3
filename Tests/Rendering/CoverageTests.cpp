// Which pixels a scene capture covers, through the path every capture takes: meshes placed in
// the world so that their corners fall on known screen positions, drawn by a capture, and held
// pixel by pixel to a brute-force reference. An additive material that adds 1/4 shows how often
// each pixel was drawn (a hole reads 0, a pixel drawn twice 1/2); an opaque and a masked one
// show what the visibility pass and the mask pass cover. Every case is drawn with one worker and
// with two, which must give the same pixels.
#include "TargetPixels.h"
#include "TestSupport.h"

#include "Components/SceneCaptureComponent2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineStandIn/RenderWorkers.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "ProceduralMeshComponent.h"
#include "RenderingThread.h"
#include "UObject/ConstructorHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

using namespace QuorvelTest;

namespace
{
constexpr float Near = 10.0f;

void RegisterCoverageMaterials()
{
    static bool bDone = false;
    if (bDone)
    {
        return;
    }
    bDone = true;
    auto Emit = [](float Value) {
        return [Value](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
            for (int32 I = 0; I < In.Count; ++I)
            {
                Out.EmissiveR[I] = Value;
                Out.EmissiveG[I] = In.U[I];
                Out.EmissiveB[I] = 0.0f;
            }
        };
    };
    FMaterialDescription Solid;
    Solid.Path = TEXT("/Coverage/Solid.Solid");
    Solid.ShadingModel = MSM_Unlit;
    Solid.bTwoSided = true;
    Solid.Inputs = EMaterialInputs::UV;
    Solid.Batch = Emit(1.0f);
    RegisterMaterial(Solid);
    FMaterialDescription Quarter = Solid;
    Quarter.Path = TEXT("/Coverage/Quarter.Quarter");
    Quarter.BlendMode = BLEND_Additive;
    Quarter.Batch = Emit(0.25f);
    RegisterMaterial(Quarter);
    FMaterialDescription Cutout = Solid;
    Cutout.Path = TEXT("/Coverage/Cutout.Cutout");
    Cutout.BlendMode = BLEND_Masked;
    Cutout.Batch = Emit(1.0f);
    RegisterMaterial(Cutout);
}

// A point of the view as the capture sees it: the camera at the origin looking along +X with a
// 90° field of view, so that at depth D = Width / 2 a world unit is a pixel.
struct FView
{
    int32 Width;
    int32 Height;

    // The world position that shows at screen position (PX, PY) at view depth Depth.
    FVector At(double PX, double PY, double Depth) const
    {
        const double Half = Width / 2.0;
        return FVector(static_cast<float>(Depth), static_cast<float>((PX - Half) * Depth / Half), static_cast<float>((Height / 2.0 - PY) * Depth / Half));
    }
    // Where a world position shows, in pixels.
    void Project(const FVector& P, double& X, double& Y) const
    {
        const double Half = Width / 2.0;
        X = P.Y / static_cast<double>(P.X) * Half + Half;
        Y = Height / 2.0 - P.Z / static_cast<double>(P.X) * Half;
    }
};

struct FMesh
{
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    // U per vertex, for the interpolation cases.
    std::vector<float> U;
};

// How often the reference draws each pixel; -1 where a pixel may go either way (its centre
// within a hundredth of a pixel of an edge that clipping moved).
using FCounts = std::vector<int32>;

// Exact: the corners snapped to 1/256 pixel as a rasteriser does, each pixel centre tested
// against every triangle with integer edge functions, a centre on an edge taken only for a top
// or left edge. Both windings are drawn (the materials are two-sided).
FCounts ExactCounts(const FView& View, const FMesh& Mesh)
{
    FCounts Counts(static_cast<size_t>(View.Width * View.Height), 0);
    for (size_t T = 0; T + 2 < Mesh.Indices.size(); T += 3)
    {
        int64_t X[3];
        int64_t Y[3];
        for (int32 C = 0; C < 3; ++C)
        {
            double PX;
            double PY;
            View.Project(Mesh.Vertices[static_cast<size_t>(Mesh.Indices[T + static_cast<size_t>(C)])], PX, PY);
            X[C] = std::llround(PX * 256.0);
            Y[C] = std::llround(PY * 256.0);
        }
        const int64_t Area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
        if (Area == 0)
        {
            continue;
        }
        if (Area < 0)
        {
            std::swap(X[1], X[2]);
            std::swap(Y[1], Y[2]);
        }
        for (int32 PY = 0; PY < View.Height; ++PY)
        {
            for (int32 PX = 0; PX < View.Width; ++PX)
            {
                const int64_t CX = PX * 256 + 128;
                const int64_t CY = PY * 256 + 128;
                bool bInside = true;
                for (int32 E = 0; E < 3; ++E)
                {
                    const int32 N = (E + 1) % 3;
                    const int64_t DX = X[N] - X[E];
                    const int64_t DY = Y[N] - Y[E];
                    const int64_t Side = DX * (CY - Y[E]) - DY * (CX - X[E]);
                    // Clockwise on a screen whose rows run down: a top edge runs right, a left
                    // edge runs up.
                    const bool bTopLeft = (DY == 0 && DX > 0) || DY < 0;
                    bInside = bInside && (Side > 0 || (Side == 0 && bTopLeft));
                }
                Counts[static_cast<size_t>(PY * View.Width + PX)] += bInside;
            }
        }
    }
    return Counts;
}

// Within a tolerance, for triangles that must be clipped (at the near plane, or far beyond the
// target): each triangle cut at the near plane in the world, then each pixel centre more than a
// hundredth of a pixel inside counts, and one that close to an edge may go either way.
FCounts ClippedCounts(const FView& View, const FMesh& Mesh)
{
    FCounts Counts(static_cast<size_t>(View.Width * View.Height), 0);
    std::vector<char> Unsure(Counts.size(), 0);
    for (size_t T = 0; T + 2 < Mesh.Indices.size(); T += 3)
    {
        std::vector<std::array<double, 3>> Polygon;
        for (int32 C = 0; C < 3; ++C)
        {
            const FVector& P = Mesh.Vertices[static_cast<size_t>(Mesh.Indices[T + static_cast<size_t>(C)])];
            Polygon.push_back({P.X, P.Y, P.Z});
        }
        std::vector<std::array<double, 3>> Kept;
        for (size_t I = 0; I < Polygon.size(); ++I)
        {
            const auto& A = Polygon[I];
            const auto& B = Polygon[(I + 1) % Polygon.size()];
            if (A[0] >= Near)
            {
                Kept.push_back(A);
            }
            if ((A[0] >= Near) != (B[0] >= Near))
            {
                const double F = (Near - A[0]) / (B[0] - A[0]);
                Kept.push_back({Near, A[1] + (B[1] - A[1]) * F, A[2] + (B[2] - A[2]) * F});
            }
        }
        if (Kept.size() < 3)
        {
            continue;
        }
        std::vector<std::array<double, 2>> Screen;
        for (const auto& P : Kept)
        {
            double X;
            double Y;
            View.Project(FVector(static_cast<float>(P[0]), static_cast<float>(P[1]), static_cast<float>(P[2])), X, Y);
            Screen.push_back({X, Y});
        }
        double Area = 0.0;
        for (size_t I = 0; I < Screen.size(); ++I)
        {
            const auto& A = Screen[I];
            const auto& B = Screen[(I + 1) % Screen.size()];
            Area += A[0] * B[1] - B[0] * A[1];
        }
        if (Area == 0.0)
        {
            continue;
        }
        const double Sign = Area > 0.0 ? 1.0 : -1.0;
        for (int32 PY = 0; PY < View.Height; ++PY)
        {
            for (int32 PX = 0; PX < View.Width; ++PX)
            {
                double Least = 1e300;
                for (size_t I = 0; I < Screen.size(); ++I)
                {
                    const auto& A = Screen[I];
                    const auto& B = Screen[(I + 1) % Screen.size()];
                    const double DX = B[0] - A[0];
                    const double DY = B[1] - A[1];
                    const double Distance = Sign * (DX * (PY + 0.5 - A[1]) - DY * (PX + 0.5 - A[0])) / std::hypot(DX, DY);
                    Least = std::min(Least, Distance);
                }
                const size_t At = static_cast<size_t>(PY * View.Width + PX);
                Counts[At] += Least > 0.01;
                Unsure[At] |= std::abs(Least) <= 0.01;
            }
        }
    }
    for (size_t I = 0; I < Counts.size(); ++I)
    {
        Counts[I] = Unsure[I] ? -1 : Counts[I];
    }
    return Counts;
}

// ---- The meshes ----

void AddTriangle(FMesh& Mesh, const FVector& A, const FVector& B, const FVector& C)
{
    const int32 First = static_cast<int32>(Mesh.Vertices.size());
    Mesh.Vertices.insert(Mesh.Vertices.end(), {A, B, C});
    Mesh.Indices.insert(Mesh.Indices.end(), {First, First + 1, First + 2});
}

double Snap(double Pixels)
{
    return std::round(Pixels * 256.0) / 256.0;
}

// Two triangles sharing the diagonal of a rectangle whose sides run through pixel centres.
FMesh Rectangle(const FView& V, double X0, double Y0, double X1, double Y1, double Depth)
{
    FMesh Mesh;
    Mesh.Vertices = {V.At(X0, Y0, Depth), V.At(X1, Y0, Depth), V.At(X1, Y1, Depth), V.At(X0, Y1, Depth)};
    Mesh.Indices = {0, 1, 2, 0, 2, 3};
    return Mesh;
}

// Count thin triangles about a centre, their corners on the 1/256 grid.
FMesh Fan(const FView& V, double CX, double CY, double Radius, int32 Count)
{
    FMesh Mesh;
    const double Depth = V.Width / 2.0;
    Mesh.Vertices.push_back(V.At(CX, CY, Depth));
    for (int32 I = 0; I < Count; ++I)
    {
        const double Angle = 2.0 * PI * I / Count + 0.1;
        Mesh.Vertices.push_back(V.At(Snap(CX + Radius * std::cos(Angle)), Snap(CY + Radius * std::sin(Angle)), Depth));
    }
    for (int32 I = 0; I < Count; ++I)
    {
        Mesh.Indices.insert(Mesh.Indices.end(), {0, 1 + (I + 1) % Count, 1 + I});
    }
    return Mesh;
}

// A video input's grid: columns and rows of irregular widths, some of them none or 1/256 of a
// pixel, and every inner corner moved by a few 1/256ths, as a depth image moves them.
FMesh VideoGrid(const FView& V, double X0, double Y0, double X1, double Y1, int32 Columns = 41, int32 Rows = 23)
{
    std::vector<double> Xs;
    std::vector<double> Ys;
    for (int32 I = 0; I <= Columns; ++I)
    {
        Xs.push_back(Snap(X0 + (X1 - X0) * I / Columns));
    }
    for (int32 I = 0; I <= Rows; ++I)
    {
        Ys.push_back(Snap(Y0 + (Y1 - Y0) * I / Rows));
    }
    // Collapsed and all but collapsed columns and rows.
    Xs[7] = Xs[6];
    Xs[13] = Xs[12] + 1.0 / 256.0;
    Xs[20] = Xs[19] + 2.0 / 256.0;
    Ys[5] = Ys[4];
    Ys[11] = Ys[10] + 1.0 / 256.0;
    FMesh Mesh;
    const double Depth = V.Width / 2.0;
    uint32 Seed = 12345;
    auto Jitter = [&Seed]() {
        Seed = Seed * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<int32>((Seed >> 16) % 7) - 3) / 256.0;
    };
    for (int32 Row = 0; Row <= Rows; ++Row)
    {
        for (int32 Column = 0; Column <= Columns; ++Column)
        {
            const bool bInner = Row > 0 && Row < Rows && Column > 0 && Column < Columns;
            // A corner on a collapsed column or row stays on it, so that no triangle turns over.
            const bool bOnSliver = Column == 7 || Column == 6 || Column == 13 || Column == 12 || Column == 20 || Column == 19 || Row == 5 ||
                                   Row == 4 || Row == 11 || Row == 10;
            const double JX = bInner && !bOnSliver ? Jitter() : 0.0;
            const double JY = bInner && !bOnSliver ? Jitter() : 0.0;
            Mesh.Vertices.push_back(V.At(Xs[static_cast<size_t>(Column)] + JX, Ys[static_cast<size_t>(Row)] + JY, Depth));
        }
    }
    for (int32 Row = 0; Row < Rows; ++Row)
    {
        for (int32 Column = 0; Column < Columns; ++Column)
        {
            const int32 A = Row * (Columns + 1) + Column;
            const int32 B = A + 1;
            const int32 C = A + Columns + 1;
            const int32 D = C + 1;
            Mesh.Indices.insert(Mesh.Indices.end(), {A, B, D, A, D, C});
        }
    }
    return Mesh;
}

// The same mesh with its vertices in another order, the triangles unchanged: what a chunk of its
// triangles uses is then scattered over the whole vertex array. U numbers the vertices as they
// were, so that the pixels can be compared with the mesh's in order.
FMesh Scattered(FMesh Mesh)
{
    const size_t Count = Mesh.Vertices.size();
    Mesh.U.resize(Count);
    for (size_t I = 0; I < Count; ++I)
    {
        Mesh.U[I] = static_cast<float>(I) / static_cast<float>(Count);
    }
    std::vector<size_t> Order(Count);
    for (size_t I = 0; I < Count; ++I)
    {
        Order[I] = I;
    }
    uint32 Seed = 777;
    for (size_t I = Count - 1; I > 0; --I)
    {
        Seed = Seed * 1664525u + 1013904223u;
        std::swap(Order[I], Order[(Seed >> 8) % (I + 1)]);
    }
    // Order[New] is the vertex that goes to New.
    FMesh Out;
    std::vector<int32> Moved(Count);
    for (size_t New = 0; New < Count; ++New)
    {
        Out.Vertices.push_back(Mesh.Vertices[Order[New]]);
        Out.U.push_back(Mesh.U[Order[New]]);
        Moved[Order[New]] = static_cast<int32>(New);
    }
    for (const int32 Index : Mesh.Indices)
    {
        Out.Indices.push_back(Moved[static_cast<size_t>(Index)]);
    }
    return Out;
}

struct FCase
{
    const char* Name;
    int32 Width;
    int32 Height;
    std::function<FMesh(const FView&)> Make;
    // Corners that clipping moves are held to the tolerant reference.
    bool bClipped;
};

const FCase Cases[] = {
    {"ARectangleWhoseSidesRunThroughPixelCentres", 100, 70, [](const FView& V) { return Rectangle(V, 10.5, 20.5, 74.5, 66.5, 50.0); }, false},
    {"ARectangleAcrossTileBordersOnPixelCorners", 150, 130,
     [](const FView& V) { return Rectangle(V, 32.0, 40.0, 128.0, 129.0, 75.0); }, false},
    {"AFanAboutAPixelCentre", 100, 70, [](const FView& V) { return Fan(V, 40.5, 30.5, 28.0, 37); }, false},
    {"AFanAboutTheCornerOfFourTiles", 150, 130, [](const FView& V) { return Fan(V, 64.0, 64.0, 50.0, 29); }, false},
    {"AVideoGridWithSliversAndCollapsedCells", 150, 130, [](const FView& V) { return VideoGrid(V, 3.25, 2.75, 141.5, 120.125); }, false},
    // More triangles than one chunk of the binning holds (4,608): the chunks' bins are joined.
    {"AFinerVideoGridThanOneBinningChunk", 150, 130, [](const FView& V) { return VideoGrid(V, 3.25, 2.75, 141.5, 120.125, 96, 24); }, false},
    // Chunks of its triangles use vertices from all over the mesh.
    {"AFineVideoGridWhoseVerticesAreScattered", 150, 130,
     [](const FView& V) { return Scattered(VideoGrid(V, 3.25, 2.75, 141.5, 120.125, 128, 40)); }, false},
    {"ARectangleOverTheScreenBorders", 100, 70, [](const FView& V) { return Rectangle(V, -10.0, 0.0, 100.0, 80.5, 50.0); }, false},
    // A sliver thinner than the snapping, whose snapped corners cover the centres on its top
    // edge: its unsnapped corners wind the other way.
    {"ASliverThatOnlyTheSnappedCornersGiveArea", 100, 70,
     [](const FView& V) {
         FMesh Mesh;
         const double Unit = 1.0 / 256.0;
         AddTriangle(Mesh, V.At(10.5, 20.5, 50.0), V.At(30.5, 20.5 + 0.49 * Unit, 50.0), V.At(50.5, 20.5 + 0.51 * Unit, 50.0));
         return Mesh;
     },
     false},
    {"ATriangleReachingFarBeyondTheGuardBand", 100, 70,
     [](const FView& V) {
         FMesh Mesh;
         AddTriangle(Mesh, V.At(-30000.0, -20.3, 50.0), V.At(40000.0, 35.1, 50.0), V.At(-25000.0, 90000.0, 50.0));
         return Mesh;
     },
     true},
    {"TrianglesCrossingTheNearPlaneAndBehindTheCamera", 100, 70,
     [](const FView& V) {
         FMesh Mesh;
         AddTriangle(Mesh, V.At(20.3, 10.7, 50.0), V.At(80.1, 30.2, 60.0), FVector(2.0f, -30.0f, 5.0f));
         AddTriangle(Mesh, V.At(60.7, 50.2, 40.0), FVector(-20.0f, 10.0f, -40.0f), V.At(10.2, 60.9, 30.0));
         return Mesh;
     },
     true},
};

void PrintTo(const FCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class Coverage : public ::testing::TestWithParam<FCase>
{
protected:
    FTestEngine Engine;

    static FEngineOptions Options()
    {
        FEngineOptions Options;
        Options.bLoadPlugin = false;
        return Options;
    }

    Coverage() : Engine(Options()) { RegisterCoverageMaterials(); }

    AActor* AddMesh(const FMesh& Mesh, const TCHAR* MaterialPath)
    {
        AActor* Actor = Engine.World()->SpawnActor<AActor>();
        auto* Component = NewObject<UProceduralMeshComponent>(Actor);
        Actor->SetRootComponent(Component);
        TArray<FVector> Vertices;
        TArray<int32> Indices;
        TArray<FVector> Normals;
        TArray<FVector2D> UVs;
        for (size_t I = 0; I < Mesh.Vertices.size(); ++I)
        {
            Vertices.Add(Mesh.Vertices[I]);
            Normals.Add(FVector(-1, 0, 0));
            UVs.Add(FVector2D(I < Mesh.U.size() ? Mesh.U[I] : 0.0f, 0.0f));
        }
        for (const int32 Index : Mesh.Indices)
        {
            Indices.Add(Index);
        }
        Component->CreateMeshSection(0, Vertices, Indices, Normals, UVs, {}, {}, false);
        Component->SetMaterial(0, UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, MaterialPath), Actor));
        Component->RegisterComponent();
        return Actor;
    }

    // The red and green channels of a capture of what is in the world, one worker or more.
    std::vector<std::array<float, 2>> Capture(int32 Width, int32 Height, int32 Workers)
    {
        UTextureRenderTarget2D* Layer = NewObject<UTextureRenderTarget2D>();
        Layer->AddToRoot();
        Layer->InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height), PF_FloatRGBA, true);
        Layer->UpdateResourceImmediate(true);
        AActor* Camera = Engine.World()->SpawnActor<AActor>();
        auto* Capture = NewObject<USceneCaptureComponent2D>(Camera);
        Camera->SetRootComponent(Capture);
        Capture->RegisterComponent();
        Capture->bCaptureEveryFrame = false;
        Capture->TextureTarget = Layer;
        Capture->FOVAngle = 90.0f;
        Capture->CaptureSource = SCS_SceneColorHDR;
        Capture->SetWorldLocationAndRotation(FVector(0.0f), FQuat::Identity);
        Renderer::SetWorkerCount(Workers);
        Capture->CaptureScene();
        FlushRenderingCommands();
        Renderer::SetWorkerCount(0);
        std::vector<std::array<float, 2>> Out;
        for (const FLinearColor& C : ReadTargetColours(Layer))
        {
            Out.push_back({C.R, C.G});
        }
        Camera->Destroy();
        Layer->RemoveFromRoot();
        return Out;
    }
};

TEST_P(Coverage, EachPixelIsDrawnAsOftenAsTheReferenceCoversItWhateverTheWorkerCount)
{
    const FCase& Case = GetParam();
    const FView View{Case.Width, Case.Height};
    const FMesh Mesh = Case.Make(View);
    const FCounts Expected = Case.bClipped ? ClippedCounts(View, Mesh) : ExactCounts(View, Mesh);
    int32 Covered = 0;
    for (const int32 Count : Expected)
    {
        Covered += Count > 0;
    }
    ASSERT_GT(Covered, 0) << "the case covers nothing";
    struct FPass
    {
        const TCHAR* Material;
        float PerDraw;
        bool bCounts;
    };
    const FPass Passes[] = {{TEXT("/Coverage/Quarter.Quarter"), 0.25f, true},
                            {TEXT("/Coverage/Solid.Solid"), 1.0f, false},
                            {TEXT("/Coverage/Cutout.Cutout"), 1.0f, false}};
    for (const FPass& Pass : Passes)
    {
        AActor* Actor = AddMesh(Mesh, Pass.Material);
        const auto One = Capture(Case.Width, Case.Height, 1);
        const auto Two = Capture(Case.Width, Case.Height, 2);
        Actor->Destroy();
        EXPECT_TRUE(One == Two) << TCHAR_TO_UTF8(Pass.Material) << ": one worker and two give different pixels";
        int32 Wrong = 0;
        std::ostringstream List;
        for (int32 Y = 0; Y < Case.Height; ++Y)
        {
            for (int32 X = 0; X < Case.Width; ++X)
            {
                const int32 Count = Expected[static_cast<size_t>(Y * Case.Width + X)];
                const float Got = One[static_cast<size_t>(Y * Case.Width + X)][0];
                const bool bRight = Count < 0 ? (Got == 0.0f || Got == Pass.PerDraw)
                                              : Got == (Pass.bCounts ? Pass.PerDraw * static_cast<float>(Count) : (Count > 0 ? 1.0f : 0.0f));
                if (!bRight && ++Wrong <= 20)
                {
                    List << " (" << X << "," << Y << ": " << Got << " for " << Count << ")";
                }
            }
        }
        EXPECT_EQ(Wrong, 0) << TCHAR_TO_UTF8(Pass.Material) << ": pixels drawn other than the reference's " << Covered
                            << ", the first:" << List.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Rasterisation, Coverage, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<FCase>& Info) { return std::string(Info.param.Name); });

// A mesh whose triangles use vertices from all over it gives the pixels it gives with its
// vertices in order: each corner's place and values are its own vertex's.
TEST_F(Coverage, AMeshGivesTheSamePixelsWhateverTheOrderOfItsVertices)
{
    const FView View{150, 130};
    FMesh InOrder = VideoGrid(View, 3.25, 2.75, 141.5, 120.125, 128, 40);
    const FMesh Shuffled = Scattered(InOrder);
    // The same U per vertex as the shuffled copy carries.
    InOrder.U.clear();
    for (size_t I = 0; I < InOrder.Vertices.size(); ++I)
    {
        InOrder.U.push_back(static_cast<float>(I) / static_cast<float>(InOrder.Vertices.size()));
    }
    AActor* Ordered = AddMesh(InOrder, TEXT("/Coverage/Cutout.Cutout"));
    const auto Expected = Capture(View.Width, View.Height, 1);
    Ordered->Destroy();
    int32 Shown = 0;
    for (const auto& Pixel : Expected)
    {
        Shown += Pixel[0] > 0.0f;
    }
    ASSERT_GT(Shown, View.Width * View.Height / 2);
    AActor* Actor = AddMesh(Shuffled, TEXT("/Coverage/Cutout.Cutout"));
    for (const int32 Workers : {1, 2})
    {
        const auto Pixels = Capture(View.Width, View.Height, Workers);
        int32 Differ = 0;
        for (size_t I = 0; I < Pixels.size(); ++I)
        {
            Differ += Pixels[I] != Expected[I];
        }
        EXPECT_EQ(Differ, 0) << Workers << " workers";
    }
    Actor->Destroy();
}

// What the capture interpolates, and which of two surfaces a pixel shows.
TEST_F(Coverage, ValuesAreInterpolatedWithPerspectiveAndTheNearestSurfaceShows)
{
    const FView View{96, 64};
    // A strip from depth 48 at the screen's left to 144 at its right, carrying U from 0 to 1:
    // at screen fraction s the value is (s/3) / ((1 - s) + s/3).
    FMesh Strip;
    Strip.Vertices = {View.At(0, 0, 48), View.At(96, 0, 144), View.At(96, 64, 144), View.At(0, 64, 48)};
    Strip.Indices = {0, 1, 2, 0, 2, 3};
    Strip.U = {0, 1, 1, 0};
    AActor* Actor = AddMesh(Strip, TEXT("/Coverage/Solid.Solid"));
    const auto Pixels = Capture(View.Width, View.Height, 2);
    for (int32 X = 0; X < View.Width; ++X)
    {
        const double S = (X + 0.5) / View.Width;
        const double Expected = (S / 3.0) / ((1.0 - S) + S / 3.0);
        EXPECT_NEAR(Pixels[static_cast<size_t>(30 * View.Width + X)][1], Expected, 1e-3) << X;
    }
    EXPECT_LT(Pixels[static_cast<size_t>(30 * View.Width + 47)][1], 0.3f) << "not the screen-linear midpoint";
    Actor->Destroy();

    // A far square, a near one over its left half, then the far one again at the same depth:
    // only what is nearer wins, and an equal depth does not take a pixel.
    auto Square = [&](double X1, double Depth, float U) {
        FMesh Mesh = Rectangle(View, 0, 0, X1, 64, Depth);
        Mesh.U = {U, U, U, U};
        return AddMesh(Mesh, TEXT("/Coverage/Solid.Solid"));
    };
    Square(96, 100, 0.25f);
    Square(48, 60, 0.5f);
    Square(96, 100, 0.75f);
    const auto Layers = Capture(View.Width, View.Height, 2);
    EXPECT_EQ(Layers[static_cast<size_t>(20 * View.Width + 10)][1], 0.5f) << "the near square stays in front";
    EXPECT_EQ(Layers[static_cast<size_t>(20 * View.Width + 70)][1], 0.25f) << "an equal depth does not overwrite";
}
} // namespace
