#pragma once

#include "Components/StaticMeshComponent.h"
#include "CoreMinimal.h"
#include "Service/ThriftIncludes.h"
// Complete: the header tool's constructor of the class destroys the receivers it owns.
#include "Sharing/SharedTextureReceiver.h"

#include <memory>

#include "ForegroundCutoffMeshComponent.generated.h"

class AExpCamera;
class UMaterialInstanceDynamic;

// In the per-pixel clip mode, a plane just beyond a camera's near plane that fills its view and
// cuts from its foreground layer what the service's cutoff image for that camera ("{id}_fg_cutoff")
// marks as lying behind the user. Drawn only into its own camera's foreground captures.
UCLASS(hidecategories = (Rendering, Tags, Activation, Cooking, Physics, LOD, Collision, Object, Components))
class QUORVEL_API UForegroundCutoffMeshComponent : public UStaticMeshComponent
{
    GENERATED_BODY()

public:
    UForegroundCutoffMeshComponent();

    void AttachToCamera(AExpCamera* Camera);
    void Update(quorvel::data::VirtualCamera* Camera);

    // The components that have begun play and not yet ended it, in the order they began.
    static TArray<UForegroundCutoffMeshComponent*> Active;

    float GetDistance() const { return Distance; }
    SharedTextureReceiver* GetReceiver() const { return Receiver.get(); }
    UMaterialInstanceDynamic* GetCutoffMaterial() const { return CutoffMaterial; }

protected:
    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;

private:
    void HandleTextureChanged();

    float Distance = 0.0f;
    std::unique_ptr<SharedTextureReceiver> Receiver;
    // Kept for the collector: game code may put another material on the plane.
    UPROPERTY()
    UMaterialInstanceDynamic* CutoffMaterial = nullptr;
    FDelegateHandle TextureSubscription;
};
