// Viewfinders in the world: the actor's pose and size from its record and the image's aspect, and
// the image it shows (pixels read back from a capture facing it).
#include "AnnouncedTexture.h"
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Components/SceneCaptureComponent2D.h"
#include "D3D11StandIn/GpuQueue.h"
#include "Data/SdkData.h"
#include "DynamicRHI.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "Materials/MaterialShading.h"
#include "Quorvel.h"
#include "RenderingThread.h"
#include "Sharing/SharedTextureReceiver.h"
#include "Viewfinders/ExpViewfinder.h"
#include "Viewfinders/ExpViewfinderSpawner.h"

#include <d3d11.h>
#include <gtest/gtest.h>

using namespace QuorvelTest;
using quorvel::data::Viewfinder;

namespace
{
// Builds a record at a position with only the rotation's w set and the same scale on all three
// axes.
Viewfinder Record(const std::string& Id, double X, double Y, double Z, double Scale)
{
    Viewfinder Out;
    Out.__set_identifier(Id);
    Out.currentPosition.x = X;
    Out.currentPosition.y = Y;
    Out.currentPosition.z = Z;
    Out.currentRotation.w = 1.0;
    Out.currentScale.x = Scale;
    Out.currentScale.y = Scale;
    Out.currentScale.z = Scale;
    return Out;
}

// Each test gets its own engine and world with a registered viewfinder spawner. The textures
// announced through ShareView are held in Announced for the whole test.
class Viewfinders : public ::testing::Test
{
protected:
    FTestEngine Engine;
    UExpViewfinderSpawner* Spawner = nullptr;
    std::vector<std::unique_ptr<FAnnouncedTexture>> Announced;

    Viewfinders()
    {
        Engine.World()->BeginPlay();
        AActor* Owner = Engine.World()->SpawnActor<AActor>();
        Spawner = NewObject<UExpViewfinderSpawner>(Owner);
        Owner->SetRootComponent(Spawner);
        Spawner->RegisterComponent();
    }
    ~Viewfinders() override
    {
        // Only the records are cleared here.
        SdkData::Viewfinders.clear();
    }

    // The service shares "{Id}_view": the left half red, the right half blue.
    void ShareView(const std::string& Id, UINT Width, UINT Height)
    {
        // Four floats per pixel, in RGBA order.
        std::vector<float> Pixels(static_cast<size_t>(Width) * Height * 4);
        for (UINT Y = 0; Y < Height; ++Y)
        {
            for (UINT X = 0; X < Width; ++X)
            {
                float* P = &Pixels[(static_cast<size_t>(Y) * Width + X) * 4];
                // Columns below Width / 2 are red; with 64 columns, 0 to 31 are red and 32 to 63
                // blue.
                const bool bLeft = X < Width / 2;
                P[0] = bLeft ? 1.0f : 0.0f;
                P[1] = 0.0f;
                P[2] = bLeft ? 0.0f : 1.0f;
                P[3] = 1.0f;
            }
        }
        Announced.push_back(std::make_unique<FAnnouncedTexture>(Id + "_view", Width, Height, DXGI_FORMAT_R32G32B32A32_FLOAT, Pixels.data(), 16));
    }
};
} // namespace

