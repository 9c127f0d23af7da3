/*
 * Runs the engine lifecycle. PreInit parses the command line, sets up paths, config, console
 * variables, rendering and the settings module, and loads plugin modules of the EarliestPossible
 * phase before broadcasting ConfigReadyForUse. Init creates the engine, a game viewport when
 * running as a game, and the game world, then loads the remaining plugin modules and settles the
 * game view size. Tick paces, ticks and draws one frame, collects garbage and waits on the
 * previous frame's render fence, and Exit tears all of this down. Init reuses the PluginFiles
 * gathered by PreInit, so PreInit must run first.
 */
#include "Engine/StaticMesh.h"
#include "EngineStandIn/Referencers.h"
#include "LaunchEngineLoop.h"

#include "Async/TaskGraphInterfaces.h"
#include "Camera/CameraComponent.h"
#include "Camera/PlayerCameraManager.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Engine/Engine.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Engine/GameViewportClient.h"
#include "GenericPlatform/GenericWindow.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformTime.h"
#include "ISettingsModule.h"
#include "Misc/App.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/CoreDelegates.h"
#include "Misc/CoreMisc.h"
#include "Misc/Paths.h"
#include "GenericPlatform/GenericPlatformProcess.h"
#include "Modules/ModuleManager.h"
#include "RenderingThread.h"
#include "Widgets/SWindow.h"

#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include "EngineStandIn/StatsDisplay.h"

#include <fstream>
#include <unistd.h>
#include <memory>
#include <sstream>
#include <thread>

namespace
{
// Plain holder of one registered section's values. The settings object is held weakly, so the
// section does not keep it alive.
class FSettingsSection final : public ISettingsSection
{
public:
    FName Container, Category, Name;
    FText DisplayName, Description;
    TWeakObjectPtr<UObject> Object;

