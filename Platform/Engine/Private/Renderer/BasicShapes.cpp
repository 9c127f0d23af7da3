/*
 * Builds a plane, cube, sphere and cylinder as triangle lists on the CPU and registers a factory
 * for each under its asset path, so a mesh is made only when that path is first loaded.
 * FMeshBuilder collects vertices and indices, turns each triangle to face an outward direction the
 * caller gives, and moves the data into a new transient static mesh. Every shape is centred on the
 * origin and fits within a 100-unit cube.
 */
#include "Engine/StaticMesh.h"
#include "UObject/ConstructorHelpers.h"

#include <cmath>

namespace
{
class FMeshBuilder
{
public:
    // Adds a triangle facing Outward (its front side), whatever order the corners come in.
    void Triangle(const FStaticMeshVertex& A, const FStaticMeshVertex& B, const FStaticMeshVertex& C, const FVector& Outward)
    {
        // Each triangle appends three new vertices that no other triangle shares, so its indices
        // are First, First + 1 and First + 2 and the index list stays a plain sequence.
        const uint32 First = static_cast<uint32>(Data.Vertices.Num());
        Data.Vertices.Add(A);
        // ^ is the cross product and | the dot product, so the front side is the one from which
        // the corners run counter-clockwise. Example: A (0,0,0), B (1,0,0) and C (0,1,0) give
        // (0,0,1), so Outward (0,0,1) keeps A, B, C while (0,0,-1) gives A, C, B. A zero result,
        // as for a degenerate triangle, also swaps.
        const bool bFront = (((B.Position - A.Position) ^ (C.Position - A.Position)) | Outward) > 0.0f;
        Data.Vertices.Add(bFront ? B : C);
        Data.Vertices.Add(bFront ? C : B);
        Data.Indices.Add(First);
        Data.Indices.Add(First + 1);
        Data.Indices.Add(First + 2);
    }
    // A quad from four corners in order around it.
    void Quad(const FStaticMeshVertex& A, const FStaticMeshVertex& B, const FStaticMeshVertex& C, const FStaticMeshVertex& D,
              const FVector& Outward)
    {
        // Split along the A–C diagonal, and each half is oriented on its own, so the corners may
        // run around the quad in either direction.
        Triangle(A, B, C, Outward);
        Triangle(A, C, D, Outward);
    }
    UStaticMesh* Make(const TCHAR* Name)
    {
        UStaticMesh* Mesh = NewObject<UStaticMesh>(GetTransientPackage(), UStaticMesh::StaticClass(), FName(Name));
        // Data is moved out, so each builder makes one mesh, and the render data is const from
        // here on.
        Mesh->RenderData = std::make_shared<const FStaticMeshRenderData>(std::move(Data));
        return Mesh;
    }

private:
    FStaticMeshRenderData Data;
};

FStaticMeshVertex V(const FVector& Position, const FVector& Normal, float U, float Vv)
{
    return FStaticMeshVertex{Position, Normal, FVector2D(U, Vv)};
}

// Square face of the unit cube (side 100 cm) whose normal is N, with texture (0,0) at a corner.
void CubeFace(FMeshBuilder& Builder, const FVector& N, const FVector& Right, const FVector& Down)
{
    // Example for the +X face, with Right +Y and Down -Z: the centre is (50,0,0), texture (0,0) is
    // at (50,-50,50) and (1,1) is at (50,50,-50).
    const FVector Centre = N * 50.0f;
    const FVector R = Right * 50.0f;
    const FVector D = Down * 50.0f;
    Builder.Quad(V(Centre - R - D, N, 0, 0), V(Centre + R - D, N, 1, 0), V(Centre + R + D, N, 1, 1), V(Centre - R + D, N, 0, 1), N);
}

UStaticMesh* MakePlane()
{
    FMeshBuilder Builder;
    const FVector N(0, 0, 1);
    // Lies in z = 0 facing +Z, with texture (0,0) at (50,-50) and (1,1) at (-50,50).
    Builder.Quad(V(FVector(50, -50, 0), N, 0, 0), V(FVector(50, 50, 0), N, 1, 0), V(FVector(-50, 50, 0), N, 1, 1),
                 V(FVector(-50, -50, 0), N, 0, 1), N);
    return Builder.Make(TEXT("Plane"));
}

UStaticMesh* MakeCube()
{
    FMeshBuilder Builder;
    // The side faces take Down as -Z, so V runs down each wall, and the top and bottom faces use
    // the X axis instead.
    CubeFace(Builder, FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, -1));
    CubeFace(Builder, FVector(-1, 0, 0), FVector(0, -1, 0), FVector(0, 0, -1));
    CubeFace(Builder, FVector(0, 1, 0), FVector(-1, 0, 0), FVector(0, 0, -1));
    CubeFace(Builder, FVector(0, -1, 0), FVector(1, 0, 0), FVector(0, 0, -1));
    CubeFace(Builder, FVector(0, 0, 1), FVector(0, 1, 0), FVector(1, 0, 0));
    CubeFace(Builder, FVector(0, 0, -1), FVector(0, 1, 0), FVector(-1, 0, 0));
    return Builder.Make(TEXT("Cube"));
}

