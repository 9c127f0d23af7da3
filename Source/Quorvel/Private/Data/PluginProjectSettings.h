#pragma once

#include "CoreMinimal.h"
#include "UObject/SoftObjectPath.h"
#include "UObject/UnrealType.h"

#include "PluginProjectSettings.generated.h"

UENUM()
enum class EQuorvelClipMode : uint8
{
    PerPixel = 0,
    Planar = 1,
};

UENUM()
enum class EQuorvelTranslucencyMode : uint8
{
    None = 0,
    ForceAdditive = 1,
    FromAlpha = 2,
};

// The plugin's project configuration. Read through the default object at the moment of use.
UCLASS(config = Game, defaultconfig)
class QUORVEL_API UPluginProjectSettings : public UObject
{
    GENERATED_BODY()

public:
    UPluginProjectSettings(const FObjectInitializer& ObjectInitializer);

    UPROPERTY(config, EditDefaultsOnly, BlueprintReadWrite, NoClear, Category = "Customization", meta = (MetaClass = "ExpCamera"))
    FSoftClassPath CameraClass;

    UPROPERTY(config, EditDefaultsOnly, BlueprintReadWrite, NoClear, Category = "Customization", meta = (MetaClass = "ExpVideoInput"))
    FSoftClassPath VideoInputClass;

    UPROPERTY(config, EditDefaultsOnly, BlueprintReadWrite, NoClear, Category = "Customization", meta = (MetaClass = "ExpViewfinder"))
    FSoftClassPath ViewfinderClass;

    UPROPERTY(config, EditAnywhere, Category = "Rendering")
    EQuorvelClipMode ClipMode = EQuorvelClipMode::PerPixel;

    UPROPERTY(config, EditAnywhere, Category = "Rendering")
    EQuorvelTranslucencyMode TranslucencyMode = EQuorvelTranslucencyMode::None;

    UPROPERTY(config, EditAnywhere, Category = "Rendering")
    bool CanRenderOpaqueBg = true;

    UPROPERTY(config, EditAnywhere, Category = "Rendering")
    bool CanRenderTransparentBg = false;

    // What the layers are composed over; fixed.
    FLinearColor BackgroundColor;

    UPROPERTY(config, EditAnywhere, Category = "Build")
    bool bRequireCommandLineFlag = false;

    // How long a call to the service may take to be written or answered, in milliseconds. Calls
    // are made on the game thread: a hung service costs a frame at most this much.
    UPROPERTY(config, EditAnywhere, Category = "Connection", meta = (ClampMin = "1", ClampMax = "10000"))
    int32 ServiceCallTimeoutMs = 200;

    // Adds the "Quorvel" page to the editor's project settings, when the editor is there.
    static void Register();
    static void Unregister();

    // Keeps the engine's render target resizing at "grow, never shrink" and the clip mode
    // consistent with the translucency mode.
    void ValidateCurrentSettings();
    // Planar clipping needs the engine's global clip plane; turns it on (effective after a restart).
    void EnforceGlobalClipPlaneSettingIfNeeded();

#if WITH_EDITOR
    bool CanEditChange(const UProperty* InProperty) const override;
    void PostEditChangeProperty(FPropertyChangedEvent& PropertyChangedEvent) override;
#endif

private:
    void SwitchToPlanarForTranslucencyFromAlpha();
};
