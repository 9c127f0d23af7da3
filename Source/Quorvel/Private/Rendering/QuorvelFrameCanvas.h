#pragma once

#include "CoreMinimal.h"
#include "Engine/CanvasRenderTarget2D.h"

#include "QuorvelFrameCanvas.generated.h"

class AExpCamera;
class UCanvas;
class UMaterialInstanceDynamic;
class UTextureRenderTarget2D;

UENUM()
enum class EMaterialAlphaType : uint8
{
    Opaque = 0,
    Keyed = 1,
    ForceAdditive = 2,
    AlphaChannel = 3,
};

// The texture a camera hands to the service: W × 2H, the full render composed into the top half
// and the foreground into the bottom half through the transfer materials, from the four layer
// targets the camera's captures draw into.
UCLASS(hidecategories = (Object, Texture, Compression, Adjustments, Compositing))
class QUORVEL_API UQuorvelFrameCanvas : public UCanvasRenderTarget2D
{
    GENERATED_BODY()

public:
    UQuorvelFrameCanvas();

    static UQuorvelFrameCanvas* Create(AExpCamera* Camera, int32 Width, int32 Height);

    UTextureRenderTarget2D* GetFullTex() const { return fullRenderTex; }
    UTextureRenderTarget2D* GetFullAlphaTex() const { return fullAlphaTex; }
    UTextureRenderTarget2D* GetForegroundTex() const { return foregroundTex; }
    UTextureRenderTarget2D* GetForegroundAlphaTex() const { return foregroundAlphaTex; }
    int32 GetLayerWidth() const { return LayerWidth; }
    int32 GetLayerHeight() const { return LayerHeight; }

    void BeginDestroy() override;

protected:
    void Initialize(AExpCamera* InCamera, int32 Width, int32 Height);
    UTextureRenderTarget2D* CreateRenderTarget(int32 Width, int32 Height);

    // The canvas update: draws the layers the camera's record asks for.
    UFUNCTION()
    void BlitLayers(UCanvas* Canvas, int32 Width, int32 Height);

    UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Render Targets")
    UTextureRenderTarget2D* fullRenderTex = nullptr;
    UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Render Targets")
    UTextureRenderTarget2D* fullAlphaTex = nullptr;
    UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Render Targets")
    UTextureRenderTarget2D* foregroundTex = nullptr;
    UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Render Targets")
    UTextureRenderTarget2D* foregroundAlphaTex = nullptr;

private:
    UMaterialInstanceDynamic* GetTransferMaterial(const TArray<UMaterialInstanceDynamic*>& Materials, bool bTransparent) const;

    UPROPERTY()
    AExpCamera* Camera = nullptr;
    int32 LayerWidth = 0;
    int32 LayerHeight = 0;
    // The memory of the canvas and its layers, as counted in the plugin's figures.
    int64 CountedBytes = 0;

    UPROPERTY(VisibleAnywhere, Category = "Materials")
    TArray<UMaterialInstanceDynamic*> fullRenderMats;
    UPROPERTY(VisibleAnywhere, Category = "Materials")
    TArray<UMaterialInstanceDynamic*> foregroundMats;
};
