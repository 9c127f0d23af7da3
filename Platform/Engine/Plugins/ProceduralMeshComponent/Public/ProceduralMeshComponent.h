#pragma once

#include "Components/PrimitiveComponent.h"
#include "Engine/StaticMesh.h"
#include "Math/Color.h"

#include <memory>

#include "ProceduralMeshComponent.generated.h"

struct FProcMeshTangent
{
    FVector TangentX = FVector(1.0f, 0.0f, 0.0f);
    bool bFlipTangentY = false;
    FProcMeshTangent() = default;
    FProcMeshTangent(float X, float Y, float Z) : TangentX(X, Y, Z), bFlipTangentY(false) {}
    FProcMeshTangent(FVector InTangentX, bool bInFlipTangentY) : TangentX(InTangentX), bFlipTangentY(bInFlipTangentY) {}
};

// The bounds the engine culls a primitive by.
struct FBoxSphereBounds
{
    FVector Origin;
    FVector BoxExtent;
    float SphereRadius = 0.0f;
};

// A mesh made at run time from lists of vertices and triangles. The stand-in renders section 0
// with material slot 0.
UCLASS()
class PROCEDURALMESHCOMPONENT_API UProceduralMeshComponent : public UPrimitiveComponent
{
    GENERATED_BODY()

public:
    void CreateMeshSection(int32 SectionIndex, const TArray<FVector>& Vertices, const TArray<int32>& Triangles, const TArray<FVector>& Normals,
                           const TArray<FVector2D>& UV0, const TArray<FColor>& VertexColors, const TArray<FProcMeshTangent>& Tangents,
                           bool bCreateCollision);
    void ClearAllMeshSections();
    int32 GetNumSections() const { return Section ? 1 : 0; }
    // Section 0 as the renderer draws it; null when there is none.
    std::shared_ptr<const FStaticMeshRenderData> GetSectionRenderData() const { return Section; }

    UMaterialInterface* GetMaterial(int32 ElementIndex) const override { return ElementIndex == 0 ? OverrideMaterial : nullptr; }
    void SetMaterial(int32 ElementIndex, UMaterialInterface* Material) override
    {
        if (ElementIndex == 0)
        {
            OverrideMaterial = Material;
        }
    }

    FBoxSphereBounds Bounds;
    float BoundsScale = 1.0f;

    UPROPERTY()
    UMaterialInterface* OverrideMaterial = nullptr;

private:
    std::shared_ptr<const FStaticMeshRenderData> Section;
};
