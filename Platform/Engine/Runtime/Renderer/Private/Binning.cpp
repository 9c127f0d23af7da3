// Setup and binning: each primitive's triangles in chunks on every thread, each chunk's vertices
// through the material's vertex stage into clip space and its triangles clipped and set up (the
// chunks joined in order afterwards), and each triangle put in the bins of the 64 × 64 tiles it
// touches.
#include "CaptureFrame.h"
#include "Coverage.h"
#include "MaskTexels.h"

#include "EngineStandIn/RenderWorkers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Renderer
{
namespace
{
// The primitive's vertices VertexOf(First) to VertexOf(End - 1) through its material's vertex
// stage, a batch at a time: Sink(First of the batch, In, NormalX, NormalY, NormalZ) with their
// world positions in In's World arrays and their unit normals.
template <typename TVertexOf, typename TSink>
void ForEachVertexBatch(const FScenePrimitive& Primitive, const FBoundMaterial& Bound, int32 First, int32 End, const TVertexOf& VertexOf,
                        const TSink& Sink)
{
    const FStaticMeshRenderData& Mesh = *Primitive.Mesh;
    const FMaterialDescription& Material = *Primitive.Material.Description;
    // In batches, one array per value, as the material's vertex stage takes them.
    FMaterialVertexBatchInputs In;
    FMaterialVertexBatchOutputs Out;
    In.LocalToWorld = Primitive.LocalToWorld;
    In.Textures = Bound.Textures.data();
    In.Vectors = Primitive.Material.Vectors.GetData();
    In.Scalars = Primitive.Material.Scalars.GetData();
    float SourceNormalX[MaterialBatchSize];
    float SourceNormalY[MaterialBatchSize];
    float SourceNormalZ[MaterialBatchSize];
    float NormalX[MaterialBatchSize];
    float NormalY[MaterialBatchSize];
    float NormalZ[MaterialBatchSize];
    for (int32 Batch = First; Batch < End; Batch += MaterialBatchSize)
    {
        const int32 Count = std::min(MaterialBatchSize, End - Batch);
        In.Count = Count;
        for (int32 I = 0; I < Count; ++I)
        {
            const FStaticMeshVertex& Source = Mesh.Vertices[VertexOf(Batch + I)];
            In.LocalX[I] = Source.Position.X;
            In.LocalY[I] = Source.Position.Y;
            In.LocalZ[I] = Source.Position.Z;
            In.U[I] = Source.UV.X;
            In.V[I] = Source.UV.Y;
            SourceNormalX[I] = Source.Normal.X;
            SourceNormalY[I] = Source.Normal.Y;
            SourceNormalZ[I] = Source.Normal.Z;
        }
        TransformBatch(In.LocalToWorld, true, In.LocalX, In.LocalY, In.LocalZ, Count, In.WorldX, In.WorldY, In.WorldZ);
        TransformBatch(In.LocalToWorld, false, SourceNormalX, SourceNormalY, SourceNormalZ, Count, NormalX, NormalY, NormalZ);
        if (Material.Vertex)
        {
            std::fill(Out.OffsetX, Out.OffsetX + Count, 0.0f);
            std::fill(Out.OffsetY, Out.OffsetY + Count, 0.0f);
            std::fill(Out.OffsetZ, Out.OffsetZ + Count, 0.0f);
            Material.Vertex(In, Out);
            for (int32 I = 0; I < Count; ++I)
            {
                In.WorldX[I] += Out.OffsetX[I];
                In.WorldY[I] += Out.OffsetY[I];
                In.WorldZ[I] += Out.OffsetZ[I];
            }
        }
        for (int32 I = 0; I < Count; ++I)
        {
            // Unit normals, as FVector::GetSafeNormal makes them.
            const float Square = NormalX[I] * NormalX[I] + NormalY[I] * NormalY[I] + NormalZ[I] * NormalZ[I];
            const float Scale = Square <= SMALL_NUMBER ? 0.0f : 1.0f / std::sqrt(Square);
            NormalX[I] = Square <= SMALL_NUMBER ? 0.0f : NormalX[I] * Scale;
            NormalY[I] = Square <= SMALL_NUMBER ? 0.0f : NormalY[I] * Scale;
            NormalZ[I] = Square <= SMALL_NUMBER ? 0.0f : NormalZ[I] * Scale;
        }
        Sink(Batch, In, NormalX, NormalY, NormalZ);
    }
}

// Origin + Axes[0]·X + Axes[1]·Y + Axes[2]·Z for each of Count points, added in that order as
// FVector arithmetic adds them.
void ToView(const FProjection& View, const float* __restrict X, const float* __restrict Y, const float* __restrict Z, int32 Count,
            float* __restrict OutX, float* __restrict OutY, float* __restrict OutZ)
{
    const FVector O = View.Origin;
    const FVector A = View.Axes[0];
    const FVector B = View.Axes[1];
    const FVector C = View.Axes[2];
    for (int32 I = 0; I < Count; ++I)
    {
        OutX[I] = ((O.X + A.X * X[I]) + B.X * Y[I]) + C.X * Z[I];
        OutY[I] = ((O.Y + A.Y * X[I]) + B.Y * Y[I]) + C.Y * Z[I];
        OutZ[I] = ((O.Z + A.Z * X[I]) + B.Z * Y[I]) + C.Z * Z[I];
    }
}
} // namespace

void TransformVertices(const FScenePrimitive& Primitive, const FBoundMaterial& Bound, int32 First, int32 End, FVector* WorldPositions,
                       FVector* Normals)
{
    ForEachVertexBatch(Primitive, Bound, First, End, [](int32 Vertex) { return Vertex; },
                       [&](int32 Batch, const FMaterialVertexBatchInputs& In, const float* NormalX, const float* NormalY, const float* NormalZ) {
                           for (int32 I = 0; I < In.Count; ++I)
                           {
                               WorldPositions[Batch + I] = FVector(In.WorldX[I], In.WorldY[I], In.WorldZ[I]);
                               Normals[Batch + I] = FVector(NormalX[I], NormalY[I], NormalZ[I]);
                           }
                       });
}

namespace
{
// A thread's vertices of the chunk it is setting up: in clip space and placed on screen; and,
// for a chunk whose vertices are scattered over the mesh, which it uses and where each went.
struct FChunkVertices
{
    std::vector<FClipVertex> Clip;
    std::vector<FProjectedVertex> Projected;
    std::vector<int32> Used;
    // Per vertex of the mesh: its place in Used, -1 where the chunk does not use it.
    std::vector<int32> Slots;
};

FChunkVertices& ChunkVertices()
{
    thread_local FChunkVertices Vertices;
    return Vertices;
}

// The primitive's vertices VertexOf(0) to VertexOf(Count - 1) into clip space and onto the
// screen, into Clip[0, Count) and Projected[0, Count).
template <typename TVertexOf>
void ProjectVertices(const FScenePrimitive& Primitive, const FBoundMaterial& Bound, int32 Count, const TVertexOf& VertexOf, const FProjection& View,
                     FClipVertex* Clip, FProjectedVertex* Projected)
{
    ForEachVertexBatch(Primitive, Bound, 0, Count, VertexOf,
                       [&](int32 Batch, const FMaterialVertexBatchInputs& In, const float* NormalX, const float* NormalY, const float* NormalZ) {
                           // View space: X forward, Y right, Z up.
                           float ViewX[MaterialBatchSize];
                           float ViewY[MaterialBatchSize];
                           float ViewZ[MaterialBatchSize];
                           ToView(View, In.WorldX, In.WorldY, In.WorldZ, In.Count, ViewX, ViewY, ViewZ);
                           for (int32 I = 0; I < In.Count; ++I)
                           {
                               FClipVertex& V = Clip[Batch + I];
                               V.Position[0] = ViewY[I] * View.Focal;
                               V.Position[1] = ViewZ[I] * View.Focal * View.Aspect;
                               V.Position[2] = 0.0f;
                               V.Position[3] = ViewX[I];
                               V.ClipDistance = 0.0f;
                               const float Values[NumVaryings] = {In.WorldX[I], In.WorldY[I], In.WorldZ[I], NormalX[I], NormalY[I],
                                                                  NormalZ[I],   In.U[I],      In.V[I]};
                               std::copy(Values, Values + NumVaryings, V.Varyings);
                               // Placed on screen once, for every triangle that shares it.
                               ProjectVertex(V, View.State, Projected[Batch + I]);
                           }
                       });
}

// Narrows a triangle of a material whose mask is a texture's alpha, its corners at (X, Y), to
// the pixels the mask may keep: where a sample at their texture coordinates may read a texel that
// reaches the threshold. False where there are none.
bool NarrowToMask(FScreenTriangle& T, const double X[3], const double Y[3], const FMaskTexels& Mask)
{
    auto At = [&T](int32_t Plane, double PX, double PY) { return T.PlaneX[Plane] * PX + T.PlaneY[Plane] * PY + T.PlaneC[Plane]; };
    double InvW[3];
    double Over[2][3];
    for (int32_t C = 0; C < 3; ++C)
    {
        InvW[C] = At(0, X[C], Y[C]);
        if (!(InvW[C] > 0.0) || !std::isfinite(InvW[C]))
        {
            return true;
        }
        Over[0][C] = At(1 + VaryingU, X[C], Y[C]);
        Over[1][C] = At(1 + VaryingV, X[C], Y[C]);
    }
    // A pixel's coordinates are its values over w and its 1/w, the planes taken in double
    // precision at the run's first pixel and stepped along it in single precision, then divided:
    // between the corners' (the planes are affine, and every covered pixel lies inside), to within
    // a few roundings of the largest plane value and of the planes' terms, over the least 1/w.
    const double Far = std::max({std::abs(X[0]), std::abs(X[1]), std::abs(X[2]), std::abs(Y[0]), std::abs(Y[1]), std::abs(Y[2])}) + 1.0;
    auto Slack = [&](int32_t Plane, double Largest) {
        const double Terms = (std::abs(T.PlaneX[Plane]) + std::abs(T.PlaneY[Plane])) * Far + std::abs(T.PlaneC[Plane]);
        return 8.0 * (Largest * 0x1p-24 + Terms * 0x1p-53);
    };
    const double Least = std::min({InvW[0], InvW[1], InvW[2]});
    const double SlackW = Slack(0, std::max({InvW[0], InvW[1], InvW[2]}));
    // Bounds as floats, rounded outwards.
    auto Below = [](double Value) {
        const float Near = static_cast<float>(Value);
        return Near > Value ? std::nextafter(Near, -std::numeric_limits<float>::infinity()) : Near;
    };
    auto Above = [](double Value) {
        const float Near = static_cast<float>(Value);
        return Near < Value ? std::nextafter(Near, std::numeric_limits<float>::infinity()) : Near;
    };
    double Off[2];
    FTexelRange Coordinates;
    float* const Lows[2] = {&Coordinates.U0, &Coordinates.V0};
    float* const Highs[2] = {&Coordinates.U1, &Coordinates.V1};
    for (int32_t Value = 0; Value < 2; ++Value)
    {
        const double* V = Over[Value];
        const double A = V[0] / InvW[0];
        const double B = V[1] / InvW[1];
        const double C = V[2] / InvW[2];
        const double Largest = std::max({std::abs(A), std::abs(B), std::abs(C)});
        Off[Value] = (Slack(1 + VaryingU + Value, std::max({std::abs(V[0]), std::abs(V[1]), std::abs(V[2])})) + Largest * SlackW) / Least +
                     Largest * 0x1p-21 + 1e-7;
        *Lows[Value] = Below(std::min({A, B, C}) - Off[Value]);
        *Highs[Value] = Above(std::max({A, B, C}) + Off[Value]);
    }
    FTexelRange Reach;
    if (!Mask.ReachWithin(Coordinates, Reach))
    {
        return false;
    }
    if (Reach.U0 <= Coordinates.U0 && Reach.V0 <= Coordinates.V0 && Reach.U1 >= Coordinates.U1 && Reach.V1 >= Coordinates.V1)
    {
        // Every pixel may be kept.
        return true;
    }
    // Cut where the planes say a pixel lies beyond the reach by more than its rounding.
    const float ReachLow[2] = {Below(Reach.U0 - Off[0]), Below(Reach.V0 - Off[1])};
    const float ReachHigh[2] = {Above(Reach.U1 + Off[0]), Above(Reach.V1 + Off[1])};
    return NarrowToValues(T, X, Y, VaryingU, ReachLow, ReachHigh);
}

// A small triangle is drawn whole, mask or not: narrowing it would cost about as much as the few
// pixels it could save.
bool Small(const FScreenTriangle& T)
{
    return (T.MaxX - T.MinX + 1) * (T.MaxY - T.MinY + 1) <= 64;
}

// The chunk's triangles set up from its vertices, each corner's at SlotOf(its index).
template <typename TSlotOf>
void SetUpChunk(const FStaticMeshRenderData& Mesh, const FChunkVertices& Vertices, const TSlotOf& SlotOf, const FRasterState& State,
                const FMaskTexels* Mask, FSetupJob& Job)
{
    const FClipVertex* Clip = Vertices.Clip.data();
    const FProjectedVertex* Projected = Vertices.Projected.data();
    for (int32 Triangle = Job.First; Triangle < Job.End; ++Triangle)
    {
        const size_t IA = SlotOf(Mesh.Indices[Triangle * 3]);
        const size_t IB = SlotOf(Mesh.Indices[Triangle * 3 + 1]);
        const size_t IC = SlotOf(Mesh.Indices[Triangle * 3 + 2]);
        const FProjectedVertex& PA = Projected[IA];
        const FProjectedVertex& PB = Projected[IB];
        const FProjectedVertex& PC = Projected[IC];
        if (PA.bBehindNear && PB.bBehindNear && PC.bBehindNear)
        {
            // Wholly behind the near plane, as a video grid's texels without depth are: told
            // from the placed corners alone, without reading the clip-space ones.
            continue;
        }
        const FClipVertex& A = Clip[IA];
        const FClipVertex& B = Clip[IB];
        const FClipVertex& C = Clip[IC];
        // Set up where they are kept: a record is some 300 bytes.
        if (Job.Triangles.size() < Job.Count + MaxSetupTriangles)
        {
            Job.Triangles.resize(std::max(2 * Job.Triangles.size(), Job.Count + MaxSetupTriangles));
        }
        FScreenTriangle* First = Job.Triangles.data() + Job.Count;
        const bool bPlaced = PA.bPlaced && PB.bPlaced && PC.bPlaced;
        int32_t Made = bPlaced ? SetupPlacedTriangle(PA, A, PB, B, PC, C, State, First) : SetupTriangle(A, B, C, State, First);
        if (Mask && bPlaced && Made == 1 && !Small(*First))
        {
            // Its corners as they were placed.
            constexpr double Unit = 1.0 / static_cast<double>(int64_t{1} << SubpixelBits);
            const double X[3] = {static_cast<double>(PA.FixX) * Unit, static_cast<double>(PB.FixX) * Unit, static_cast<double>(PC.FixX) * Unit};
            const double Y[3] = {static_cast<double>(PA.FixY) * Unit, static_cast<double>(PB.FixY) * Unit, static_cast<double>(PC.FixY) * Unit};
            Made = NarrowToMask(*First, X, Y, *Mask) ? 1 : 0;
        }
        else if (Mask && !bPlaced)
        {
            // Cut at the near plane or the band: each part's corners are where its edges meet.
            int32_t Kept = 0;
            for (int32_t Index = 0; Index < Made; ++Index)
            {
                double X[3];
                double Y[3];
                if (Small(First[Index]) || !TriangleCorners(First[Index], X, Y) || NarrowToMask(First[Index], X, Y, *Mask))
                {
                    First[Kept++] = First[Index];
                }
            }
            Made = Kept;
        }
        Job.Count += static_cast<size_t>(Made);
    }
}
} // namespace

void SetUpTriangles(FTriangleSet& Set, const std::vector<const FScenePrimitive*>& Order, const std::vector<FPreparedPrimitive>& Prepared, size_t First,
                    size_t End, const FProjection& View)
{
    // A chunk's vertices are made by the thread that sets up its triangles, right before, and
    // stay in its cache: written out for the whole mesh and read back, they cost more in memory
    // traffic than their arithmetic. A grid's chunk shares a row of vertices with the next, made
    // twice.
    constexpr int32 TrianglesPerJob = 2048;
    Set.JobCount = 0;
    for (size_t Index = First; Index < End; ++Index)
    {
        const FStaticMeshRenderData& Mesh = *Order[Index]->Mesh;
        const int32 MeshTriangles = Mesh.Indices.Num() / 3;
        for (int32 Triangle = 0; Triangle < MeshTriangles; Triangle += TrianglesPerJob)
        {
            if (Set.TriangleJobs.size() <= Set.JobCount)
            {
                Set.TriangleJobs.emplace_back();
            }
            FSetupJob& Job = Set.TriangleJobs[Set.JobCount++];
            Job.Primitive = static_cast<int32>(Index);
            Job.First = Triangle;
            Job.End = std::min(Triangle + TrianglesPerJob, MeshTriangles);
            Job.Count = 0;
        }
    }
    ParallelFor(static_cast<int32_t>(Set.JobCount), [&](int32_t JobIndex) {
        FSetupJob& Job = Set.TriangleJobs[static_cast<size_t>(JobIndex)];
        const size_t Index = static_cast<size_t>(Job.Primitive);
        const FStaticMeshRenderData& Mesh = *Order[Index]->Mesh;
        // The vertices the chunk's triangles use: where neighbouring triangles share neighbouring
        // vertices, as a grid's do, a span of the mesh's.
        uint32 Low = std::numeric_limits<uint32>::max();
        uint32 High = 0;
        for (int32 Corner = Job.First * 3; Corner < Job.End * 3; ++Corner)
        {
            Low = std::min(Low, Mesh.Indices[Corner]);
            High = std::max(High, Mesh.Indices[Corner]);
        }
        FRasterState State = View.State;
        State.bCullBackFaces = !Order[Index]->Material.Description->bTwoSided;
        FChunkVertices& Vertices = ChunkVertices();
        const FScenePrimitive& Primitive = *Order[Index];
        const FBoundMaterial& Bound = *Prepared[Index].Bound;
        // Made as a span when it is at most twice the chunk's share of the mesh's vertices (and a
        // little over, for small chunks): at most that much work is made twice.
        const size_t Span = static_cast<size_t>(High - Low) + 1;
        const size_t Triangles = static_cast<size_t>(Job.End - Job.First);
        const size_t Share = static_cast<size_t>(Mesh.Vertices.Num()) * Triangles / static_cast<size_t>(Mesh.Indices.Num() / 3);
        if (Span <= 2 * Share + 256)
        {
            AtLeast(Vertices.Clip, Span);
            AtLeast(Vertices.Projected, Span);
            ProjectVertices(Primitive, Bound, static_cast<int32>(Span), [Low](int32 Slot) { return static_cast<int32>(Low) + Slot; }, View,
                            Vertices.Clip.data(), Vertices.Projected.data());
            SetUpChunk(Mesh, Vertices, [Low](uint32 Vertex) { return static_cast<size_t>(Vertex - Low); }, State, Prepared[Index].Mask, Job);
            return;
        }
        // Scattered over the mesh: only the vertices it uses, each once.
        if (Vertices.Slots.size() < static_cast<size_t>(Mesh.Vertices.Num()))
        {
            Vertices.Slots.resize(static_cast<size_t>(Mesh.Vertices.Num()), -1);
        }
        Vertices.Used.clear();
        // The slots are left unused again, whatever a material does.
        struct FClearSlots
        {
            FChunkVertices& Vertices;
            ~FClearSlots()
            {
                for (const int32 Vertex : Vertices.Used)
                {
                    Vertices.Slots[static_cast<size_t>(Vertex)] = -1;
                }
            }
        } Clear{Vertices};
        for (int32 Corner = Job.First * 3; Corner < Job.End * 3; ++Corner)
        {
            int32& Slot = Vertices.Slots[Mesh.Indices[Corner]];
            if (Slot < 0)
            {
                Vertices.Used.push_back(static_cast<int32>(Mesh.Indices[Corner]));
                Slot = static_cast<int32>(Vertices.Used.size()) - 1;
            }
        }
        const std::vector<int32>& Used = Vertices.Used;
        AtLeast(Vertices.Clip, Used.size());
        AtLeast(Vertices.Projected, Used.size());
        ProjectVertices(Primitive, Bound, static_cast<int32>(Used.size()), [&Used](int32 Slot) { return Used[static_cast<size_t>(Slot)]; }, View,
                        Vertices.Clip.data(), Vertices.Projected.data());
        SetUpChunk(Mesh, Vertices, [&Vertices](uint32 Vertex) { return static_cast<size_t>(Vertices.Slots[Vertex]); }, State,
                   Prepared[Index].Mask, Job);
    });
    Set.Triangles.clear();
    Set.TrianglePrimitive.clear();
    for (size_t JobIndex = 0; JobIndex < Set.JobCount; ++JobIndex)
    {
        const FSetupJob& Job = Set.TriangleJobs[JobIndex];
        for (size_t Made = 0; Made < Job.Count; ++Made)
        {
            Set.Triangles.push_back(&Job.Triangles[Made]);
        }
        Set.TrianglePrimitive.insert(Set.TrianglePrimitive.end(), Job.Count, Job.Primitive);
    }
}

void BinTriangles(FTriangleSet& Set, int32_t Width, int32_t Height, int32_t TilesX, int32_t TilesY)
{
    const size_t Tiles = static_cast<size_t>(TilesX) * static_cast<size_t>(TilesY);
    // Bins beyond this capture's tiles are kept, empty, for a larger capture.
    AtLeast(Set.Bins, Tiles);
    for (std::vector<int32_t>& Bin : Set.Bins)
    {
        Bin.clear();
    }
    // Chunks of triangles binned on every thread, each into bins of its own; then each tile's
    // bins joined in chunk order, so every bin holds its triangles in drawing order whatever the
    // number of threads.
    constexpr size_t TrianglesPerChunk = 4096;
    const size_t Chunks = (Set.Triangles.size() + TrianglesPerChunk - 1) / TrianglesPerChunk;
    AtLeast(Set.ChunkBins, Chunks);
    ParallelFor(static_cast<int32_t>(Chunks), [&](int32_t Chunk) {
        std::vector<std::vector<int32_t>>& Bins = Set.ChunkBins[static_cast<size_t>(Chunk)];
        AtLeast(Bins, Tiles);
        for (size_t Tile = 0; Tile < Tiles; ++Tile)
        {
            Bins[Tile].clear();
        }
        const size_t End = std::min(Set.Triangles.size(), (static_cast<size_t>(Chunk) + 1) * TrianglesPerChunk);
        for (size_t Index = static_cast<size_t>(Chunk) * TrianglesPerChunk; Index < End; ++Index)
        {
            const FScreenTriangle& T = *Set.Triangles[Index];
            const int32_t FirstX = T.MinX / TileSize;
            const int32_t LastX = T.MaxX / TileSize;
            const int32_t FirstY = T.MinY / TileSize;
            const int32_t LastY = T.MaxY / TileSize;
            const bool bOneTile = FirstX == LastX && FirstY == LastY;
            for (int32_t TY = FirstY; TY <= LastY; ++TY)
            {
                for (int32_t TX = FirstX; TX <= LastX; ++TX)
                {
                    const FTileRect Tile{TX * TileSize, TY * TileSize, std::min((TX + 1) * TileSize, Width), std::min((TY + 1) * TileSize, Height)};
                    FTileRect Part;
                    if (!bOneTile && (!Overlap(T, Tile, Part) || EdgesOver(T, Part).bNone))
                    {
                        continue;
                    }
                    Bins[static_cast<size_t>(TY * TilesX + TX)].push_back(static_cast<int32_t>(Index));
                }
            }
        }
    });
    if (Chunks <= 1)
    {
        // Nothing to join: one chunk's bins are the bins. Waking the workers for it would cost
        // more than the work.
        for (size_t Tile = 0; Chunks == 1 && Tile < Tiles; ++Tile)
        {
            Set.Bins[Tile].swap(Set.ChunkBins[0][Tile]);
        }
        return;
    }
    ParallelFor(static_cast<int32_t>(Tiles), [&](int32_t Tile) {
        std::vector<int32_t>& Bin = Set.Bins[static_cast<size_t>(Tile)];
        for (size_t Chunk = 0; Chunk < Chunks; ++Chunk)
        {
            const std::vector<int32_t>& Part = Set.ChunkBins[Chunk][static_cast<size_t>(Tile)];
            Bin.insert(Bin.end(), Part.begin(), Part.end());
        }
    });
}
} // namespace Renderer
