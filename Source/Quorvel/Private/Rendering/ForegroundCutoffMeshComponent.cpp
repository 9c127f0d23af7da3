/*
 * Builds a plane with a dynamic cutoff material and attaches it just past a camera's near plane.
 * AttachToCamera hides the owner from the first local player, places the plane and subscribes to
 * the camera's shared cutoff texture, which each change pushes into the material. Update asks the
 * receiver for a newer texture and rescales the plane to the camera's field of view and aspect.
 * BeginPlay and EndPlay keep the static Active list and set the background colour.
 */
#include "Rendering/ForegroundCutoffMeshComponent.h"

#include "Data/PluginProjectSettings.h"
#include "Engine/Engine.h"
#include "Engine/StaticMesh.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Rendering/ExpCamera.h"
#include "Sharing/SharedTextureReceiver.h"
#include "UObject/ConstructorHelpers.h"

#include <cmath>

TArray<UForegroundCutoffMeshComponent*> UForegroundCutoffMeshComponent::Active;

UForegroundCutoffMeshComponent::UForegroundCutoffMeshComponent()
{
    // Static finders resolve their assets once for all instances; each component still gets its
    // own dynamic material instance.
    static ConstructorHelpers::FObjectFinder<UStaticMesh> PlaneMesh(TEXT("StaticMesh'/Engine/BasicShapes/Plane'"));
    if (PlaneMesh.Succeeded())
    {
        SetStaticMesh(PlaneMesh.Object);
    }
    static ConstructorHelpers::FObjectFinder<UMaterialInterface> Material(TEXT("Material'/Quorvel/ApplyDepthCutoff.ApplyDepthCutoff'"));
    if (Material.Succeeded())
    {
        CutoffMaterial = UMaterialInstanceDynamic::Create(Material.Object, this, FName(TEXT("ApplyDepthCutoff")));
        SetMaterial(0, CutoffMaterial);
    }
}

void UForegroundCutoffMeshComponent::AttachToCamera(AExpCamera* Camera)
{
    AttachToComponent(Camera->GetRootComponent(), FAttachmentTransformRules::KeepRelativeTransform);
    // Placed a little past the engine's near clip so the plane itself is not clipped; the material
    // receives the same distance.
    Distance = GNearClippingPlane + 0.01f;
    // Local X to the camera's left, local Y up, the face (local +Z) back toward the camera.
    SetRelativeLocationAndRotation(FVector(Distance, 0.0f, 0.0f), FQuat::MakeFromEuler(FVector(-90.0f, 0.0f, -90.0f)));
    if (CutoffMaterial)
    {
        CutoffMaterial->SetScalarParameterValue(FName(TEXT("NearClip")), Distance);
    }
    if (UWorld* World = GetWorld())
    {
        if (APlayerController* Player = GEngine ? GEngine->GetFirstLocalPlayerController(World) : nullptr)
        {
            // Hides the owning camera actor from the player's own view.
            Player->HiddenActors.Add(GetOwner());
        }
    }
    const FString Identifier(UTF8_TO_TCHAR(Camera->identifier.c_str()));
    Receiver = std::make_unique<SharedTextureReceiver>(FString::Format(TEXT("{0}_fg_cutoff"), {FStringFormatArg(Identifier)}));
    TextureSubscription = Receiver->TextureChangedEvent.AddUObject(this, &UForegroundCutoffMeshComponent::HandleTextureChanged);
    // Called once at once so the material gets whatever texture the receiver already has, possibly
    // none.
    HandleTextureChanged();
}

void UForegroundCutoffMeshComponent::HandleTextureChanged()
{
    UTexture2D* Texture = Receiver ? Receiver->Texture : nullptr;
    if (Texture)
    {
        // The cutoff image is data, sampled as it is.
        Texture->SRGB = 0;
    }
    if (CutoffMaterial)
    {
        CutoffMaterial->SetTextureParameterValue(FName(TEXT("DepthCutoff")), Texture);
    }
}

void UForegroundCutoffMeshComponent::Update(quorvel::data::VirtualCamera* Camera)
{
    if (Receiver)
    {
        Receiver->EnqueueUpdate();
    }
    // The height scale grows with the tangent of the field of view and with the distance, so the
    // plane keeps filling the view.
    const float H = static_cast<float>(std::tan(static_cast<double>(Camera->fieldOfView) * 0.008726646502812704)) * Distance * 0.02f;
    // Width is the height scale times the render aspect: at 1920 x 1080, X = H × 1.778.
    SetRelativeScale3D(FVector(static_cast<float>(Camera->renderResolutionWidth) * H / static_cast<float>(Camera->renderResolutionHeight), H, 1.0f));
}

void UForegroundCutoffMeshComponent::BeginPlay()
{
    Super::BeginPlay();
    Active.Add(this);
    if (CutoffMaterial)
    {
        const UPluginProjectSettings* Settings = UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>();
        // Under ForceAdditive the background is opaque black, which adds nothing when blended
        // additively.
        const FLinearColor Background = Settings->TranslucencyMode == EQuorvelTranslucencyMode::ForceAdditive
                                            ? FLinearColor(0.0f, 0.0f, 0.0f, 1.0f)
                                            : Settings->BackgroundColor;
        CutoffMaterial->SetVectorParameterValue(FName(TEXT("BackgroundColor")), Background);
    }
}

void UForegroundCutoffMeshComponent::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    Super::EndPlay(EndPlayReason);
    Active.Remove(this);
    if (Receiver)
    {
        // Unsubscribed before the receiver is released, so no texture change can call into a
        // component that has ended play.
        Receiver->TextureChangedEvent.Remove(TextureSubscription);
        Receiver.reset();
    }
}
