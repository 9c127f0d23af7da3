/*
 * Tests the plugin's project settings object. They cover its default and ini-configured values,
 * its reflected config and editor metadata, and the Project > Plugins page that exists only in the
 * editor. They also cover the validation that corrects clip and translucency choices that do not
 * work together. Each test builds a fresh FTestEngine from FEngineOptions, whose GameIni and
 * EngineIni text seed the project config files, and then reads the class default object through
 * Settings() or GetDefault. Validation runs at start-up, on each ValidateCurrentSettings call and
 * from PostEditChangeProperty. The tests check the resulting ClipMode, the warnings counted by
 * FLogCapture, the renderer's global clip plane and what ends up in DefaultGame.ini and
 * DefaultEngine.ini.
 */
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Data/PluginProjectSettings.h"
#include "Engine/RendererSettings.h"
#include "HAL/IConsoleManager.h"
#include "Misc/CoreDelegates.h"
#include "Modules/ModuleManager.h"
#include "ISettingsModule.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Viewfinders/ExpViewfinder.h"

#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
// Exact warning texts that validation logs under LogQuorvelSDK; the tests count captured lines
// carrying these texts, so rewording a message in the settings code makes the counts drop to zero.
const std::string PerPixelWarning = "Per-Pixel Clip Mode doesn't support Translucency from Alpha! Changing to Planar Clip Mode";
// Logged when Planar clip mode needs the renderer's global clip plane and has to switch it on; the
// text tells the user that the change only takes effect after an editor restart.
const std::string ClipPlaneWarning =
    "Setting Global Clip Plane setting as required by Planar Clip Mode. You'll need to restart the editor before Quorvel will function correctly";

// Returns the mutable class default object, the instance that config loading fills and that the
// editor page shows, so writes through it change what later GetDefault reads see.
UPluginProjectSettings* Settings()
{
    return GetMutableDefault<UPluginProjectSettings>();
}

// Imitates an editor edit of the named property by building a change event for it and passing it
// to PostEditChangeProperty, where edit-time validation runs. A name that matches no property
// leaves the event with a null property.
void EditProperty(const TCHAR* Name)
{
    FPropertyChangedEvent Event(UPluginProjectSettings::StaticClass()->FindPropertyByName(Name));
    Settings()->PostEditChangeProperty(Event);
}

// Builds Game ini text for the settings section with the stored enum names. For example,
// ("PerPixel", "FromAlpha") yields a section with the two lines ClipMode=PerPixel and
// TranslucencyMode=FromAlpha.
std::string GameSettingsIni(const char* ClipMode, const char* Translucency)
{
    return std::string("[/Script/Quorvel.PluginProjectSettings]\nClipMode=") + ClipMode + "\nTranslucencyMode=" + Translucency + "\n";
}
} // namespace

// First checks the defaults with no ini, then checks that values in DefaultGame.ini override them.
// Each block scopes its own FTestEngine, so the first engine is gone before the second reads its
// config.
TEST(ProjectSettings, DefaultsAndConfiguredValues)
{
    {
        FTestEngine Engine;
        const UPluginProjectSettings* Defaults = GetDefault<UPluginProjectSettings>();
        EXPECT_EQ(Defaults->CameraClass.ResolveClass(), AExpCamera::StaticClass());
        EXPECT_EQ(Defaults->VideoInputClass.ResolveClass(), AExpVideoInput::StaticClass());
        EXPECT_EQ(Defaults->ViewfinderClass.ResolveClass(), AExpViewfinder::StaticClass());
        EXPECT_EQ(Defaults->ClipMode, EQuorvelClipMode::PerPixel);
        EXPECT_EQ(Defaults->TranslucencyMode, EQuorvelTranslucencyMode::None);
        EXPECT_TRUE(Defaults->CanRenderOpaqueBg);
        EXPECT_FALSE(Defaults->CanRenderTransparentBg);
        EXPECT_FALSE(Defaults->bRequireCommandLineFlag);
        EXPECT_EQ(Defaults->BackgroundColor, FLinearColor(0.0f, 0.0f, 0.0f, 1.0f));
    }
    {
        FEngineOptions Options;
        // CameraClass is given a viewfinder path here; the test compares only the stored path text
        // and does not resolve the class.
        Options.GameIni = "[/Script/Quorvel.PluginProjectSettings]\nCameraClass=/Script/Quorvel.ExpViewfinder\n"
                          "TranslucencyMode=ForceAdditive\nCanRenderTransparentBg=True\nbRequireCommandLineFlag=True\n";
        FTestEngine Engine(Options);
        const UPluginProjectSettings* Defaults = GetDefault<UPluginProjectSettings>();
        EXPECT_TRUE(Defaults->CameraClass.ToString().Equals(FString(TEXT("/Script/Quorvel.ExpViewfinder"))));
        EXPECT_EQ(Defaults->TranslucencyMode, EQuorvelTranslucencyMode::ForceAdditive);
        EXPECT_TRUE(Defaults->CanRenderTransparentBg);
        EXPECT_TRUE(Defaults->bRequireCommandLineFlag);
    }
}

