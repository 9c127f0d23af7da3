// For benchmarks that draw the same scene with another renderer: what a scene capture would draw
// now, in world space, with its materials' parameters, textures, lights and grading.
#pragma once

#include "CoreMinimal.h"

#include <cstdint>
#include <string>
#include <vector>

class USceneCaptureComponent2D;

namespace Renderer
{
struct FCaptureTexture
{
    int32_t Width = 0;
    int32_t Height = 0;
    // Row by row from the top.
    std::vector<FLinearColor> Texels;
};

struct FCaptureMaterial
{
    std::string Path;
    int32_t BlendMode = 0;
    int32_t ShadingModel = 0;
    bool bTwoSided = false;
    std::vector<FLinearColor> Vectors;
    std::vector<float> Scalars;
    std::vector<FCaptureTexture> Textures;
};

struct FCapturePrimitive
{
    // After the material's vertex stage; Indices in threes, as drawn.
    std::vector<FVector> Positions;
    // Before it, in the mesh's own space, and where the mesh stands: for a reference that runs
    // the material's vertex stage itself.
    std::vector<FVector> LocalPositions;
    FTransform LocalToWorld;
    std::vector<FVector> Normals;
    std::vector<FVector2D> UVs;
    std::vector<uint32_t> Indices;
    FCaptureMaterial Material;
};

struct FCaptureGeometry
{
    FTransform ViewToWorld;
    float HorizontalFOV = 90.0f;
    float NearPlane = 10.0f;
    bool bFinalColor = false;
    bool bLighting = true;
    bool bHasSun = false;
    FVector SunDirection;
    FLinearColor SunColor;
    FLinearColor Ambient;
    bool bFog = false;
    float FogDensity = 0.0f;
    float FogHeightFalloff = 0.0f;
    float FogHeight = 0.0f;
    FLinearColor FogColor;
    // Where nothing is drawn (alpha 0).
    FLinearColor Background;
    // Exposure, then saturation about the luminance, then gain, then the film curve.
    float Exposure = 1.0f;
    float Saturation[3] = {1.0f, 1.0f, 1.0f};
    float Gain[3] = {1.0f, 1.0f, 1.0f};
    std::vector<FCapturePrimitive> Primitives;
};

// Game thread; waits for the rendering thread first.
FCaptureGeometry GatherCaptureGeometry(const USceneCaptureComponent2D& Capture);
} // namespace Renderer
