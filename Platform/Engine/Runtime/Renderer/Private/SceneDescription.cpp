// What a capture would draw, for another renderer to draw the same: the benchmark's and the
// tests' reference draws the triangles and textures described here.
#include "CaptureFrame.h"

#include "CoreGlobals.h"
#include "EngineStandIn/CaptureGeometry.h"

namespace Renderer
{
// Fills Out with the view, lighting and grading, then appends each drawable primitive: world
// positions and normals from TransformVertices, and its local positions, UVs, indices, material
// parameters and bound textures' texels. Out.Primitives is appended to and never cleared here.
void DescribeScene(const FSceneSnapshot& Scene, FCaptureGeometry& Out)
{
    const FSceneView& View = Scene.View;
    const FSceneLighting& Light = Scene.Lighting;
    Out.ViewToWorld = View.ViewToWorld;
    Out.HorizontalFOV = View.HorizontalFOV;
    Out.NearPlane = GNearClippingPlane;
    Out.bFinalColor = View.bFinalColor;
    Out.bLighting = View.ShowFlags.Lighting;
    Out.bHasSun = Light.bHasSun;
    Out.SunDirection = Light.SunDirection;
    Out.SunColor = Light.SunColor;
    Out.Ambient = Light.Ambient;
    // Fog is described only where the scene has height fog and the view shows it, as Prepare
    // decides for a capture's shading.
    Out.bFog = Light.bHasHeightFog && View.ShowFlags.Fog;
    Out.FogDensity = Light.FogDensity;
    Out.FogHeightFalloff = Light.FogHeightFalloff;
    Out.FogHeight = Light.FogHeight;
    Out.FogColor = Light.FogColor;
    // The same background Prepare gives a frame: the sky colour with zero alpha, or transparent
    // black.
    Out.Background = Light.bHasSky && View.ShowFlags.AtmosphericFog ? FLinearColor(Light.SkyColor.R, Light.SkyColor.G, Light.SkyColor.B, 0.0f)
                                                                    : FLinearColor(0.0f, 0.0f, 0.0f, 0.0f);
    const FGrading Grading(View);
    Out.Exposure = Grading.Exposure;
    // A factor the view does not override is written as 1, so the reference can apply all three
    // without flags: with bSaturation false, FGrading's computed values are not used.
    for (int32_t C = 0; C < 3; ++C)
    {
        Out.Saturation[C] = Grading.bSaturation ? Grading.Saturation[C] : 1.0f;
        Out.Gain[C] = Grading.bGain ? Grading.Gain[C] : 1.0f;
    }
    for (const FScenePrimitive& Primitive : Scene.Primitives)
    {
        // Unlike Prepare, blended materials that leave pixels as they are are kept, and primitives
        // stay in scene order, unsorted.
        if (!Primitive.Mesh || !Primitive.Material.Description)
        {
            continue;
        }
        const FMaterialDescription& Material = *Primitive.Material.Description;
        // Bound lets the texels be read below, with a parameter without a texture reading its
        // default colour.
        const FBoundMaterial Bound(Primitive.Material);
        FCapturePrimitive Described;
        Described.Positions.resize(static_cast<size_t>(Primitive.Mesh->Vertices.Num()));
        Described.Normals.resize(static_cast<size_t>(Primitive.Mesh->Vertices.Num()));
        // Every vertex, [0, Num), is transformed into the two arrays sized just above.
        TransformVertices(Primitive, Bound, 0, Primitive.Mesh->Vertices.Num(), Described.Positions.data(), Described.Normals.data());
        for (const FStaticMeshVertex& Vertex : Primitive.Mesh->Vertices)
        {
            Described.UVs.push_back(Vertex.UV);
            Described.LocalPositions.push_back(Vertex.Position);
        }
        Described.LocalToWorld = Primitive.LocalToWorld;
        for (const uint32 Index : Primitive.Mesh->Indices)
        {
            Described.Indices.push_back(Index);
        }
        Described.Material.Path = TCHAR_TO_UTF8(*Material.Path);
        Described.Material.BlendMode = Material.BlendMode;
        Described.Material.ShadingModel = Material.ShadingModel;
        Described.Material.bTwoSided = Material.bTwoSided;
        Described.Material.Vectors.assign(Primitive.Material.Vectors.GetData(), Primitive.Material.Vectors.GetData() + Primitive.Material.Vectors.Num());
        Described.Material.Scalars.assign(Primitive.Material.Scalars.GetData(), Primitive.Material.Scalars.GetData() + Primitive.Material.Scalars.Num());
        // Texels are pushed row by row, so texel (X, Y) lands at Y * Width + X: at width 4, texel
        // (1, 2) is index 9.
        for (const FMaterialTexture& Texture : Bound.Textures)
        {
            FCaptureTexture Texels;
            Texels.Width = Texture.GetWidth();
            Texels.Height = Texture.GetHeight();
            for (int32_t Y = 0; Y < Texels.Height; ++Y)
            {
                for (int32_t X = 0; X < Texels.Width; ++X)
                {
                    Texels.Texels.push_back(Texture.Load(X, Y));
                }
            }
            Described.Material.Textures.push_back(std::move(Texels));
        }
        Out.Primitives.push_back(std::move(Described));
    }
}
} // namespace Renderer