TEST(ProjectSettings, ReflectionMatchesTheEditorPage)
{
    FTestEngine Engine;
    UClass* Class = UPluginProjectSettings::StaticClass();
    // The Config and DefaultConfig flags mean the values live in the project's Default ini for the
    // config name checked next, Game.
    EXPECT_TRUE(Class->HasAnyClassFlags(CLASS_Config | CLASS_DefaultConfig));
    EXPECT_TRUE(Class->ClassConfigName() == FName(TEXT("Game")));
    EXPECT_NE(Class->FindMetaData(TEXT("ObjectInitializerConstructorDeclared")), nullptr);
    UProperty* CameraClass = Class->FindPropertyByName(TEXT("CameraClass"));
    ASSERT_NE(CameraClass, nullptr);
    // NoClear stops the editor from setting the class to none, and DisableEditOnInstance limits
    // editing to the default object shown on the settings page.
    EXPECT_TRUE(CameraClass->HasAllPropertyFlags(CPF_Config | CPF_Edit | CPF_DisableEditOnInstance | CPF_BlueprintVisible | CPF_NoClear));
    EXPECT_TRUE(CameraClass->GetMetaData(TEXT("MetaClass")).Equals(FString(TEXT("ExpCamera"))));
    EXPECT_TRUE(CameraClass->GetMetaData(TEXT("Category")).Equals(FString(TEXT("Customization"))));
    EXPECT_TRUE(Class->FindPropertyByName(TEXT("bRequireCommandLineFlag"))->GetMetaData(TEXT("Category")).Equals(FString(TEXT("Build"))));
    // BackgroundColor has a default, checked above, but is not a reflected property, so it does
    // not appear on the editor page.
    EXPECT_EQ(Class->FindPropertyByName(TEXT("BackgroundColor")), nullptr);
}

// The page is registered only when the module starts with the editor's Settings module present; it
// must point at the same default object that Settings() returns.
TEST(ProjectSettings, TheEditorPageExistsWhileTheModuleRunsInTheEditor)
{
    FEngineOptions Options;
    Options.bEditor = true;
    FTestEngine Engine(Options);
    auto* SettingsModule = FModuleManager::GetModulePtr<ISettingsModule>(TEXT("Settings"));
    ASSERT_NE(SettingsModule, nullptr);
    ISettingsSectionPtr Section = SettingsModule->FindSettings(TEXT("Project"), TEXT("Plugins"), TEXT("Quorvel"));
    ASSERT_TRUE(Section);
    EXPECT_TRUE(Section->GetDisplayName().ToString().Equals(FString(TEXT("Quorvel"))));
    EXPECT_TRUE(Section->GetDisplayName().GetKey().Equals(FString(TEXT("RuntimeGeneralSettingsName"))));
    EXPECT_TRUE(Section->GetDescription().ToString().Equals(FString(TEXT("Project configuration for the Quorvel SDK"))));
    EXPECT_TRUE(Section->GetDescription().GetNamespace().Equals(FString(TEXT("Quorvel"))));
    EXPECT_EQ(Section->GetSettingsObject().Get(), Settings());
    // Unloading the module must unregister the section, so the same lookup afterwards yields an
    // empty pointer.
    FModuleManager::Get().UnloadModule(TEXT("Quorvel"));
    EXPECT_FALSE(SettingsModule->FindSettings(TEXT("Project"), TEXT("Plugins"), TEXT("Quorvel")));
}

TEST(ProjectSettings, AGameWithoutTheEditorHasNoSettingsPage)
{
    FTestEngine Engine;
    // Without bEditor the Settings module is never loaded, so the plugin has nowhere to register a
    // page; the unload that follows then runs shutdown with no settings module present.
    EXPECT_EQ(FModuleManager::GetModulePtr<ISettingsModule>(TEXT("Settings")), nullptr);
    FModuleManager::Get().UnloadModule(TEXT("Quorvel"));
}

