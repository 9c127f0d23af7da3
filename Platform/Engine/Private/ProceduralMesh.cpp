/*
 * Turns arrays of vertices, normals, UVs and triangle indices into one shared render data block
 * for section 0, and drops that block again on clear; other section indices, vertex colors,
 * tangents and the last flag are ignored.
 */
#include "ProceduralMeshComponent.h"

void UProceduralMeshComponent::CreateMeshSection(int32 SectionIndex, const TArray<FVector>& Vertices, const TArray<int32>& Triangles,
                                                 const TArray<FVector>& Normals, const TArray<FVector2D>& UV0, const TArray<FColor>&,
                                                 const TArray<FProcMeshTangent>&, bool)
{
    if (SectionIndex != 0)
    {
        return;
    }
    auto Data = std::make_shared<FStaticMeshRenderData>();
    for (int32 I = 0; I < Vertices.Num(); ++I)
    {
        FStaticMeshVertex Vertex;
        Vertex.Position = Vertices[I];
        // Missing normals default to +Z and missing UVs to (0, 0).
        Vertex.Normal = I < Normals.Num() ? Normals[I] : FVector(0.0f, 0.0f, 1.0f);
        Vertex.UV = I < UV0.Num() ? UV0[I] : FVector2D(0.0f, 0.0f);
        Data->Vertices.Add(Vertex);
    }
    // Indices are read in threes and a trailing one or two are dropped; with 4 vertices, {0, 1, 2,
    // 0, 2, 5} keeps only 0, 1, 2.
    for (int32 I = 0; I + 2 < Triangles.Num(); I += 3)
    {
        // A triangle naming a vertex that is not there is left out, as the engine does.
        if (Triangles[I] < 0 || Triangles[I + 1] < 0 || Triangles[I + 2] < 0 || Triangles[I] >= Vertices.Num() ||
            Triangles[I + 1] >= Vertices.Num() || Triangles[I + 2] >= Vertices.Num())
        {
            continue;
        }
        Data->Indices.Add(static_cast<uint32>(Triangles[I]));
        Data->Indices.Add(static_cast<uint32>(Triangles[I + 1]));
        Data->Indices.Add(static_cast<uint32>(Triangles[I + 2]));
    }
    // A fresh block replaces the old one rather than editing it, so other holders of the old
    // shared pointer keep the old data.
    Section = std::move(Data);
}

void UProceduralMeshComponent::ClearAllMeshSections()
{
    Section.reset();
}
