#pragma once

#include "CoreMinimal.h"
#include "GameFramework/Actor.h"

#include "QuorvelSdkActor.generated.h"

class FQuorvel;
class UExpCameraSpawner;
class UExpVideoInputSpawner;
class UExpViewfinderSpawner;

/** The Core Quorvel SDK Actor */
UCLASS(meta = (DisplayName = "Quorvel SDK Actor"), hidecategories = (Actor, LOD, HLOD, Input, Rendering, Cooking, Replication, Collision))
class QUORVEL_API AQuorvelSdkActor : public AActor
{
    GENERATED_BODY()

public:
    AQuorvelSdkActor();

    // Where the service's tracking space lies in the world; shared by every SDK actor.
    static FTransform QuorvelToWorld;
    static void UpdateQuorvelToWorldTransform(FTransform Transform);

    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;
    void Tick(float DeltaSeconds) override;

protected:
    FQuorvel* Module = nullptr;

    UPROPERTY()
    USceneComponent* TrackingOrigin = nullptr;

    UPROPERTY()
    UExpCameraSpawner* CameraGroup = nullptr;

    UPROPERTY()
    UExpVideoInputSpawner* VideoInputs = nullptr;

    UPROPERTY()
    UExpViewfinderSpawner* Viewfinders = nullptr;

    FDelegateHandle ActivationBinding;
    FDelegateHandle CommandBinding;

    /** Called with every command the compositing service sends while the plugin is active. */
    UFUNCTION(BlueprintNativeEvent, Category = "Quorvel")
    void OnCommandReceived(const FString& commandStr);

    void HandleActiveChanged();
    void HandleCommandReceived(FString Command);

private:
    void ClearSpawnedCamerasAndVideoInputs();
};
