// The demo's real scene for drawing it twice, by this renderer and by a reference: the demo level
// with the plugin active against a real quorvel-service, ticked until the video input's grid and
// the viewfinder's picture have come, then the service paused so that every draw sees the same
// pictures. And what is needed to hold two pictures of it side by side.
#pragma once

#include "TestSupport.h"

#include "EngineStandIn/CaptureGeometry.h"

#include <memory>
#include <string>
#include <vector>

class USceneCaptureComponent2D;

namespace QuorvelTest
{
struct FDemoSession
{
    FTestEngine Engine;
    FTempDir Work;
    std::unique_ptr<FServiceProcess> Service;
    USceneCaptureComponent2D* Capture = nullptr;
    bool bReady = false;

    FDemoSession();
    ~FDemoSession();

    // What the capture draws, without the camera's own cutoff plane (a full layer has none).
    Renderer::FCaptureGeometry Geometry();
    // Captures into a new Width × Height target; its pixels, top row first, four floats each.
    std::vector<float> CaptureAt(int32_t Width, int32_t Height);
};

// How many triangles a material draws in the scene, and the widest texture it reads.
void CountScene(const Renderer::FCaptureGeometry& Scene, const char* Material, size_t& Triangles, int32_t& TextureWidth);

// With QUORVEL_BENCHMARK_IMAGES set to a folder, a picture goes there as PNG, to be looked at.
void WriteImage(const std::string& Name, const std::vector<float>& Pixels, int32_t Width, int32_t Height);

// Two pictures of one scene, pixel by pixel. A pixel differs where a colour channel is more than
// 2/255 apart (the pictures are tone mapped into 0..1) or where one covers it and the other does
// not. It is on an edge where, in either picture, it differs so from one of its four neighbours.
struct FPictureComparison
{
    size_t Pixels = 0;
    size_t Differ = 0;
    size_t CoverageDiffers = 0;
    size_t DifferOffEdges = 0;
    // The largest difference of a colour channel, off edges and anywhere.
    float LargestOffEdges = 0.0f;
    float Largest = 0.0f;
};
FPictureComparison ComparePictures(const std::vector<float>& A, const std::vector<float>& B, int32_t Width, int32_t Height);
} // namespace QuorvelTest
