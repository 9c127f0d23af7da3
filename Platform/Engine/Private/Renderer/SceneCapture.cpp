/*
 * Components and capture code that read the game world into a renderer snapshot and hand it on for
 * drawing. CaptureScene records its transform, gathers visible meshes with a material, plus the
 * sun, sky light, height fog and atmosphere, and queues a render command that runs the capture job
 * on the target. GatherCaptureGeometry gathers the same snapshot but describes it instead of
 * drawing it. TickComponent captures every frame, or on movement compared with the transform of
 * the last capture.
 */
#include "Camera/CameraComponent.h"
#include "Camera/PlayerCameraManager.h"
#include "Components/LightComponents.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/Engine.h"
#include "Engine/StaticMesh.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineStandIn/CaptureGeometry.h"
#include "EngineStandIn/RenderCommands.h"
#include "GameFramework/PlayerController.h"
#include "HAL/IConsoleManager.h"
#include "ProceduralMeshComponent.h"
#include "Materials/MaterialInterface.h"
#include "RenderingThread.h"
#include "RendererInterface/SceneRenderer.h"
#include "Stats/Stats.h"

// ---- Static meshes ----

bool UStaticMeshComponent::SetStaticMesh(UStaticMesh* NewMesh)
{
    StaticMesh = NewMesh;
    // Any mesh, null included, is accepted.
    return true;
}

UMaterialInterface* UStaticMeshComponent::GetMaterial(int32 ElementIndex) const
{
    // Only element 0 can hold a material; every other index gives null.
    return ElementIndex == 0 ? OverrideMaterial : nullptr;
}

void UStaticMeshComponent::SetMaterial(int32 ElementIndex, UMaterialInterface* Material)
{
    if (ElementIndex == 0)
    {
        OverrideMaterial = Material;
    }
}

// ---- The player's view ----

void APlayerController::BeginPlay()
{
    Super::BeginPlay();
    // The camera manager is spawned here or by SetViewTarget, whichever comes first, so a view
    // target set before BeginPlay still has a manager to hold it.
    if (!PlayerCameraManager && GetWorld())
    {
        PlayerCameraManager = GetWorld()->SpawnActor<APlayerCameraManager>();
    }
}

void APlayerController::SetViewTarget(AActor* NewViewTarget)
{
    if (!PlayerCameraManager && GetWorld())
    {
        PlayerCameraManager = GetWorld()->SpawnActor<APlayerCameraManager>();
    }
    if (PlayerCameraManager)
    {
        PlayerCameraManager->SetViewTarget(NewViewTarget);
    }
}

AActor* APlayerController::GetViewTarget() const
{
    return PlayerCameraManager ? PlayerCameraManager->GetViewTarget() : nullptr;
}

APlayerController* UEngine::GetFirstLocalPlayerController(const UWorld* World)
{
    if (!World)
    {
        return nullptr;
    }
    // The first valid controller in the world's actor order.
    for (AActor* Actor : World->GetActors())
    {
        if (APlayerController* Controller = Cast<APlayerController>(Actor))
        {
            if (IsValid(Controller))
            {
                return Controller;
            }
        }
    }
    return nullptr;
}

// ---- Scene capture ----