    FName GetContainerName() const override { return Container; }
    FName GetCategoryName() const override { return Category; }
    FName GetName() const override { return Name; }
    FText GetDisplayName() const override { return DisplayName; }
    FText GetDescription() const override { return Description; }
    TWeakObjectPtr<UObject> GetSettingsObject() const override { return Object; }
};

class FSettingsModule final : public ISettingsModule
{
public:
    ISettingsSectionPtr RegisterSettings(const FName& ContainerName, const FName& CategoryName, const FName& SectionName,
                                         const FText& DisplayName, const FText& Description,
                                         const TWeakObjectPtr<UObject>& SettingsObject) override
    {
        // Removing any section with the same container, category and name first means
        // re-registering replaces it, so each key triple has at most one entry.
        UnregisterSettings(ContainerName, CategoryName, SectionName);
        auto Section = MakeShared<FSettingsSection>();
        Section->Container = ContainerName;
        Section->Category = CategoryName;
        Section->Name = SectionName;
        Section->DisplayName = DisplayName;
        Section->Description = Description;
        Section->Object = SettingsObject;
        Sections.Add(Section);
        return Section;
    }
    void UnregisterSettings(const FName& ContainerName, const FName& CategoryName, const FName& SectionName) override
    {
        Sections.RemoveAll([&](const TSharedPtr<FSettingsSection>& S) {
            return S->Container == ContainerName && S->Category == CategoryName && S->Name == SectionName;
        });
    }
    ISettingsSectionPtr FindSettings(const FName& ContainerName, const FName& CategoryName,
                                     const FName& SectionName) const override
    {
        for (const auto& S : Sections)
        {
            if (S->Container == ContainerName && S->Category == CategoryName && S->Name == SectionName)
            {
                return S;
            }
        }
        return nullptr;
    }

private:
    // Shared pointers keep a returned section usable by its holders even after it has been
    // unregistered here.
    TArray<TSharedPtr<FSettingsSection>> Sections;
};

// A plugin descriptor as the engine reads it; null (and the reason logged) when it cannot be read.
std::unique_ptr<nlohmann::json> ReadDescriptor(const FString& PluginFile)
{
    std::ifstream In(ToUtf8String(PluginFile));
    if (!In)
    {
        UE_LOG(LogInit, Error, TEXT("Plugin descriptor %s cannot be read"), *PluginFile);
        return nullptr;
    }
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object. It
    // is therefore rejected by the check below, just like valid JSON that is an array or a scalar.
    auto Descriptor = std::make_unique<nlohmann::json>(nlohmann::json::parse(In, nullptr, false));
    if (!Descriptor->is_object())
    {
        UE_LOG(LogInit, Error, TEXT("Plugin descriptor %s is not a JSON object"), *PluginFile);
        return nullptr;
    }
    return Descriptor;
}

// The plugins of the engine the stand-in has; their modules are part of the engine library.
bool IsEnginePlugin(const std::string& Name)
{
    // Only this one name is treated as already present.
    return Name == "ProceduralMeshComponent";
}

// The modules a plugin descriptor lists, each with its loading phase ("Default" when unsaid).
// False when the plugins it depends on cannot be enabled, as the engine refuses such a plugin.
bool RuntimeModulesOf(const FString& PluginFile, TArray<TPair<FString, FString>>& Modules)
{
    const std::unique_ptr<nlohmann::json> Descriptor = ReadDescriptor(PluginFile);
    if (!Descriptor)
    {
        // An unreadable descriptor has already logged its error. It yields no modules but does not
        // stop the other plugins from loading.
        return true;
    }
    const auto Plugins = Descriptor->find("Plugins");
    if (Plugins != Descriptor->end() && Plugins->is_array())
    {
        for (const nlohmann::json& Plugin : *Plugins)
        {
            const std::string Name = Plugin.is_object() ? Plugin.value("Name", std::string()) : std::string();
            const bool bEnabled = Plugin.is_object() && Plugin.value("Enabled", false);
            const bool bOptional = Plugin.is_object() && Plugin.value("Optional", false);
            // Any enabled, non-optional dependency other than the known engine plugin fails the
            // whole plugin. For example, {"Name":"Foo","Enabled":true} returns false, while the
            // same entry with "Optional":true is ignored.
            if (bEnabled && !bOptional && !IsEnginePlugin(Name))
            {
                UE_LOG(LogInit, Error, TEXT("Plugin %s needs the plugin '%s', which cannot be found"), *PluginFile,
                       UTF8_TO_TCHAR(Name.c_str()));
                return false;
            }
        }
    }
    const auto List = Descriptor->find("Modules");
    if (List == Descriptor->end() || !List->is_array())
    {
        return true;
    }
    for (const nlohmann::json& Module : *List)
    {
        // Entries without a string Name are skipped silently.
        if (!Module.is_object() || !Module.contains("Name") || !Module["Name"].is_string())
        {
            continue;
        }
        const std::string Name = Module["Name"].get<std::string>();
        const std::string Phase = Module.value("LoadingPhase", std::string("Default"));
        Modules.Add(TPair<FString, FString>{FString(UTF8_TO_TCHAR(Name.c_str())), FString(UTF8_TO_TCHAR(Phase.c_str()))});
    }
    return true;
}

// A plugin that can contain content has its assets mounted under "/<Name>/": here, the library
// "lib<Name>Content.so" beside the plugin or the executable, whose materials register themselves.
void MountPluginContent(const FString& PluginFile)
{
    const std::unique_ptr<nlohmann::json> Descriptor = ReadDescriptor(PluginFile);
    // A descriptor without CanContainContent, or with it false, mounts nothing.
    if (!Descriptor || !Descriptor->value("CanContainContent", false))
    {
        return;
    }
    const std::string Name = ToUtf8String(FPaths::GetBaseFilename(PluginFile));
    // The plugin's own directory is tried before the executable's. The first readable library
    // wins, and no further directory is tried even if dlopen fails. For example,
    // /p/Foo/Foo.uplugin looks for /p/Foo/libFooContent.so first.
    for (const FString& Dir : {FPaths::GetPath(PluginFile), FString(FPlatformProcess::BaseDir())})
    {
        const std::string Library = ToUtf8String(Dir) + "/lib" + Name + "Content.so";
        if (access(Library.c_str(), R_OK) == 0)
        {
            // RTLD_GLOBAL makes the library's symbols visible to libraries loaded later.
            if (!dlopen(Library.c_str(), RTLD_NOW | RTLD_GLOBAL))
            {
                UE_LOG(LogInit, Warning, TEXT("Content of %s failed to mount: %s"), *PluginFile, UTF8_TO_TCHAR(dlerror()));
            }
            return;
        }
    }
}

// Loads the plugins' modules of one stage: before the configuration is ready for use (the
// "EarliestPossible" phase) or after the engine exists (every other phase).
bool LoadPluginModules(const TArray<FString>& PluginFiles, bool bEarliest)
{
    for (const FString& PluginFile : PluginFiles)
    {
        if (!bEarliest)
        {
            // Content is mounted only in the later pass, so each plugin is mounted once per
            // PreInit/Init sequence.
            MountPluginContent(PluginFile);
        }
        TArray<TPair<FString, FString>> Modules;
        if (!RuntimeModulesOf(PluginFile, Modules))
        {
            // The first plugin that fails aborts the whole stage; plugins after it are not loaded.
            return false;
        }
        for (const TPair<FString, FString>& Module : Modules)
        {
            // EarliestPossible modules load only in the earliest pass, and every other phase loads
            // only in the later one.
            if (Module.Value.Equals(FString(TEXT("EarliestPossible"))) != bEarliest)
            {
                continue;
            }
            // The plugin's directory is added as a binaries directory before each load, so its
            // module can be found there.
            FModuleManager::Get().AddBinariesDirectory(*FPaths::GetPath(PluginFile), false);
            if (!FModuleManager::Get().LoadModule(FName(*Module.Key)))
            {
                UE_LOG(LogInit, Error, TEXT("Plugin module %s failed to load"), *Module.Key);
                return false;
            }
        }
    }
    return true;
}
} // namespace

