#pragma once

#include "Components/StaticMeshComponent.h"
#include "CoreMinimal.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInstanceDynamic.h"
// Complete: the header tool's constructor of the class destroys the receivers it owns.
#include "Sharing/SharedTextureReceiver.h"

#include <memory>
#include <string>

#include "ExpViewfinder.generated.h"

class UStaticMesh;

// One of the service's viewfinders in the world: a plane at the viewfinder's pose in tracking
// space showing the image the service shares as "{id}_view", as wide as the image's aspect asks.
// Seen by the player and by every camera.
UCLASS(hidecategories = (Actor, HLOD, Input))
class QUORVEL_API AExpViewfinder : public AActor
{
    GENERATED_BODY()

public:
    AExpViewfinder();

    // The record this actor shows; set by the spawner before begin-play.
    std::string identifier;

    void Tick(float DeltaSeconds) override;
    SharedTextureReceiver* GetReceiver() const { return Receiver.get(); }
    UStaticMeshComponent* GetDisplayMesh() const { return DisplayMesh; }
    UMaterialInstanceDynamic* GetDisplayMaterial() const { return DisplayMat; }

protected:
    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;

    UPROPERTY(VisibleAnywhere, Category = "Display")
    UMaterialInstanceDynamic* DisplayMat = nullptr;
    UPROPERTY(VisibleAnywhere, Category = "Display", meta = (EditInline = "true"))
    UStaticMeshComponent* DisplayMesh = nullptr;
    UPROPERTY(meta = (EditInline = "true"))
    USceneComponent* ViewfinderTransform = nullptr;

private:
    void HandleTextureChanged();

    // Kept for the collector: game code may put another mesh on the display.
    UPROPERTY()
    UStaticMesh* PlaneMesh = nullptr;
    std::unique_ptr<SharedTextureReceiver> Receiver;
    FDelegateHandle TextureSubscription;
};