namespace
{
bool IsShown(const USceneComponent* Component)
{
    // Any invisible component up the attachment chain hides it; bHiddenInGame is checked on the
    // component alone.
    for (const USceneComponent* C = Component; C; C = C->GetAttachParent())
    {
        if (!C->bVisible)
        {
            return false;
        }
    }
    return !Component->bHiddenInGame;
}

Renderer::FSceneSnapshot GatherScene(const USceneCaptureComponent2D& Capture, UWorld& World)
{
    Renderer::FSceneSnapshot Scene;
    Renderer::FSceneView& View = Scene.View;
    View.ViewToWorld = Capture.GetComponentTransform();
    // Scale is dropped, so the view transform carries only rotation and location.
    View.ViewToWorld.SetScale3D(FVector(1.0f));
    View.HorizontalFOV = Capture.FOVAngle;
    View.bFinalColor = Capture.CaptureSource == SCS_FinalColorLDR;
    View.ShowFlags = Capture.ShowFlags;
    const IConsoleVariable* AllowClipPlane = IConsoleManager::Get().FindConsoleVariable(TEXT("r.AllowGlobalClipPlane"));
    // The clip plane needs both the component's flag and the console variable set nonzero; a
    // missing variable turns it off.
    View.bClipPlane = Capture.bEnableClipPlane && AllowClipPlane && AllowClipPlane->GetInt() != 0;
    View.ClipPlaneBase = Capture.ClipPlaneBase;
    View.ClipPlaneNormal = Capture.ClipPlaneNormal;
    View.PostProcess = Capture.PostProcessSettings;
    View.PostProcessWeight = Capture.PostProcessBlendWeight;

    Renderer::FSceneLighting& Lighting = Scene.Lighting;
    for (AActor* Actor : World.GetActors())
    {
        if (!IsValid(Actor) || Actor->IsHidden())
        {
            continue;
        }
        // Being in HiddenActors removes only the actor's meshes; its lights and fog still count.
        const bool bHiddenFromCapture = Capture.HiddenActors.Contains(Actor);
        for (UActorComponent* Component : Actor->GetComponents())
        {
            if (!IsValid(Component) || !Component->IsRegistered())
            {
                continue;
            }
            if (const auto* Mesh = Cast<UStaticMeshComponent>(Component))
            {
                UMaterialInterface* Material = Mesh->GetMaterial(0);
                // A mesh is drawn only with render data, a material on element 0, and every attach
                // parent visible.
                if (bHiddenFromCapture || !Mesh->StaticMesh || !Mesh->StaticMesh->RenderData || !Material || !IsShown(Mesh))
                {
                    continue;
                }
                Scene.Primitives.push_back({Mesh->StaticMesh->RenderData, Mesh->GetComponentTransform(), Material->GetRenderProxy()});
            }
            else if (const auto* Procedural = Cast<UProceduralMeshComponent>(Component))
            {
                UMaterialInterface* Material = Procedural->GetMaterial(0);
                std::shared_ptr<const FStaticMeshRenderData> Section = Procedural->GetSectionRenderData();
                if (bHiddenFromCapture || !Section || !Material || !IsShown(Procedural))
                {
                    continue;
                }
                Scene.Primitives.push_back({Section, Procedural->GetComponentTransform(), Material->GetRenderProxy()});
            }
            else if (const auto* Sun = Cast<UDirectionalLightComponent>(Component))
            {
                // With several suns, the last one in actor and component order wins; sky light,
                // fog and atmosphere work the same way.
                Lighting.bHasSun = true;
                Lighting.SunDirection = Sun->GetForwardVector();
                // The colour is scaled by intensity with alpha fixed at 1; a colour of (1, 0.5, 0)
                // at intensity 2 gives (2, 1, 0, 1).
                Lighting.SunColor = FLinearColor(Sun->LightColor.R * Sun->Intensity, Sun->LightColor.G * Sun->Intensity,
                                                 Sun->LightColor.B * Sun->Intensity, 1.0f);
            }
            else if (const auto* Sky = Cast<USkyLightComponent>(Component))
            {
                Lighting.Ambient = FLinearColor(Sky->LightColor.R * Sky->Intensity, Sky->LightColor.G * Sky->Intensity,
                                                Sky->LightColor.B * Sky->Intensity, 1.0f);
            }
            else if (const auto* Fog = Cast<UExponentialHeightFogComponent>(Component))
            {
                Lighting.bHasHeightFog = true;
                Lighting.FogDensity = Fog->FogDensity;
                Lighting.FogHeightFalloff = Fog->FogHeightFalloff;
                // The fog's reference height is its component's world Z.
                Lighting.FogHeight = Fog->GetComponentLocation().Z;
                Lighting.FogColor = Fog->FogInscatteringColor;
            }
            else if (const auto* Atmosphere = Cast<UAtmosphericFogComponent>(Component))
            {
                Lighting.bHasSky = true;
                Lighting.SkyColor = Atmosphere->SkyColor;
            }
        }
    }
    return Scene;
}
} // namespace

void USceneCaptureComponent2D::CaptureScene()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_SceneCapture);
    // Recorded before the early returns, so a capture without a world or target still counts as
    // done for the movement test.
    LastCaptureTransform = GetComponentTransform();
    bCapturedOnce = true;
    UWorld* World = GetWorld();
    if (!World || !TextureTarget)
    {
        return;
    }
    FTextureRenderTargetResource* Target = TextureTarget->GameThread_GetRenderTargetResource();
    if (!Target)
    {
        return;
    }
    auto Scene = std::make_shared<Renderer::FSceneSnapshot>(GatherScene(*this, *World));
    std::shared_ptr<Renderer::FCaptureJob> Job = Renderer::MakeCaptureJob(std::move(Scene), Target);
    // The render command holds its own copy of the job pointer, which keeps the snapshot and job
    // alive until the command runs.
    RenderCommandStandIn::EnqueueNumbered([Job](FRHICommandListImmediate&) { Renderer::RunCaptureJob(*Job); },
                                          [&Job](uint64_t Number) { Renderer::AnnounceCaptureJob(Job, Number); });
}

Renderer::FCaptureGeometry Renderer::GatherCaptureGeometry(const USceneCaptureComponent2D& Capture)
{
    FCaptureGeometry Geometry;
    UWorld* World = Capture.GetWorld();
    if (!World)
    {
        return Geometry;
    }
    const FSceneSnapshot Scene = GatherScene(Capture, *World);
    // Queued rendering commands finish first, so the description reads textures as they are after
    // those commands.
    FlushRenderingCommands();
    DescribeScene(Scene, Geometry);
    return Geometry;
}

USceneCaptureComponent2D::USceneCaptureComponent2D()
{
    PrimaryComponentTick.bCanEverTick = true;
}

void USceneCaptureComponent2D::TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction)
{
    Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
    // The first tick always counts as moved, and a tolerance of 0 makes any change of the
    // transform count.
    const bool bMoved = !bCapturedOnce || !GetComponentTransform().Equals(LastCaptureTransform, 0.0f);
    if (bCaptureEveryFrame || (bCaptureOnMovement && bMoved))
    {
        CaptureScene();
    }
}
