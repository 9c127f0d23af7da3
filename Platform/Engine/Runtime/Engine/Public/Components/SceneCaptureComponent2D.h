#pragma once

#include "Components/SceneComponent.h"
#include "Engine/Scene.h"
#include "ShowFlags.h"

#include "SceneCaptureComponent2D.generated.h"

class AActor;
class UTextureRenderTarget2D;

enum ESceneCaptureSource
{
    // Linear scene colour; alpha is the coverage of geometry: 1 under opaque surfaces, the
    // accumulated opacity under translucent ones, 0 where only sky is seen.
    SCS_SceneColorHDR,
    // Scene colour after post-processing, tone-mapped into 0..1; alpha as above.
    SCS_FinalColorLDR,
};

UENUM()
enum class ESceneCapturePrimitiveRenderMode : uint8
{
    // Every primitive of the world but those of HiddenActors.
    PRM_RenderScenePrimitives,
    PRM_LegacySceneCapture,
};

// Renders the world from the component's pose into a render target: horizontally FOVAngle wide,
// looking along the component's forward axis.
UCLASS()
class ENGINE_API USceneCaptureComponent2D : public USceneComponent
{
    GENERATED_BODY()

public:
    USceneCaptureComponent2D();

    UPROPERTY(EditAnywhere, Category = "Projection")
    float FOVAngle = 90.0f;
    UPROPERTY(EditAnywhere, Category = "SceneCapture")
    UTextureRenderTarget2D* TextureTarget = nullptr;
    ESceneCaptureSource CaptureSource = SCS_SceneColorHDR;
    UPROPERTY(EditAnywhere, Category = "SceneCapture")
    bool bCaptureEveryFrame = true;
    UPROPERTY(EditAnywhere, Category = "SceneCapture")
    bool bCaptureOnMovement = true;
    UPROPERTY(EditAnywhere, Category = "SceneCapture")
    bool bAlwaysPersistRenderingState = false;
    UPROPERTY(EditAnywhere, Category = "SceneCapture")
    ESceneCapturePrimitiveRenderMode PrimitiveRenderMode = ESceneCapturePrimitiveRenderMode::PRM_LegacySceneCapture;
    UPROPERTY()
    TArray<AActor*> HiddenActors;
    UPROPERTY(EditAnywhere, Category = "PostProcessVolume")
    float PostProcessBlendWeight = 1.0f;
    // Keeps only what lies on the side of the plane its normal points to; honoured only while
    // the engine allows a global clip plane (r.AllowGlobalClipPlane).
    UPROPERTY(EditAnywhere, Category = "Projection")
    bool bEnableClipPlane = false;
    UPROPERTY(EditAnywhere, Category = "Projection")
    FVector ClipPlaneBase;
    UPROPERTY(EditAnywhere, Category = "Projection")
    FVector ClipPlaneNormal;

    FPostProcessSettings PostProcessSettings;
    FEngineShowFlags ShowFlags;

    // Renders now: queues the capture on the rendering thread after everything queued before.
    void CaptureScene();

    // Captures every frame while bCaptureEveryFrame is set, and in a frame in which the component
    // has moved since its last capture while bCaptureOnMovement is; with both off the engine never
    // captures by itself.
    void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override;

private:
    FTransform LastCaptureTransform;
    bool bCapturedOnce = false;
};
