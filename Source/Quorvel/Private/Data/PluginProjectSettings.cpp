/*
 * Implements the plugin's project settings: the default actor classes, the editor settings page,
 * and two rules between settings. Per-pixel clipping combined with translucency from alpha is
 * turned into planar clipping. Planar clipping needs the engine's global clip plane, which is
 * switched on in the engine configuration. ValidateCurrentSettings applies the first rule to
 * loaded values and then the second. The editor hooks apply the rules as a property changes, and
 * lock ClipMode while translucency comes from alpha.
 */
#include "Data/PluginProjectSettings.h"

#include "Engine/RendererSettings.h"
#include "HAL/IConsoleManager.h"
#include "Misc/ConfigCacheIni.h"
#include "Modules/ModuleManager.h"
#include "Quorvel.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Viewfinders/ExpViewfinder.h"

// The settings page exists in the editor only; game builds have no Settings module.
#if WITH_EDITOR
#include "ISettingsModule.h"
#endif

#define LOCTEXT_NAMESPACE "Quorvel"

UPluginProjectSettings::UPluginProjectSettings(const FObjectInitializer& ObjectInitializer)
    : UObject(ObjectInitializer), BackgroundColor(0.0f, 0.0f, 0.0f, 1.0f)
{
    // Empty class paths fall back to the plugin's own actor classes.
    if (!CameraClass.IsValid())
    {
        CameraClass = AExpCamera::StaticClass();
    }
    if (!VideoInputClass.IsValid())
    {
        VideoInputClass = AExpVideoInput::StaticClass();
    }
    if (!ViewfinderClass.IsValid())
    {
        ViewfinderClass = AExpViewfinder::StaticClass();
    }
}

void UPluginProjectSettings::Register()
{
#if WITH_EDITOR
    if (ISettingsModule* SettingsModule = FModuleManager::GetModulePtr<ISettingsModule>(TEXT("Settings")))
    {
        SettingsModule->RegisterSettings(TEXT("Project"), TEXT("Plugins"), TEXT("Quorvel"),
                                         LOCTEXT("RuntimeGeneralSettingsName", "Quorvel"),
                                         LOCTEXT("RuntimeGeneralSettingsDescription", "Project configuration for the Quorvel SDK"),
                                         StaticClass()->GetDefaultObject());
    }
#endif
}

void UPluginProjectSettings::Unregister()
{
#if WITH_EDITOR
    if (ISettingsModule* SettingsModule = FModuleManager::GetModulePtr<ISettingsModule>(TEXT("Settings")))
    {
        SettingsModule->UnregisterSettings(TEXT("Project"), TEXT("Plugins"), TEXT("Quorvel"));
    }
#endif
}

void UPluginProjectSettings::SwitchToPlanarForTranslucencyFromAlpha()
{
    UE_LOG(LogQuorvelSDK, Warning, TEXT("Per-Pixel Clip Mode doesn't support Translucency from Alpha! Changing to Planar Clip Mode"));
    ClipMode = EQuorvelClipMode::Planar;
    Modify();
}

void UPluginProjectSettings::ValidateCurrentSettings()
{
    // Looked up once and kept. The variable is written only when it differs from 2, and not at all
    // when the engine has no such variable.
    static IConsoleVariable* const ResizeMethod = IConsoleManager::Get().FindConsoleVariable(TEXT("r.SceneRenderTargetResizeMethod"));
    if (ResizeMethod && ResizeMethod->GetInt() != 2)
    {
        ResizeMethod->Set(TEXT("2"), ECVF_SetByCode);
    }
    if (ClipMode == EQuorvelClipMode::PerPixel && TranslucencyMode == EQuorvelTranslucencyMode::FromAlpha)
    {
        SwitchToPlanarForTranslucencyFromAlpha();
        // Saves the switched ClipMode to the project's configuration, so the stored values agree
        // with the corrected ones.
        SaveConfig();
        EnforceGlobalClipPlaneSettingIfNeeded();
    }
}

void UPluginProjectSettings::EnforceGlobalClipPlaneSettingIfNeeded()
{
    // Does nothing for per-pixel clipping, or while the configuration system is not ready to be
    // written.
    if (ClipMode != EQuorvelClipMode::Planar || !GConfig || !GConfig->IsReadyForUse())
    {
        return;
    }
    URendererSettings* RendererSettings = GetMutableDefault<URendererSettings>();
    // Already on: no warning and no write.
    if (RendererSettings->bGlobalClipPlane)
    {
        return;
    }
    UE_LOG(LogQuorvelSDK, Warning,
           TEXT("Setting Global Clip Plane setting as required by Planar Clip Mode. You'll need to restart the editor before Quorvel will function correctly"));
    RendererSettings->bGlobalClipPlane = true;
    // Written to the engine configuration and flushed at once, because, as the warning says, the
    // setting takes effect only after a restart.
    GConfig->SetBool(TEXT("/Script/Engine.RendererSettings"), TEXT("r.AllowGlobalClipPlane"), true, GEngineIni);
    GConfig->Flush(false, GEngineIni);
}

#if WITH_EDITOR
bool UPluginProjectSettings::CanEditChange(const UProperty* InProperty) const
{
    if (!UObject::CanEditChange(InProperty))
    {
        return false;
    }
    // ClipMode is read-only while translucency comes from alpha, so per-pixel clipping can't be
    // picked again while the two would conflict.
    return !(InProperty->GetFName() == FName(TEXT("ClipMode")) && TranslucencyMode == EQuorvelTranslucencyMode::FromAlpha);
}

void UPluginProjectSettings::PostEditChangeProperty(FPropertyChangedEvent& PropertyChangedEvent)
{
    UObject::PostEditChangeProperty(PropertyChangedEvent);
    const FName Changed = PropertyChangedEvent.GetPropertyName();
    if (Changed == FName(TEXT("TranslucencyMode")))
    {
        // The same correction as in ValidateCurrentSettings, without its SaveConfig.
        if (ClipMode == EQuorvelClipMode::PerPixel && TranslucencyMode == EQuorvelTranslucencyMode::FromAlpha)
        {
            SwitchToPlanarForTranslucencyFromAlpha();
            EnforceGlobalClipPlaneSettingIfNeeded();
        }
    }
    else if (Changed == FName(TEXT("ClipMode")))
    {
        EnforceGlobalClipPlaneSettingIfNeeded();
    }
}
#endif

#undef LOCTEXT_NAMESPACE