TEST_F(Viewfinders, AViewfinderStandsAtItsPoseAsWideAsItsImage)
{
    // Record position (0, 1.5, 2) in metres lands at (200, 0, 150): the record's z becomes the
    // engine's X, its x becomes Y and its y becomes Z, each times 100.
    SdkData::Viewfinders = {Record("screen", 0.0, 1.5, 2.0, 0.5)};
    Spawner->SynchronizeSpawnedViewfinders();
    AExpViewfinder* Screen = Spawner->GetSpawnedViewfinders()[0];
    ASSERT_NE(Screen, nullptr);
    EXPECT_EQ(Screen->GetDisplayMaterial()->GetTextureParameterValue(FName(TEXT("DisplayTex"))), nullptr) << "no image yet";
    Screen->Tick(0.0f);
    const FVector Location = Screen->GetRootComponent()->RelativeLocation;
    EXPECT_FLOAT_EQ(Location.X, 200.0f);
    EXPECT_FLOAT_EQ(Location.Y, 0.0f);
    EXPECT_FLOAT_EQ(Location.Z, 150.0f);
    ShareView("screen", 1920, 1080);
    // Announcing the view is enough for the receiver to have a texture before any tick, and the
    // material's DisplayTex must already point at it.
    ASSERT_NE(Screen->GetReceiver()->Texture, nullptr);
    EXPECT_EQ(Screen->GetDisplayMaterial()->GetTextureParameterValue(FName(TEXT("DisplayTex"))), static_cast<UTexture*>(Screen->GetReceiver()->Texture));
    EXPECT_EQ(Screen->GetReceiver()->Texture->SRGB, 1);
    Screen->Tick(0.0f);
    const FVector Scale = Screen->GetDisplayMesh()->RelativeScale3D;
    // The mesh's X scale is the record's 0.5 times the image's aspect: 0.5 x 1920 / 1080 = 8/9; Y
    // and Z keep the record's 0.5.
    EXPECT_NEAR(Scale.X, 8.0f / 9.0f, 1e-6f);
    EXPECT_FLOAT_EQ(Scale.Y, 0.5f);
    EXPECT_FLOAT_EQ(Scale.Z, 0.5f);
    // A record gone before its actor: nothing changes, nothing fails.
    SdkData::Viewfinders.clear();
    // With its record gone, a tick must not fail and must leave the actor where it was.
    Screen->Tick(0.0f);
    EXPECT_FLOAT_EQ(Screen->GetRootComponent()->RelativeLocation.X, 200.0f);
}

TEST_F(Viewfinders, AViewfinderShowsItsImageTheRightWayRound)
{
    // A 1 m screen 2 m in front of a capture at the origin, facing it.
    SdkData::Viewfinders = {Record("screen", 0.0, 0.0, 2.0, 1.0)};
    Spawner->SynchronizeSpawnedViewfinders();
    AExpViewfinder* Screen = Spawner->GetSpawnedViewfinders()[0];
    ShareView("screen", 64, 64);
    Screen->Tick(0.0f);
    constexpr int32 Size = 32;
    auto* Target = NewObject<UTextureRenderTarget2D>();
    // Rooted so the collector keeps the target during the test; it is unrooted at the end.
    Target->AddToRoot();
    Target->InitCustomFormat(Size, Size, PF_FloatRGBA, true);
    Target->UpdateResourceImmediate(true);
    AActor* Camera = Engine.World()->SpawnActor<AActor>();
    auto* Capture = NewObject<USceneCaptureComponent2D>(Camera);
    Camera->SetRootComponent(Capture);
    Capture->RegisterComponent();
    // The capture draws only when CaptureScene is called.
    Capture->bCaptureEveryFrame = false;
    Capture->CaptureSource = SCS_SceneColorHDR;
    Capture->TextureTarget = Target;
    Capture->FOVAngle = 60.0f;
    // The screen's face points back along the root's forward axis: look at it from in front.
    Capture->SetWorldLocationAndRotation(FVector(400.0f, 0.0f, 0.0f), FRotator(0.0f, 180.0f, 0.0f).Quaternion());
    Capture->CaptureScene();
    FlushRenderingCommands();
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    // The capture is flushed from the rendering thread, and its queued GPU work finished, before
    // the target's pixels are read.
    D3D11StandIn::FinishQueuedWork(Device);
    auto* Native = static_cast<ID3D11Texture2D*>(Target->GameThread_GetRenderTargetResource()->TextureRHI->GetNativeResource());
    unsigned Pitch = 0;
    const uint8* Pixels = D3D11StandIn::TexturePixels(Native, &Pitch);
    const FMaterialTexture Image(Pixels, Pitch, Size, Size, DXGI_FORMAT_R16G16B16A16_FLOAT);
    // Samples 3 texels left and right of the centre on the middle row.
    const FLinearColor Left = Image.Load(Size / 2 - 3, Size / 2);
    const FLinearColor Right = Image.Load(Size / 2 + 3, Size / 2);
    EXPECT_GT(Left.R, 0.9f) << "the image's left half on the viewer's left";
    EXPECT_LT(Left.B, 0.1f);
    EXPECT_GT(Right.B, 0.9f) << "the image's right half on the viewer's right";
    EXPECT_LT(Right.R, 0.1f);
    // Corner pixel (0, 0) must have zero alpha: nothing is drawn around the screen.
    EXPECT_EQ(Image.Load(0, 0).A, 0.0f) << "around the screen: nothing";
    Target->RemoveFromRoot();
}