// Start-up validation of the stored pair PerPixel with FromAlpha changes the clip mode to Planar
// and logs each warning once. It also writes both ini files, enabling the global clip plane in the
// Engine one.
TEST(ProjectSettings, StoredPerPixelWithTranslucencyFromAlphaIsCorrectedAndSaved)
{
    FEngineOptions Options;
    Options.GameIni = GameSettingsIni("PerPixel", "FromAlpha");
    FLogCapture Log;
    FTestEngine Engine(Options);
    EXPECT_EQ(Settings()->ClipMode, EQuorvelClipMode::Planar);
    // IsModified shows that the correction changed the object itself and not just a copy.
    EXPECT_TRUE(Settings()->IsModified());
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, PerPixelWarning), 1);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, ClipPlaneWarning), 1);
    EXPECT_NE(ReadFile(Engine.ProjectDir() + "/Config/DefaultGame.ini").find("ClipMode=Planar"), std::string::npos);
    EXPECT_NE(ReadFile(Engine.ProjectDir() + "/Config/DefaultEngine.ini").find("r.AllowGlobalClipPlane=True"), std::string::npos);
    EXPECT_TRUE(GetDefault<URendererSettings>()->bGlobalClipPlane);
}

// ValidateCurrentSettings forces r.SceneRenderTargetResizeMethod to 2 every time it runs, not only
// the first time; two rounds of resetting it to 0 show that the value is reapplied each call.
TEST(ProjectSettings, EveryValidationPutsTheRenderTargetResizeMethodBackToGrowOnly)
{
    FTestEngine Engine;
    IConsoleVariable* ResizeMethod = IConsoleManager::Get().FindConsoleVariable(TEXT("r.SceneRenderTargetResizeMethod"));
    EXPECT_EQ(ResizeMethod->GetInt(), 2) << "validated at start-up";
    for (int Round = 0; Round < 2; ++Round)
    {
        ResizeMethod->Set(TEXT("0"), ECVF_SetByCode);
        Settings()->ValidateCurrentSettings();
        EXPECT_EQ(ResizeMethod->GetInt(), 2);
    }
}

TEST(ProjectSettings, EditingFollowsTheClipAndTranslucencyRules)
{
    struct FCase
    {
        const char* Name;
        const char* StoredClip;
        const char* StoredTranslucency;
        const char* EngineIni;
        const TCHAR* Edited;
        EQuorvelTranslucencyMode NewTranslucency;
        EQuorvelClipMode NewClip;
        EQuorvelClipMode ExpectedClip;
        int PerPixelWarnings;
        int ClipPlaneWarnings;
        bool bClipPlaneAfter;
    } Cases[] = {
        {"from alpha under per-pixel switches to planar", "PerPixel", "None", "", TEXT("TranslucencyMode"),
         EQuorvelTranslucencyMode::FromAlpha, EQuorvelClipMode::PerPixel, EQuorvelClipMode::Planar, 1, 1, true},
        {"from alpha under planar changes nothing, not even the clip plane", "Planar", "None", "",
         TEXT("TranslucencyMode"), EQuorvelTranslucencyMode::FromAlpha, EQuorvelClipMode::Planar,
         EQuorvelClipMode::Planar, 0, 0, false},
        {"planar with the clip plane off turns it on", "PerPixel", "None", "", TEXT("ClipMode"),
         EQuorvelTranslucencyMode::None, EQuorvelClipMode::Planar, EQuorvelClipMode::Planar, 0, 1, true},
        {"planar with the clip plane on does nothing", "PerPixel", "None",
         "[/Script/Engine.RendererSettings]\nr.AllowGlobalClipPlane=True\n", TEXT("ClipMode"),
         EQuorvelTranslucencyMode::None, EQuorvelClipMode::Planar, EQuorvelClipMode::Planar, 0, 0, true},
        {"per-pixel leaves the clip plane alone", "Planar", "None", "", TEXT("ClipMode"), EQuorvelTranslucencyMode::None,
         EQuorvelClipMode::PerPixel, EQuorvelClipMode::PerPixel, 0, 0, false},
        {"another property does nothing", "PerPixel", "None", "", TEXT("CanRenderOpaqueBg"),
         EQuorvelTranslucencyMode::FromAlpha, EQuorvelClipMode::PerPixel, EQuorvelClipMode::PerPixel, 0, 0, false},
    };
    // Each case gets its own engine in the editor, so written ini files and the clip plane setting
    // never carry over from one case to the next.
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FEngineOptions Options;
        Options.bEditor = true;
        Options.GameIni = GameSettingsIni(Case.StoredClip, Case.StoredTranslucency);
        Options.EngineIni = Case.EngineIni;
        FTestEngine Engine(Options);
        // Capture starts after the engine is built, so only warnings caused by the edit are
        // counted.
        FLogCapture Log;
        // Both values are set before the event, as the editor sets a value before calling
        // PostEditChangeProperty. Only the property named in Edited selects a rule: the last case
        // sets FromAlpha with PerPixel but edits CanRenderOpaqueBg, and nothing changes.
        Settings()->TranslucencyMode = Case.NewTranslucency;
        Settings()->ClipMode = Case.NewClip;
        EditProperty(Case.Edited);
        EXPECT_EQ(Settings()->ClipMode, Case.ExpectedClip);
        EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, PerPixelWarning), Case.PerPixelWarnings);
        EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, ClipPlaneWarning), Case.ClipPlaneWarnings);
        EXPECT_EQ(GetDefault<URendererSettings>()->bGlobalClipPlane, Case.bClipPlaneAfter);
        // bClipPlaneAfter is checked both on the renderer settings object and as text in
        // DefaultEngine.ini; in the planar-with-plane-on case the line comes from the seeded
        // EngineIni.
        const bool bWritten = ReadFile(Engine.ProjectDir() + "/Config/DefaultEngine.ini").find("r.AllowGlobalClipPlane=True") != std::string::npos;
        EXPECT_EQ(bWritten, Case.bClipPlaneAfter);
    }
}

