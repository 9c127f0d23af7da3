/*
 * Shows the service's texture named "{identifier}_view" on a plane whose pose and scale follow the
 * viewfinder record with the same identifier. BeginPlay makes the receiver and subscribes to it,
 * and every texture change rebinds the material's DisplayTex. Each tick queues the receiver's
 * copy, places the root and stretches the plane to the texture's aspect. EndPlay unsubscribes
 * before the receiver is destroyed.
 */
#include "Viewfinders/ExpViewfinder.h"

#include "Components/StaticMeshComponent.h"
#include "Data/SdkData.h"
#include "Engine/StaticMesh.h"
#include "Engine/Texture2D.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Service/ThriftUtil.h"
#include "Sharing/SharedTextureReceiver.h"
#include "UObject/ConstructorHelpers.h"

AExpViewfinder::AExpViewfinder()
{
    // Static, so the assets are looked up once for the class rather than once per actor.
    static ConstructorHelpers::FObjectFinder<UStaticMesh> Plane(TEXT("StaticMesh'/Engine/BasicShapes/Plane'"));
    static ConstructorHelpers::FObjectFinder<UMaterialInterface> Material(TEXT("Material'/Quorvel/DisplayViewfinder.DisplayViewfinder'"));
    PlaneMesh = Plane.Object;
    // Without the material, DisplayMat stays null, the mesh gets no material and texture changes
    // bind nothing.
    if (Material.Succeeded())
    {
        DisplayMat = UMaterialInstanceDynamic::Create(Material.Object, this, FName(TEXT("DisplayViewfinder")));
    }
    SetActorEnableCollision(false);
    ViewfinderTransform = CreateDefaultSubobject<USceneComponent>(TEXT("Transform"));
    SetRootComponent(ViewfinderTransform);
    DisplayMesh = CreateDefaultSubobject<UStaticMeshComponent>(TEXT("Display Mesh"));
    DisplayMesh->SetStaticMesh(PlaneMesh);
    DisplayMesh->SetMaterial(0, DisplayMat);
    DisplayMesh->SetupAttachment(ViewfinderTransform);
    // The plane stands in the root's Y-Z plane, facing the root's forward axis.
    DisplayMesh->SetRelativeLocationAndRotation(FVector(0.0f, 0.0f, 0.0f), FQuat::MakeFromEuler(FVector(-90.0f, 0.0f, 90.0f)));
    DisplayMesh->SetCastShadow(false);
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bStartWithTickEnabled = true;
    // Ticks in the post-update-work group, late in the frame's tick order.
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;
}

void AExpViewfinder::BeginPlay()
{
    Super::BeginPlay();
    const FString Identifier(UTF8_TO_TCHAR(identifier.c_str()));
    Receiver = std::make_unique<SharedTextureReceiver>(FString::Format(TEXT("{0}_view"), {FStringFormatArg(Identifier)}));
    TextureSubscription = Receiver->TextureChangedEvent.AddUObject(this, &AExpViewfinder::HandleTextureChanged);
    // Called once directly, because the receiver's constructor may already have opened the texture
    // and broadcast before the subscription existed.
    HandleTextureChanged();
}

void AExpViewfinder::HandleTextureChanged()
{
    UTexture2D* Texture = Receiver ? Receiver->Texture : nullptr;
    if (Texture)
    {
        // The image is colour to be seen.
        Texture->SRGB = 1;
    }
    if (DisplayMat)
    {
        // A null texture clears the parameter, so a dropped texture is not left bound to the
        // material.
        DisplayMat->SetTextureParameterValue(FName(TEXT("DisplayTex")), Texture);
    }
}

void AExpViewfinder::Tick(float)
{
    quorvel::data::Viewfinder* Record = SdkData::GetViewfinderById(identifier);
    // Game code may have destroyed the actor's components: nothing to place or scale then.
    if (!IsValid(ViewfinderTransform) || !IsValid(DisplayMesh))
    {
        return;
    }
    if (Record)
    {
        ViewfinderTransform->SetRelativeLocationAndRotation(quorvel::thrift::ThriftUtil::ThriftPositionToUnreal(Record->currentPosition),
                                                            quorvel::thrift::ThriftUtil::ThriftQuatToUnreal(Record->currentRotation));
        ViewfinderTransform->UpdateComponentToWorld();
    }
    if (Receiver)
    {
        // Queued every tick, even without a record; it does nothing while the receiver has no
        // texture.
        Receiver->EnqueueUpdate();
    }
    if (Receiver && Receiver->Texture && Record)
    {
        // For example, a 1280 by 720 texture gives about 1.78, which widens the plane along X
        // relative to the record's scale.
        const float Aspect = Receiver->Texture->GetSurfaceWidth() / Receiver->Texture->GetSurfaceHeight();
        FVector Scale = quorvel::thrift::ThriftUtil::ThriftScaleToUnreal(Record->currentScale);
        Scale.X *= Aspect;
        DisplayMesh->SetRelativeScale3D(Scale);
    }
}

void AExpViewfinder::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    if (DisplayMesh && DisplayMesh->IsValidLowLevel())
    {
        DisplayMesh->DestroyComponent(false);
    }
    DisplayMesh = nullptr;
    if (Receiver)
    {
        // Removed first because the receiver's destructor broadcasts TextureChangedEvent, which
        // would otherwise call back into this actor.
        Receiver->TextureChangedEvent.Remove(TextureSubscription);
        Receiver.reset();
    }
    Super::EndPlay(EndPlayReason);
}