int32 FEngineLoop::PreInit(const TCHAR* CmdLine)
{
    // Stored first, so later calls to FCommandLine::Get in this file and elsewhere see this
    // command line.
    FCommandLine::Set(CmdLine);
    FString ProjectDir;
    if (FParse::Value(CmdLine, TEXT("ProjectDir="), ProjectDir))
    {
        FPaths::SetProjectDir(FPaths::ConvertRelativePathToFull(ProjectDir));
    }
    FString ProjectName;
    if (!FParse::Value(CmdLine, TEXT("ProjectName="), ProjectName))
    {
        // The last path component of the project directory, with its trailing separator dropped.
        // For example, "/games/Shooter/" gives "Shooter".
        ProjectName = FPaths::GetCleanFilename(FPaths::ProjectDir().LeftChop(1));
    }
    FApp::SetProjectName(*ProjectName);
    GIsEditor = FParse::Param(CmdLine, TEXT("editor"));
    FString Fps;
    // fps=60 gives about 0.0167 s. A missing, zero, negative or unparseable value leaves
    // FixedDeltaSeconds unchanged.
    if (FParse::Value(CmdLine, TEXT("fps="), Fps) && FCString::Atof(*Fps) > 0.0f)
    {
        FixedDeltaSeconds = 1.0f / FCString::Atof(*Fps);
    }
    TArray<FString> Tokens;
    TArray<FString> Switches;
    FCommandLine::Parse(CmdLine, Tokens, Switches);
    PluginFiles.Empty();
    for (const FString& Switch : Switches)
    {
        if (Switch.StartsWith(FString(TEXT("Plugin="))))
        {
            // Mid(7) drops the seven characters of "Plugin=". Relative paths are resolved to full
            // paths here.
            PluginFiles.Add(FPaths::ConvertRelativePathToFull(Switch.Mid(7)));
        }
    }

    GGameIni = FPaths::ProjectConfigDir() + TEXT("DefaultGame.ini");
    GEngineIni = FPaths::ProjectConfigDir() + TEXT("DefaultEngine.ini");
    GEditorPerProjectIni = FPaths::ProjectSavedDir() + TEXT("Config/EditorPerProjectUserSettings.ini");
    // The config cache is created once and reused. Reset clears what an earlier PreInit loaded.
    if (!GConfig)
    {
        GConfig = new FConfigCacheIni;
    }
    GConfig->Reset();
    // Stays false until the earliest plugin modules have loaded.
    GConfig->bIsReadyForUse = false;

    IConsoleManager& Console = IConsoleManager::Get();
    // Unregistering first lets a repeated PreInit register the same names again without a clash.
    Console.UnregisterConsoleObject(TEXT("r.SceneRenderTargetResizeMethod"));
    Console.UnregisterConsoleObject(TEXT("r.AllowGlobalClipPlane"));
    Console.RegisterConsoleVariable(TEXT("r.SceneRenderTargetResizeMethod"), 0,
                                    TEXT("0: resize to the requested size; 1: fixed; 2: grow, never shrink"));
    Console.RegisterConsoleVariable(TEXT("r.AllowGlobalClipPlane"), 0, TEXT("Enables the global clip plane"), ECVF_ReadOnly);
    for (const TCHAR* Name : {TEXT("r.SceneRenderTargetResizeMethod"), TEXT("r.AllowGlobalClipPlane")})
    {
        FString Value;
        if (GConfig->GetString(TEXT("/Script/Engine.RendererSettings"), Name, Value, GEngineIni))
        {
            // A boolean-looking, non-numeric value such as "True" becomes "1". Numbers such as
            // "2", and any other text, pass through unchanged.
            const FString Number = FCString::ToBool(*Value) && !Value.IsNumeric() ? FString(TEXT("1")) : Value;
            // The lookup cannot be null, because both names were registered just above.
            Console.FindConsoleVariable(Name)->Set(*Number, ECVF_SetByProjectSetting);
        }
    }

    RHIInit();
    StartRenderingThread();
    UStaticMesh::RegisterBasicShapes();

    FModuleManager::Get().RegisterStaticallyLinkedModule(FName(TEXT("Settings")), [] { return new FSettingsModule; });
    FModuleManager::Get().AddBinariesDirectory(FPlatformProcess::BaseDir(), false);
    if (GIsEditor)
    {
        // The settings module is always registered, but it is loaded here only in the editor.
        FModuleManager::Get().LoadModule(FName(TEXT("Settings")));
    }
    if (!LoadPluginModules(PluginFiles, true))
    {
        // On failure the config stays marked not ready and ConfigReadyForUse is not broadcast.
        return 1;
    }
    // The flag is set before the broadcast, so listeners already see the config as ready.
    GConfig->bIsReadyForUse = true;
    FCoreDelegates::ConfigReadyForUse.Broadcast();
    return 0;
}