// While TranslucencyMode is FromAlpha, CanEditChange locks ClipMode, since that pair is otherwise
// corrected to Planar. TranslucencyMode stays editable so the lock can be lifted, as the
// ForceAdditive step shows.
TEST(ProjectSettings, ClipModeIsLockedWhileTranslucencyComesFromAlpha)
{
    FTestEngine Engine;
    UClass* Class = UPluginProjectSettings::StaticClass();
    Settings()->TranslucencyMode = EQuorvelTranslucencyMode::FromAlpha;
    EXPECT_FALSE(Settings()->CanEditChange(Class->FindPropertyByName(TEXT("ClipMode"))));
    EXPECT_TRUE(Settings()->CanEditChange(Class->FindPropertyByName(TEXT("TranslucencyMode"))));
    Settings()->TranslucencyMode = EQuorvelTranslucencyMode::ForceAdditive;
    EXPECT_TRUE(Settings()->CanEditChange(Class->FindPropertyByName(TEXT("ClipMode"))));
}

TEST(ProjectSettings, WarningsFollowTheCategoryVerbosity)
{
    FEngineOptions Options;
    Options.GameIni = GameSettingsIni("PerPixel", "FromAlpha");
    // Raising the category to Error before start-up hides both warnings while the correction still
    // happens; verbosity is put back to Log straight after so that later tests log normally.
    LogQuorvelSDK.SetVerbosity(ELogVerbosity::Error);
    FLogCapture Log;
    FTestEngine Engine(Options);
    LogQuorvelSDK.SetVerbosity(ELogVerbosity::Log);
    EXPECT_EQ(Settings()->ClipMode, EQuorvelClipMode::Planar);
    EXPECT_EQ(Log.Texts(TEXT("LogQuorvelSDK")).size(), 0u);
}

// Copies the plugin descriptor with LoadingPhase changed to EarliestPossible, so the module starts
// before config is ready and has to validate on FCoreDelegates::ConfigReadyForUse instead.
TEST(ProjectSettings, AModuleLoadedBeforeTheConfigurationIsReadyValidatesWhenItBecomesReadyAndStopsListeningAtShutDown)
{
    // The plugin's module in the earliest loading phase starts before the configuration is ready.
    FTempDir Plugin;
    std::string Descriptor = ReadFile(PluginDescriptor());
    const std::string Phase = "\"LoadingPhase\": \"PostEngineInit\"";
    // Stops the test if the descriptor lacks the PostEngineInit phase, because find would return
    // npos and the replace would be meaningless.
    ASSERT_NE(Descriptor.find(Phase), std::string::npos);
    Descriptor.replace(Descriptor.find(Phase), Phase.size(), "\"LoadingPhase\": \"EarliestPossible\"");
    WriteFile(Plugin / "Quorvel.uplugin", Descriptor);

    FLogCapture Log;
    FEngineOptions Options;
    // With bLoadPlugin false, the plugin is loaded only from the copied descriptor passed by
    // -Plugin.
    Options.bLoadPlugin = false;
    Options.ExtraArgs = "-Plugin=\"" + (Plugin / "Quorvel.uplugin") + "\"";
    Options.GameIni = GameSettingsIni("PerPixel", "FromAlpha");
    FTestEngine Engine(Options);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, PerPixelWarning), 1) << "validated once, when ready";
    EXPECT_EQ(Settings()->ClipMode, EQuorvelClipMode::Planar);

    // After the unload, ClipMode is put back to PerPixel and the event is broadcast by hand. It
    // must neither warn again nor correct the value, which shows the handler was removed at
    // shutdown.
    ASSERT_TRUE(FModuleManager::Get().UnloadModule(TEXT("Quorvel")));
    Settings()->ClipMode = EQuorvelClipMode::PerPixel;
    FCoreDelegates::ConfigReadyForUse.Broadcast();
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, PerPixelWarning), 1) << "no longer listening";
    EXPECT_EQ(Settings()->ClipMode, EQuorvelClipMode::PerPixel);
}
