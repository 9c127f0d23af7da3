#include "TargetPixels.h"

#include "Components/SceneCaptureComponent2D.h"
#include "D3D11StandIn/GpuQueue.h"
#include "DynamicRHI.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialShading.h"
#include "RenderingThread.h"

#include <d3d11.h>

#include <cstring>

namespace QuorvelTest
{
namespace
{
std::vector<uint16> ReadHalfs(UTextureRenderTarget2D* Target, int32& OutWidth, int32& OutHeight)
{
    FlushRenderingCommands();
    D3D11StandIn::FinishQueuedWork(static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice()));
    auto* Texture = static_cast<ID3D11Texture2D*>(Target->GameThread_GetRenderTargetResource()->TextureRHI->GetNativeResource());
    D3D11_TEXTURE2D_DESC Desc;
    Texture->GetDesc(&Desc);
    unsigned Pitch = 0;
    const uint8* Pixels = D3D11StandIn::TexturePixels(Texture, &Pitch);
    OutWidth = static_cast<int32>(Desc.Width);
    OutHeight = static_cast<int32>(Desc.Height);
    // A row is four halves a pixel: a 3-wide target gives Row = 12 halves, or 24 bytes, copied
    // from each source row whatever its pitch.
    const size_t Row = static_cast<size_t>(Desc.Width) * 4;
    std::vector<uint16> Out(Row * Desc.Height);
    for (size_t Y = 0; Y < Desc.Height; ++Y)
    {
        std::memcpy(Out.data() + Y * Row, Pixels + Y * Pitch, Row * sizeof(uint16));
    }
    return Out;
}
} // namespace

std::vector<uint16> ReadTargetHalfs(UTextureRenderTarget2D* Target)
{
    int32 Width = 0;
    int32 Height = 0;
    return ReadHalfs(Target, Width, Height);
}

std::vector<FLinearColor> ReadTargetColours(UTextureRenderTarget2D* Target)
{
    int32 Width = 0;
    int32 Height = 0;
    const std::vector<uint16> Halfs = ReadHalfs(Target, Width, Height);
    // The packed copy holds 8 bytes a pixel, so its row pitch is Width × 8 with no padding.
    const FMaterialTexture Image(reinterpret_cast<const uint8*>(Halfs.data()), static_cast<uint32>(Width) * 8, Width, Height,
                                 DXGI_FORMAT_R16G16B16A16_FLOAT);
    std::vector<FLinearColor> Out;
    Out.reserve(Halfs.size() / 4);
    for (int32 Y = 0; Y < Height; ++Y)
    {
        for (int32 X = 0; X < Width; ++X)
        {
            Out.push_back(Image.Load(X, Y));
        }
    }
    return Out;
}

UTextureRenderTarget2D* MakeHalfTarget(int32 Width, int32 Height)
{
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    // Rooted so garbage collection leaves the target alone until the test removes it from the
    // root.
    Target->AddToRoot();
    Target->InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height), PF_FloatRGBA, true);
    Target->UpdateResourceImmediate(true);
    return Target;
}

USceneCaptureComponent2D* SpawnSceneCapture(UWorld* World, UTextureRenderTarget2D* Target)
{
    AActor* Camera = World->SpawnActor<AActor>();
    auto* Capture = NewObject<USceneCaptureComponent2D>(Camera);
    Camera->SetRootComponent(Capture);
    Capture->RegisterComponent();
    // The capture draws only when the test asks for one, not each frame.
    Capture->bCaptureEveryFrame = false;
    Capture->TextureTarget = Target;
    Capture->FOVAngle = 90.0f;
    Capture->CaptureSource = SCS_SceneColorHDR;
    return Capture;
}
} // namespace QuorvelTest
