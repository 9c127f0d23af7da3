/*
 * Builds the demo level with the SDK actor and a service started on a one-camera scenario, then
 * ticks until the video grid and the viewfinder picture appear in what a capture sees, and stops
 * the service process so its pictures hold still for every later draw. The capture component
 * stands at the front camera's place, graded like the player's view. Geometry gathers what it
 * draws with cutoff planes hidden, and CaptureAt draws it into a fresh float target. The free
 * functions count a material's triangles, save pictures as PNG when asked, and compare two
 * pictures pixel by pixel, setting edge pixels apart.
 */
#include "DemoSession.h"

#include "DemoScene.h"
#include "TargetPixels.h"

#include "Components/SceneCaptureComponent2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "QuorvelSdkActor.h"
#include "Rendering/ForegroundCutoffMeshComponent.h"
#include "RenderingThread.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace QuorvelTest
{
namespace
{
// One camera with both layers and the video input projected into it, and a viewfinder.
const char* const SessionScenario = R"({"steps": [
  {"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
    {"identifier": "cam_front", "fieldOfView": 60.0,
     "currentPosition": {"x": 0.0, "y": 1.6, "z": -2.5}, "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0},
     "renderResolutionWidth": 640, "renderResolutionHeight": 360, "renderFramerate": 30,
     "usesForeground": true, "usesFullRender": true, "videoInputIds": ["webcam_1"]}]},
  {"at": 0.1, "call": "UpdateVideoInputMetadata", "videoInputs": [
    {"identifier": "webcam_1", "fieldOfView": 44.0,
     "currentPosition": {"x": 0.0, "y": 1.0, "z": -2.5}, "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0},
     "projectToUser": false, "projectToCameras": ["cam_front"]}]},
  {"at": 0.1, "call": "UpdateViewfinderMetadata", "viewfinders": [
    {"identifier": "monitor", "currentPosition": {"x": -1.3, "y": 1.9, "z": 1.5},
     "currentRotation": {"w": 0.0, "x": 0.0, "y": 1.0, "z": 0.0}, "currentScale": {"x": 0.9, "y": 0.9, "z": 0.9}}]},
  {"at": 0.1, "call": "UpdateTrackedObjectMetadata", "trackedObjects": [
    {"identifier": "hmd", "objectType": 1, "connected": true,
     "position": {"x": 0.0, "y": 1.7, "z": 0.0}, "rotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0}}]}]})";
} // namespace

// Materials are matched by a substring of their path, so every primitive whose path contains
// Material counts. Indices are taken three to a triangle, with any remainder dropped. TextureWidth
// is the widest texture of any matching primitive, and 0 when nothing matches.
void CountScene(const Renderer::FCaptureGeometry& Scene, const char* Material, size_t& Triangles, int32_t& TextureWidth)
{
    Triangles = 0;
    TextureWidth = 0;
    for (const Renderer::FCapturePrimitive& Primitive : Scene.Primitives)
    {
        if (Primitive.Material.Path.find(Material) != std::string::npos)
        {
            Triangles += Primitive.Indices.size() / 3;
            for (const Renderer::FCaptureTexture& Texture : Primitive.Material.Textures)
            {
                TextureWidth = std::max(TextureWidth, Texture.Width);
            }
        }
    }
}

FDemoSession::FDemoSession()
{
    QuorvelDemo::BuildDemoScene(Engine.World());
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Engine.World()->BeginPlay();
    // The scenario goes on disk first, since the service is handed only its path.
    WriteFile(Work / "scenario.json", SessionScenario);
    Service = std::make_unique<FServiceProcess>(std::vector<std::string>{"--scenario", Work / "scenario.json"});
    Service->WaitUntilRunning();
    AActor* Camera = Engine.World()->SpawnActor<AActor>();
    Capture = NewObject<USceneCaptureComponent2D>(Camera);
    Camera->SetRootComponent(Capture);
    Capture->RegisterComponent();
    // It captures only when CaptureScene is called from CaptureAt, not on engine ticks.
    Capture->bCaptureEveryFrame = false;
    // The picture is taken after post-processing, in the 0..1 range that the comparison's 2/255
    // step assumes.
    Capture->CaptureSource = SCS_FinalColorLDR;
    Capture->FOVAngle = 90.0f;
    // The front camera's place, as its full layer is made: graded as the player's view.
    Capture->SetWorldLocationAndRotation(FVector(-250.0f, 0.0f, 160.0f), FQuat::Identity);
    Capture->PostProcessSettings.bOverride_AutoExposureBias = true;
    Capture->PostProcessSettings.AutoExposureBias = 0.3f;
    Capture->PostProcessSettings.bOverride_ColorSaturation = true;
    Capture->PostProcessSettings.ColorSaturation = FVector4(1.0f, 1.0f, 1.0f, 1.25f);
    Capture->PostProcessBlendWeight = 1.0f;
    // This waits at most 20 seconds. If the pictures never come, bReady stays false and the
    // constructor still returns, so callers must check it.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!bReady && std::chrono::steady_clock::now() < Deadline)
    {
        // Each round ticks, then waits 20 ms to give the service time to write, then gathers the
        // geometry again to see what has arrived.
        Engine.Tick(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        size_t Grid = 0;
        size_t Screen = 0;
        int32_t VideoWidth = 0;
        int32_t PictureWidth = 0;
        const Renderer::FCaptureGeometry Scene = Geometry();
        CountScene(Scene, "/ProjectVideo.", Grid, VideoWidth);
        CountScene(Scene, "/DisplayViewfinder.", Screen, PictureWidth);
        // Ready needs more than 1000 triangles of video grid, and both the video's and the
        // viewfinder's textures wider than one texel.
        bReady = Grid > 1000 && VideoWidth > 1 && PictureWidth > 1;
    }
    // The service writes its video into shared memory as it plays: paused, every draw sees the
    // same pictures.
    Service->Signal(SIGSTOP);
}

FDemoSession::~FDemoSession()
{
    // The service is resumed here in the body, before the member destructors run and destroy
    // Service.
    Service->Signal(SIGCONT);
}

// The hidden list is rebuilt on each call from the cutoff components now active, so planes made
// since the last call are hidden too. Each plane is hidden through the actor that owns it.
Renderer::FCaptureGeometry FDemoSession::Geometry()
{
    Capture->HiddenActors.Empty();
    for (UForegroundCutoffMeshComponent* Cutoff : UForegroundCutoffMeshComponent::Active)
    {
        Capture->HiddenActors.Add(Cutoff->GetOwner());
    }
    return Renderer::GatherCaptureGeometry(*Capture);
}

std::vector<float> FDemoSession::CaptureAt(int32_t Width, int32_t Height)
{
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    // Rooting keeps the new target from being collected while the capture draws into it.
    // RemoveFromRoot at the end releases it.
    Target->AddToRoot();
    Target->InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height), PF_FloatRGBA, true);
    Target->UpdateResourceImmediate(true);
    Capture->TextureTarget = Target;
    Capture->CaptureScene();
    std::vector<float> Out;
    Out.reserve(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4);
    for (const FLinearColor& C : ReadTargetColours(Target))
    {
        Out.insert(Out.end(), {C.R, C.G, C.B, C.A});
    }
    // The capture is detached again so that it keeps no pointer to a target that is no longer
    // rooted.
    Capture->TextureTarget = nullptr;
    Target->RemoveFromRoot();
    return Out;
}

// Does nothing unless QUORVEL_BENCHMARK_IMAGES is set. Each value is clamped to 0..1, then scaled
// and rounded, so 0.5 becomes 128. A row stride of 0 asks libpng for packed rows. A failed write
// is only reported on stderr.
void WriteImage(const std::string& Name, const std::vector<float>& Pixels, int32_t Width, int32_t Height)
{
    const char* Folder = std::getenv("QUORVEL_BENCHMARK_IMAGES");
    if (!Folder)
    {
        return;
    }
    std::vector<uint8_t> Bytes;
    for (const float V : Pixels)
    {
        Bytes.push_back(static_cast<uint8_t>(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)));
    }
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    Image.width = static_cast<png_uint_32>(Width);
    Image.height = static_cast<png_uint_32>(Height);
    Image.format = PNG_FORMAT_RGBA;
    const std::string Path = std::string(Folder) + "/" + Name + ".png";
    if (!png_image_write_to_file(&Image, Path.c_str(), 0, Bytes.data(), 0, nullptr))
    {
        std::fprintf(stderr, "cannot write %s\n", Path.c_str());
    }
}

namespace
{
// 2/255 is about 0.0078, the colour tolerance the header describes.
constexpr float Step = 2.0f / 255.0f;

// The largest colour difference of two pixels, and whether their coverage differs.
float ColourDifference(const float* A, const float* B)
{
    return std::max({std::abs(A[0] - B[0]), std::abs(A[1] - B[1]), std::abs(A[2] - B[2])});
}

bool CoverageDiffers(const float* A, const float* B)
{
    // Coverage is alpha compared at half a unit, so 0 against 1 differs but 0.3 against 0.7 does
    // not.
    return std::abs(A[3] - B[3]) > 0.5f;
}

// Neighbours outside the picture are skipped, so a corner pixel is compared with two neighbours
// and an inner one with four.
bool OnAnEdge(const std::vector<float>& Picture, int32_t X, int32_t Y, int32_t Width, int32_t Height)
{
    const float* Here = &Picture[(static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)) * 4];
    const int32_t Steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& S : Steps)
    {
        const int32_t NX = X + S[0];
        const int32_t NY = Y + S[1];
        if (NX < 0 || NY < 0 || NX >= Width || NY >= Height)
        {
            continue;
        }
        const float* There = &Picture[(static_cast<size_t>(NY) * static_cast<size_t>(Width) + static_cast<size_t>(NX)) * 4];
        if (ColourDifference(Here, There) > Step || CoverageDiffers(Here, There))
        {
            return true;
        }
    }
    return false;
}
} // namespace