int32 FEngineLoop::Init()
{
    GEngine = NewObject<UEngine>(GetTransientPackage(), UEngine::StaticClass(), FName(TEXT("GameEngine")));
    // Rooting keeps the engine from being collected, since nothing else references it.
    GEngine->AddToRoot();
    if (!GIsEditor || FParse::Param(FCommandLine::Get(), TEXT("game")))
    {
        // A game has a main window; this one has no pixels, only a handle.
        GEngine->GameViewport = NewObject<UGameViewportClient>(GEngine);
        // A static gives the window a non-null handle that lives as long as the process.
        static int WindowToken = 0;
        GEngine->GameViewport->SetWindow(MakeShared<SWindow>(MakeShared<FGenericWindow>(&WindowToken)));
    }
    World = UWorld::CreateWorld(EWorldType::Game, FName(TEXT("GameWorld")));
    World->AddToRoot();
    if (IsRunningDedicatedServer())
    {
        World->SetNetMode(NM_DedicatedServer);
    }
    // Later-phase modules load only after the engine and world exist, so they can use both.
    if (!LoadPluginModules(PluginFiles, false))
    {
        return 1;
    }
    // Pacing starts from the moment Init finishes, not from process start.
    NextFrameTime = FPlatformTime::Seconds();
    // The window's size, as the project's user settings give it, or the command line.
    const FString UserSettings = FPaths::ProjectConfigDir() + TEXT("DefaultGameUserSettings.ini");
    GConfig->GetInt(TEXT("/Script/Engine.GameUserSettings"), TEXT("ResolutionSizeX"), GameViewWidth, UserSettings);
    GConfig->GetInt(TEXT("/Script/Engine.GameUserSettings"), TEXT("ResolutionSizeY"), GameViewHeight, UserSettings);
    FString Size;
    // Command-line sizes override the user settings.
    if (FParse::Value(FCommandLine::Get(), TEXT("ResX="), Size))
    {
        GameViewWidth = FCString::Atoi(*Size);
    }
    if (FParse::Value(FCommandLine::Get(), TEXT("ResY="), Size))
    {
        GameViewHeight = FCString::Atoi(*Size);
    }
    // Nothing to draw on a dedicated server, nor into a window that is not there.
    if (IsRunningDedicatedServer() || GameViewWidth <= 0 || GameViewHeight <= 0 || GameViewWidth > 16384 || GameViewHeight > 16384)
    {
        GameViewWidth = 0;
        GameViewHeight = 0;
    }
    return 0;
}

