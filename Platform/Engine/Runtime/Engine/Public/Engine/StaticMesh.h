#pragma once

#include "CoreMinimal.h"
#include "UObject/UnrealType.h"

#include <memory>

#include "StaticMesh.generated.h"

struct FStaticMeshVertex
{
    FVector Position;
    FVector Normal;
    FVector2D UV;
};

// The triangles of a mesh; shared with the rendering thread, never changed once made.
struct FStaticMeshRenderData
{
    TArray<FStaticMeshVertex> Vertices;
    TArray<uint32> Indices;
};

// Triangles in the mesh's own space, seen from their front side from outside, with one material.
UCLASS()
class ENGINE_API UStaticMesh : public UObject
{
    GENERATED_BODY()

public:
    std::shared_ptr<const FStaticMeshRenderData> RenderData;

    // The engine's basic shapes, "/Engine/BasicShapes/{Plane,Cube,Sphere,Cylinder}.*": a plane of
    // 100 × 100 cm facing +Z, a cube of 100 cm, a sphere of 50 cm radius and a cylinder of 50 cm
    // radius and 100 cm height along Z, each centred on its origin.
    static void RegisterBasicShapes();
};
