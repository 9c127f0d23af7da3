#pragma once

#include "CoreMinimal.h"
#include "Engine/Texture2D.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "ProceduralMeshComponent.h"
#include "Service/ThriftIncludes.h"
// Complete: the header tool's constructor of the class destroys the receivers it owns.
#include "Sharing/SharedTextureReceiver.h"

#include <memory>
#include <string>

#include "ExpVideoInput.generated.h"

class AExpCamera;

// One of the service's video inputs in the world: a grid with one vertex per texel of the input's
// depth image, at the input's pose in tracking space, which its material pushes out to the depth
// of each pixel and colours from the colour image, so the real scene stands as a surface in the
// virtual one. Drawn only into the service cameras the input names.
UCLASS(hidecategories = (Actor, HLOD, Input))
class QUORVEL_API AExpVideoInput : public AActor
{
    GENERATED_BODY()

public:
    // The finest grid the actor builds, in quads each way: a depth image finer than this (a
    // 16384 x 16384 one would be 268 million vertices) gets a coarser grid whose vertices sample
    // it at their own places.
    static constexpr int32 MaxGridQuads = 256;

    AExpVideoInput();

    // The record this actor shows; set by the spawner before begin-play.
    std::string identifier;

    void Tick(float DeltaSeconds) override;
    void RegenerateMesh(int32 QuadsAcross, int32 QuadsDown);
    void HandleFrameStarted(AExpCamera* Camera, quorvel::data::VirtualCamera* Record);

    UProceduralMeshComponent* GetProjectionMesh() const { return ProjectionMesh; }
    UMaterialInstanceDynamic* GetProjectionMaterial() const { return ProjectionMatInstance; }
    int32 GetGridWidth() const { return GridWidth; }
    int32 GetGridHeight() const { return GridHeight; }

protected:
    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;

    UFUNCTION(BlueprintCallable, Category = "Quorvel")
    UTexture2D* GetColorTexture() const;
    UFUNCTION(BlueprintCallable, Category = "Quorvel")
    UTexture2D* GetDepthTexture() const;

    UPROPERTY(VisibleInstanceOnly, BlueprintReadWrite, Category = "Display")
    UMaterialInstanceDynamic* ProjectionMatInstance = nullptr;
    UPROPERTY(EditDefaultsOnly, BlueprintReadWrite, Category = "Display")
    UMaterialInterface* ProjectionMatTemplate = nullptr;
    UPROPERTY(VisibleAnywhere, Category = "Display", meta = (EditInline = "true"))
    UProceduralMeshComponent* ProjectionMesh = nullptr;
    UPROPERTY(meta = (EditInline = "true"))
    USceneComponent* VideoInputTransform = nullptr;

private:
    void HandleColorTextureChanged();
    void HandleDepthTextureChanged();

    std::unique_ptr<SharedTextureReceiver> ColorReceiver;
    std::unique_ptr<SharedTextureReceiver> DepthReceiver;
    int32 GridWidth = 0;
    int32 GridHeight = 0;
    bool bToldGridLimit = false;
    FDelegateHandle FrameStartedHandle;
    FDelegateHandle ColorSubscription;
    FDelegateHandle DepthSubscription;

public:
    // For tests and tools: the textures the actor shows.
    UTexture2D* ColorTexture() const { return GetColorTexture(); }
    UTexture2D* DepthTexture() const { return GetDepthTexture(); }
};