UStaticMesh* MakeSphere()
{
    FMeshBuilder Builder;
    constexpr int32 Rings = 16;
    constexpr int32 Segments = 24;
    // Ring 0 is the +Z pole and ring Rings the -Z pole. Segment == Segments repeats Segment 0's
    // position with U = 1, so the seam gets its own vertices and the last band's U runs up to 1
    // rather than back to 0. The position is the unit normal scaled to radius 50.
    auto Point = [](int32 Ring, int32 Segment) {
        const float Theta = PI * Ring / Rings;
        const float Phi = 2.0f * PI * Segment / Segments;
        const FVector N(std::sin(Theta) * std::cos(Phi), std::sin(Theta) * std::sin(Phi), std::cos(Theta));
        return V(N * 50.0f, N, static_cast<float>(Segment) / Segments, static_cast<float>(Ring) / Rings);
    };
    for (int32 Ring = 0; Ring < Rings; ++Ring)
    {
        for (int32 Segment = 0; Segment < Segments; ++Segment)
        {
            const FStaticMeshVertex A = Point(Ring, Segment), B = Point(Ring, Segment + 1), C = Point(Ring + 1, Segment + 1),
                                    D = Point(Ring + 1, Segment);
            // The average of the four corner normals points out of this patch, which is all
            // Triangle needs to orient both halves.
            const FVector Outward = (A.Normal + B.Normal + C.Normal + D.Normal).GetSafeNormal();
            // On the first ring A and B are both the pole, and on the last ring C and D are. Those
            // halves are degenerate and are skipped, leaving 24 × (2 × 16 − 2) = 720 triangles.
            if (Ring > 0)
            {
                Builder.Triangle(A, B, C, Outward);
            }
            if (Ring + 1 < Rings)
            {
                Builder.Triangle(A, C, D, Outward);
            }
        }
    }
    return Builder.Make(TEXT("Sphere"));
}

UStaticMesh* MakeCylinder()
{
    FMeshBuilder Builder;
    constexpr int32 Segments = 24;
    const FVector Up(0, 0, 1);
    for (int32 Segment = 0; Segment < Segments; ++Segment)
    {
        // The cylinder has radius 50 and runs from z = -50 to 50. Each segment adds one side quad
        // and one wedge of each cap.
        const float P0 = 2.0f * PI * Segment / Segments;
        const float P1 = 2.0f * PI * (Segment + 1) / Segments;
        const FVector N0(std::cos(P0), std::sin(P0), 0.0f);
        const FVector N1(std::cos(P1), std::sin(P1), 0.0f);
        const float U0 = static_cast<float>(Segment) / Segments;
        const float U1 = static_cast<float>(Segment + 1) / Segments;
        // Side vertices carry the radial normals N0 and N1, so shading is smooth around the side.
        // U follows the angle, and V runs from 0 at the top to 1 at the bottom.
        Builder.Quad(V(N0 * 50.0f + Up * 50.0f, N0, U0, 0), V(N1 * 50.0f + Up * 50.0f, N1, U1, 0), V(N1 * 50.0f - Up * 50.0f, N1, U1, 1),
                     V(N0 * 50.0f - Up * 50.0f, N0, U0, 1), (N0 + N1).GetSafeNormal());
        // Each cap is a fan from its centre with a flat normal. Every wedge maps to the same
        // texture triangle, (0.5,0.5), (0,0) and (1,0), and Triangle turns the bottom wedge to
        // face -Z.
        Builder.Triangle(V(Up * 50.0f, Up, 0.5f, 0.5f), V(N0 * 50.0f + Up * 50.0f, Up, 0, 0), V(N1 * 50.0f + Up * 50.0f, Up, 1, 0), Up);
        Builder.Triangle(V(-Up * 50.0f, -Up, 0.5f, 0.5f), V(N0 * 50.0f - Up * 50.0f, -Up, 0, 0), V(N1 * 50.0f - Up * 50.0f, -Up, 1, 0), -Up);
    }
    return Builder.Make(TEXT("Cylinder"));
}
} // namespace

void UStaticMesh::RegisterBasicShapes()
{
    // Only factories are registered here, and a mesh is built when its path is first loaded. The
    // cast makes each lambda return UObject*, as the factory type needs.
    UObjectStandIn::RegisterAsset(TEXT("/Engine/BasicShapes/Plane.Plane"), [] { return static_cast<UObject*>(MakePlane()); });
    UObjectStandIn::RegisterAsset(TEXT("/Engine/BasicShapes/Cube.Cube"), [] { return static_cast<UObject*>(MakeCube()); });
    UObjectStandIn::RegisterAsset(TEXT("/Engine/BasicShapes/Sphere.Sphere"), [] { return static_cast<UObject*>(MakeSphere()); });
    UObjectStandIn::RegisterAsset(TEXT("/Engine/BasicShapes/Cylinder.Cylinder"), [] { return static_cast<UObject*>(MakeCylinder()); });
}