FPictureComparison ComparePictures(const std::vector<float>& A, const std::vector<float>& B, int32_t Width, int32_t Height)
{
    FPictureComparison Result;
    Result.Pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    // Pictures of the wrong size count every pixel as differing, off edges too. Both largest
    // differences stay 0.
    if (A.size() != Result.Pixels * 4 || B.size() != Result.Pixels * 4)
    {
        Result.Differ = Result.Pixels;
        Result.DifferOffEdges = Result.Pixels;
        return Result;
    }
    for (int32_t Y = 0; Y < Height; ++Y)
    {
        for (int32_t X = 0; X < Width; ++X)
        {
            const size_t At = (static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)) * 4;
            const float Colour = ColourDifference(&A[At], &B[At]);
            const bool bCoverage = CoverageDiffers(&A[At], &B[At]);
            // An edge in either picture counts, so an outline shifted by one pixel is excused on
            // both sides of the shift.
            const bool bEdge = OnAnEdge(A, X, Y, Width, Height) || OnAnEdge(B, X, Y, Width, Height);
            Result.Largest = std::max(Result.Largest, Colour);
            if (!bEdge)
            {
                Result.LargestOffEdges = std::max(Result.LargestOffEdges, Colour);
            }
            if (Colour > Step || bCoverage)
            {
                ++Result.Differ;
                // The bools add as 0 or 1.
                Result.CoverageDiffers += bCoverage;
                Result.DifferOffEdges += !bEdge;
            }
        }
    }
    return Result;
}
} // namespace QuorvelTest