void FEngineLoop::Tick()
{
    if (bPaceFrames)
    {
        const double Now = FPlatformTime::Seconds();
        if (NextFrameTime > Now)
        {
            std::this_thread::sleep_for(std::chrono::duration<double>(NextFrameTime - Now));
        }
        // Advances by one fixed step, but never lets the target fall more than one step behind
        // now. At 1/30 s, with a target of 10.0 and a slow frame that ends at 10.5, the target
        // becomes max(10.033, 10.467) = 10.467. The loop then runs the next tick at once instead
        // of catching up on many frames.
        NextFrameTime = std::max(NextFrameTime + FixedDeltaSeconds, FPlatformTime::Seconds() - FixedDeltaSeconds);
    }
    ++GFrameCounter;
    // The delta is always the fixed step, never the measured time.
    FApp::SetDeltaTime(FixedDeltaSeconds);
    // Tasks queued for the game thread, such as HTTP completions, run before the world ticks.
    FTaskGraphInterface::Get().ProcessThreadUntilIdle(ENamedThreads::GameThread);
    if (World)
    {
        World->Tick(LEVELTICK_All, FixedDeltaSeconds);
        DrawGameView();
    }
    FCoreDelegates::OnEndFrame.Broadcast();
    StatsStandIn::AdvanceFrame();
    // As the engine: what was destroyed goes at the frame's end, and the collector looks for what
    // nothing references from time to time (the engine waits about a minute between looks; the
    // stand-in a second, so that runs of a few seconds meet it).
    SecondsSinceCollection += FixedDeltaSeconds;
    // Counted in simulated time. At 30 fps a collection happens every 30 ticks, whatever the
    // wall-clock time.
    if (SecondsSinceCollection >= 1.0)
    {
        SecondsSinceCollection = 0.0;
        CollectGarbage();
    }
    else
    {
        UObjectStandIn::PurgePendingKill();
    }
    // As the engine does at the end of a frame: wait for the rendering of the frame before, so
    // a game whose rendering is slower than its ticks slows down instead of queueing without end.
    FrameEndFence.Wait();
    // A new fence starts after the wait, so the next Tick waits for this frame's rendering.
    FrameEndFence.BeginFence();
}

void FEngineLoop::DrawGameView()
{
    // Init zeroes both sizes together, so checking the width alone is enough.
    if (GameViewWidth <= 0 || !GEngine)
    {
        return;
    }
    APlayerController* Controller = GEngine->GetFirstLocalPlayerController(World);
    // Anything missing along the chain of controller, camera manager, view target and camera
    // component means nothing is drawn this frame.
    AActor* Target = Controller && Controller->PlayerCameraManager ? Controller->PlayerCameraManager->GetViewTarget() : nullptr;
    UCameraComponent* Camera = Target ? Target->FindComponentByClass<UCameraComponent>() : nullptr;
    if (!Camera)
    {
        return;
    }
    // Created once at the size Init settled. Later size changes are not applied to it.
    if (!GameViewTarget)
    {
        // The viewport's back buffer: the engine's, not the level's.
        GameViewTarget = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
        GameViewTarget->AddToRoot();
        GameViewTarget->InitCustomFormat(static_cast<uint32>(GameViewWidth), static_cast<uint32>(GameViewHeight), PF_FloatRGBA, false);
        GameViewTarget->UpdateResourceImmediate(true);
    }
    // The capture is recreated, on a new actor in World, whenever the previous one is no longer
    // valid.
    if (!GameView.IsValid())
    {
        AActor* Viewer = World->SpawnActor<AActor>();
        auto* Capture = NewObject<USceneCaptureComponent2D>(Viewer);
        Viewer->SetRootComponent(Capture);
        // Automatic capture is off because CaptureScene is called explicitly at the end of every
        // draw.
        Capture->bCaptureEveryFrame = false;
        Capture->CaptureSource = SCS_FinalColorLDR;
        Capture->TextureTarget = GameViewTarget;
        Capture->RegisterComponent();
        GameView = Capture;
    }
    GameView->SetWorldLocationAndRotation(Camera->GetComponentLocation(), Camera->GetComponentQuat());
    GameView->FOVAngle = Camera->FieldOfView;
    GameView->PostProcessSettings = Camera->PostProcessSettings;
    // A weight of 1 applies the camera's post-process settings in full.
    GameView->PostProcessBlendWeight = 1.0f;
    GameView->CaptureScene();
}

void FEngineLoop::Exit()
{
    if (World)
    {
        World->EndPlay(EEndPlayReason::Quit);
        // EndPlay comes first so actors can release their references before the collection runs.
        CollectGarbage();
    }
    FCoreDelegates::OnPreExit.Broadcast();
    // Runs any game-thread tasks the OnPreExit handlers queued, before modules unload.
    FTaskGraphInterface::Get().ProcessThreadUntilIdle(ENamedThreads::GameThread);
    FModuleManager::Get().UnloadModulesAtShutdown();
    UObjectStandIn::DestroyAllObjects();
    // Pending render commands are flushed before the rendering thread stops, and the RHI shuts
    // down only after that.
    FlushRenderingCommands();
    StopRenderingThread();
    RHIExit();
    World = nullptr;
    GEngine = nullptr;
    if (GConfig)
    {
        // Writes the config out to disk at the very end of shutdown.
        GConfig->Flush(true);
    }
}
