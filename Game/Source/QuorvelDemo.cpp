// The demo game: one level with a Quorvel SDK actor, run by the engine loop at a fixed frame rate
// for a given time or until SIGINT/SIGTERM. Prints what happened when it ends.
#include "CanvasImage.h"
#include "CommandLine.h"
#include "DemoChecks.h"
#include "DemoScene.h"
#include "ProgramText.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpFrameSender.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Viewfinders/ExpViewfinder.h"
#include "Rendering/QuorvelFrameCanvas.h"
#include "CoreMinimal.h"
#include "CustomTrackedObjectComponent.h"
#include "Data/SdkData.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Quorvel.h"
#include "QuorvelActorVisibility.h"
#include "QuorvelRoomComponent.h"
#include "Service/ServiceCommunicator.h"
#include "Engine/World.h"
#include "IQuorvel.h"
#include "Engine/Engine.h"
#include "EngineStandIn/StatsDisplay.h"
#include "LaunchEngineLoop.h"
#include "QuorvelSdkActor.h"
#include "RenderingThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
using QuorvelProgramText::Shown;

std::atomic<bool> bStopRequested{false};

void RequestStop(int)
{
    bStopRequested = true;
}

struct FDemoOptions
{
    double Seconds = -1.0;
    int Fps = 90;
    std::string ProjectDir;
    std::string PluginFile;
    std::string ImageDir;
    int ImageFrame = 10;
    std::string FrameLog;
    double DestroyEvery = 0.0;
    bool bStat = false;
    // The game's own view, drawn every frame: the project's size unless given.
    std::string GameView;
    // Console commands, as the engine's -ExecCmds runs them: at a time of the game, or at its end.
    std::vector<std::pair<double, std::string>> ExecAt;
    std::vector<std::string> ExecAtEnd;
};

template <typename TRecord>
std::string Identifiers(const std::vector<TRecord>& Records)
{
    std::string Out;
    for (const TRecord& Record : Records)
    {
        Out += (Out.empty() ? "" : ", ") + Shown(Record.identifier);
    }
    return "[" + Out + "]";
}

std::string DescribeMetadata()
{
    std::string Text = "cameras " + Identifiers(SdkData::VirtualCameras) + ", video inputs " +
                       Identifiers(SdkData::VideoInputs) + ", viewfinders " + Identifiers(SdkData::Viewfinders) +
                       ", tracked objects " + Identifiers(SdkData::TrackedObjects);
    for (const auto& Camera : SdkData::VirtualCameras)
    {
        Text += "; " + Shown(Camera.identifier) + ": " + std::to_string(Camera.renderResolutionWidth) + "x" +
                std::to_string(Camera.renderResolutionHeight) + " at " + std::to_string(Camera.renderFramerate) +
                " fps, fov " + std::to_string(static_cast<int>(Camera.fieldOfView));
    }
    return Text;
}

// What became of a camera's captured frames, for its summary line: empty while all were published.
std::string DescribePublishing(const std::string& Identifier)
{
    for (const AExpCamera* Camera : AExpCamera::GetPlayingCameras())
    {
        if (Camera->identifier != Identifier || !Camera->GetSender())
        {
            continue;
        }
        const uint64 Published = Camera->GetSender()->GetPublishedFrames();
        std::string Text = ", " + std::to_string(Published) + " published";
        if (Camera->GetNotSentFrames() > 0)
        {
            Text += ", " + std::to_string(Camera->GetNotSentFrames()) + " not sent (" + TCHAR_TO_UTF8(*Camera->GetLastNotSentReason()) + ")";
        }
        return Text;
    }
    return std::string();
}

// Why a listed camera has no frames, as far as its record shows; the engine's log says the rest.
std::string WhyNoFrames(const quorvel::data::VirtualCamera& Camera)
{
    if (Camera.renderFramerate <= 0)
    {
        return "its frame rate is " + std::to_string(Camera.renderFramerate) + ", and a camera is rendered at its rate";
    }
    if (Camera.renderResolutionWidth <= 0 || Camera.renderResolutionHeight <= 0)
    {
        return "it has no size (" + std::to_string(Camera.renderResolutionWidth) + "x" + std::to_string(Camera.renderResolutionHeight) + ")";
    }
    return "the engine's log says why (LogQuorvelSDK)";
}

// Game code destroying what the plugin spawned, as a level script or a clean-up might: the
// Nth call takes a camera, a video input or a viewfinder in turn (the first live one of its kind).
void DestroyOnePluginActor(UWorld* World, uint64 Turn)
{
    const UClass* Kinds[] = {AExpCamera::StaticClass(), AExpVideoInput::StaticClass(), AExpViewfinder::StaticClass()};
    const UClass* Kind = Kinds[Turn % 3];
    for (AActor* Actor : World->GetActors())
    {
        if (IsValid(Actor) && Actor->IsA(Kind))
        {
            std::string Identifier;
            if (auto* Camera = Cast<AExpCamera>(Actor))
            {
                Identifier = Camera->identifier;
            }
            else if (auto* Input = Cast<AExpVideoInput>(Actor))
            {
                Identifier = Input->identifier;
            }
            else if (auto* View = Cast<AExpViewfinder>(Actor))
            {
                Identifier = View->identifier;
            }
            std::printf("QuorvelDemo: game code destroyed %s\n", Shown(Identifier).c_str());
            std::fflush(stdout);
            Actor->Destroy();
            return;
        }
    }
}

// Reads the command line; -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, FDemoOptions& Options)
{
    using namespace QuorvelCommandLine;
    CLI::App App("The Quorvel demo game: one level with the Quorvel SDK actor, linked to the compositing service (or to\n"
                 "quorvel-service). Runs until SIGINT/SIGTERM, or for --seconds; prints what happened when it ends.",
                 "QuorvelDemo");
    AddNumberAbove(App, "--seconds", Options.Seconds, 0.0, 604800.0, "seconds", "run for this long, then stop (default: until SIGINT/SIGTERM)");
    AddWhole(App, "--fps", Options.Fps, 1, 1000, "frame rate of the game loop (default 90)");
    App.add_option("--project", Options.ProjectDir, "the demo project folder, holding Config/ (default: " + Options.ProjectDir + ")")->type_name("DIR");
    App.add_option("--plugin", Options.PluginFile, "the Quorvel plugin descriptor (default: " + Options.PluginFile + ")")->type_name("FILE.uplugin");
    App.add_option("--images", Options.ImageDir, "write each camera's composed frame number --image-frame to DIR/<camera>.png")->type_name("DIR");
    AddWhole(App, "--image-frame", Options.ImageFrame, 1, 1000000, "which of a camera's captured frames to write (default 10)");
    App.add_option("--frame-log", Options.FrameLog,
                   "a line per frame: its end on the monotonic clock (s), plugin active (0/1), camera actors")->type_name("FILE");
    AddNumberAbove(App, "--destroy-every", Options.DestroyEvery, 0.0, 86400.0, "seconds",
                   "as game code may: every N seconds destroy one of the plugin's camera, video input and viewfinder actors in "
                   "turn (the plugin makes it again)");
    App.add_option("--game-view", Options.GameView,
                   "the size of the game's own view, drawn every frame on the rendering thread (default: the project's, "
                   "Config/DefaultGameUserSettings.ini; 0x0 for none)")
        ->type_name("WxH");
    App.add_flag("--stat", Options.bStat, "show the plugin's figures as \"stat Quorvel\" does: printed once a second of game time and at the end");
    App.add_option("--exec", Options.ExecAtEnd, "run a console command at the end of the run, as the engine's -ExecCmds does (e.g. Quorvel.Status); "
                                                "may be given more than once")
        ->type_name("CMD")
        ->allow_extra_args(false);
    App.add_option("--exec-at", Options.ExecAt, "run a console command when the game has run SECONDS; may be given more than once")
        ->type_name("SECONDS CMD")
        ->allow_extra_args(false);
    const int Status = Parse(App, argc, argv, "QuorvelDemo");
    if (Status >= 0)
    {
        return Status;
    }
    int ViewWidth = -1;
    int ViewHeight = -1;
    char Extra = 0;
    if (!Options.GameView.empty() && (std::sscanf(Options.GameView.c_str(), "%dx%d%c", &ViewWidth, &ViewHeight, &Extra) != 2 || ViewWidth < 0 ||
                                      ViewHeight < 0 || ViewWidth > 16384 || ViewHeight > 16384))
    {
        std::fprintf(stderr, "QuorvelDemo: --game-view %s: expected WIDTHxHEIGHT, each from 0 to 16384\n", Options.GameView.c_str());
        return 2;
    }
    for (const auto& At : Options.ExecAt)
    {
        if (!(At.first >= 0.0) || At.first > 604800.0)
        {
            std::fprintf(stderr, "QuorvelDemo: --exec-at %g: the time must be from 0 to 604800 seconds\n", At.first);
            return 2;
        }
    }
    if (Options.Seconds > 0 && Options.Seconds * Options.Fps < 1.0)
    {
        std::fprintf(stderr, "QuorvelDemo: --seconds %g is shorter than one frame at %d fps\n", Options.Seconds, Options.Fps);
        return 2;
    }
    return -1;
}

// What the demo is told to read and write must be there before it starts: a mistake here would
// otherwise show only as files that never appear, or a plugin loaded from somewhere else.
bool CheckSurroundings(const FDemoOptions& Options)
{
    auto Fail = [](const std::string& Message) {
        std::fprintf(stderr, "QuorvelDemo: %s\n", Message.c_str());
        return false;
    };
    struct stat St{};
    if (stat(Options.ProjectDir.c_str(), &St) != 0)
    {
        return Fail("--project " + Options.ProjectDir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(St.st_mode))
    {
        return Fail("--project " + Options.ProjectDir + ": not a folder");
    }
    if (stat((Options.ProjectDir + "/Config").c_str(), &St) != 0 || !S_ISDIR(St.st_mode))
    {
        return Fail("--project " + Options.ProjectDir + " has no Config folder: the project's settings would be missing");
    }
    std::string Why;
    if (!QuorvelDemo::IsPluginDescriptor(Options.PluginFile, Why))
    {
        return Fail("--plugin " + Options.PluginFile + ": " + Why);
    }
    if (!Options.ImageDir.empty() && !QuorvelCommandLine::IsWritableFolder(Options.ImageDir, Why))
    {
        return Fail("--images " + Options.ImageDir + ": " + Why);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    FDemoOptions Options;
    Options.ProjectDir = QUORVEL_DEMO_PROJECT_DIR;
    Options.PluginFile = QUORVEL_PLUGIN_DESCRIPTOR;
    if (const int Status = ParseOptions(argc, argv, Options); Status >= 0)
    {
        return Status;
    }
    if (!CheckSurroundings(Options))
    {
        return 2;
    }
    FILE* FrameLog = nullptr;
    if (!Options.FrameLog.empty() && !(FrameLog = std::fopen(Options.FrameLog.c_str(), "w")))
    {
        std::fprintf(stderr, "QuorvelDemo: --frame-log %s: %s\n", Options.FrameLog.c_str(), std::strerror(errno));
        return 2;
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);

    FString CommandLine = FString::Printf(TEXT("-ProjectDir=\"%s\" -ProjectName=QuorvelDemo -Plugin=\"%s\" -fps=%d -game"),
                                          UTF8_TO_TCHAR(Options.ProjectDir.c_str()), UTF8_TO_TCHAR(Options.PluginFile.c_str()), Options.Fps);
    int ViewWidth = 0;
    int ViewHeight = 0;
    if (!Options.GameView.empty() && std::sscanf(Options.GameView.c_str(), "%dx%d", &ViewWidth, &ViewHeight) == 2)
    {
        CommandLine += FString::Printf(TEXT(" -ResX=%d -ResY=%d"), ViewWidth, ViewHeight);
    }
    FEngineLoop Engine;
    Engine.PreInit(*CommandLine);
    if (Engine.Init() != 0)
    {
        std::fprintf(stderr, "QuorvelDemo: the engine could not start\n");
        Engine.Exit();
        return 1;
    }
    Engine.bPaceFrames = true;

    // The level: the room and its props, and one SDK actor at the origin.
    UWorld* World = Engine.GetWorld();
    QuorvelDemo::BuildDemoScene(World);
    World->SpawnActor<AQuorvelSdkActor>();
    // The tracking space lies at the world's origin, unturned: the level is built around it.
    AActor* Room = World->SpawnActor<AActor>();
    auto* RoomComponent = NewObject<UQuorvelRoomComponent>(Room);
    Room->SetRootComponent(RoomComponent);
    RoomComponent->RegisterComponent();
    // The player's avatar stands where the headset is. Mixed-reality cameras show the real person
    // there, so it is drawn only in the player's view and in the virtual cameras.
    AActor* Avatar = QuorvelDemo::SpawnProp(World, TEXT("Cylinder"), FVector(0, 0, 85), FVector(0.45f, 0.45f, 1.7f),
                                            FLinearColor(0.1f, 0.65f, 0.7f, 1));
    auto* AvatarRules = NewObject<UQuorvelActorVisibility>(Avatar);
    AvatarRules->quorvelCameraMode = EQuorvelCameraMode::IfAnyConditionMet;
    AvatarRules->renderTypeCondition = ERenderTypeCondition::Mixed;
    AvatarRules->showForQuorvelCameras = false;
    AvatarRules->RegisterComponent();
    // A prop of the game's own that the service tracks: it sways, so its pose is sent every frame.
    AActor* Prop = World->SpawnActor<AActor>();
    auto* Tracked = NewObject<UCustomTrackedObjectComponent>(Prop);
    Tracked->ObjectIdentifier = TEXT("demo_lantern");
    Tracked->ObjectName = TEXT("Swaying lantern");
    Prop->SetRootComponent(Tracked);
    Tracked->RegisterComponent();

    int32 Activations = 0;
    int32 Deactivations = 0;
    bool bEnding = false;
    uint64 ActiveFrames = 0;
    IQuorvel& Quorvel = IQuorvel::Get();
    Quorvel.OnActiveChanged().AddLambda([&] {
        if (Quorvel.IsActive())
        {
            ++Activations;
            std::printf("QuorvelDemo: plugin active at frame %llu\n", static_cast<unsigned long long>(World->GetFrameNumber()));
        }
        else
        {
            // The game's own end deactivates the plugin too; that is not the service's doing.
            ++Deactivations;
            std::printf("QuorvelDemo: plugin inactive at frame %llu%s\n", static_cast<unsigned long long>(World->GetFrameNumber()),
                        bEnding ? ", as the game ends" : "");
        }
        std::fflush(stdout);
    });
    std::vector<std::string> Commands;
    Quorvel.OnCommandReceived().AddLambda([&](FString Command) {
        Commands.push_back(TCHAR_TO_UTF8(*Command));
        std::printf("QuorvelDemo: command \"%s\"\n", Commands.back().c_str());
        std::fflush(stdout);
    });
    // Frames each camera captured, and the size of the texture it composed them into; the canvas
    // of the last frame before the end is written out as an image.
    std::map<std::string, std::pair<int32, FIntPoint>> Captured;
    AExpCamera::OnFrameEnded().AddLambda([&](AExpCamera* Camera) {
        auto& Entry = Captured[Camera->identifier];
        ++Entry.first;
        if (UQuorvelFrameCanvas* Canvas = Camera->GetLayersCanvas())
        {
            Entry.second = FIntPoint(Canvas->SizeX, Canvas->SizeY);
            if (!Options.ImageDir.empty() && Entry.first == Options.ImageFrame)
            {
                // The identifier is the service's: it names the file only through the one safe rule.
                const std::string Path = Options.ImageDir + "/" + QuorvelProgramText::FileNameFor(Camera->identifier) + ".png";
                std::string Why;
                if (QuorvelDemo::WritePng(Canvas, Path, Why))
                {
                    std::printf("QuorvelDemo: wrote %s\n", Path.c_str());
                }
                else
                {
                    std::printf("QuorvelDemo: could not write %s: %s\n", Path.c_str(), Why.c_str());
                }
            }
        }
    });
    int32 TrackingSpaceChanges = 0;
    Quorvel.OnTrackingSpaceChanged().AddLambda([&] { ++TrackingSpaceChanges; });
    World->BeginPlay();

    // A texture of the game's own, offered to the service once the plugin is active. It is made
    // only then: a shared texture needs what the service needs, and a game that never meets the
    // service should not fail to make one.
    UTextureRenderTarget2D* Splash = nullptr;
    Quorvel.OnActiveChanged().AddLambda([&] {
        FServiceCommunicator* Connection = static_cast<FQuorvel&>(Quorvel).GetClientConnection();
        if (Quorvel.IsActive() && Connection && !Splash)
        {
            Splash = NewObject<UTextureRenderTarget2D>();
            Splash->AddToRoot();
            Splash->bGPUSharedFlag = true;
            Splash->ClearColor = FLinearColor(0.1f, 0.4f, 0.8f, 1.0f);
            Splash->InitCustomFormat(64, 32, PF_FloatRGBA, true);
            Splash->UpdateResourceImmediate(true);
            Connection->ShareTexture(TEXT("QuorvelDemo_splash"), Splash);
            Quorvel.SendExperienceEvent(TEXT("DemoStarted"));
        }
    });

    auto Exec = [&](const std::string& Command) {
        std::printf("QuorvelDemo: exec \"%s\"\n", Command.c_str());
        std::fflush(stdout);
        GEngine->Exec(World, UTF8_TO_TCHAR(Command.c_str()));
        std::fflush(stdout);
        std::fflush(stderr);
    };
    auto PrintStats = [&](const char* When) {
        std::printf("QuorvelDemo: stat Quorvel %s (%.1f s of game time)\n%s", When, static_cast<double>(World->GetFrameNumber()) / Options.Fps,
                    StatsStandIn::DescribeShownGroups().c_str());
        std::fflush(stdout);
    };
    if (Options.bStat)
    {
        Exec("stat Quorvel");
    }
    std::vector<bool> ExecDone(Options.ExecAt.size(), false);
    const uint64 DestroyEveryFrames = Options.DestroyEvery > 0 ? std::max<uint64>(1, static_cast<uint64>(Options.DestroyEvery * Options.Fps + 0.5)) : 0;
    uint64 Destroyed = 0;
    const uint64 FrameLimit = Options.Seconds > 0 ? static_cast<uint64>(Options.Seconds * Options.Fps + 0.5) : ~0ull;
    while (!bStopRequested && World->GetFrameNumber() < FrameLimit)
    {
        const float Sway = std::sin(static_cast<float>(World->GetFrameNumber()) * 0.05f);
        Tracked->SetWorldLocation(FVector(150.0f + 20.0f * Sway, -80.0f, 180.0f));
        if (DestroyEveryFrames > 0 && World->GetFrameNumber() > 0 && World->GetFrameNumber() % DestroyEveryFrames == 0)
        {
            DestroyOnePluginActor(World, Destroyed++);
        }
        Engine.Tick();
        ActiveFrames += Quorvel.IsActive() ? 1 : 0;
        const double GameSeconds = static_cast<double>(World->GetFrameNumber()) / Options.Fps;
        for (size_t Index = 0; Index < Options.ExecAt.size(); ++Index)
        {
            if (!ExecDone[Index] && GameSeconds >= Options.ExecAt[Index].first)
            {
                ExecDone[Index] = true;
                Exec(Options.ExecAt[Index].second);
            }
        }
        if (Options.bStat && World->GetFrameNumber() % static_cast<uint64>(Options.Fps) == 0 && World->GetFrameNumber() < FrameLimit)
        {
            PrintStats("in the last second");
        }
        if (FrameLog)
        {
            // The monotonic clock is the one every process here shares, so a test can set each
            // frame beside the moment it made a fault.
            const double Now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            int32 CameraActors = 0;
            for (AActor* Actor : World->GetActors())
            {
                CameraActors += Actor && !Actor->IsPendingKill() && Actor->IsA<AExpCamera>() ? 1 : 0;
            }
            std::fprintf(FrameLog, "%.4f %d %d\n", Now, Quorvel.IsActive() ? 1 : 0, CameraActors);
            std::fflush(FrameLog);
        }
    }
    if (FrameLog)
    {
        std::fclose(FrameLog);
    }
    // The end's commands see the last frame's rendering done, with what it told the service.
    FlushRenderingCommands();
    for (const std::string& Command : Options.ExecAtEnd)
    {
        Exec(Command);
    }
    if (Options.bStat)
    {
        PrintStats("at the end, since the last print");
    }
    const uint64 Frames = World->GetFrameNumber();
    const bool bActiveAtEnd = Quorvel.IsActive();
    std::printf("QuorvelDemo: metadata at the end: %s\n", DescribeMetadata().c_str());
    std::printf("QuorvelDemo: %zu command(s), %d tracking space change(s)\n", Commands.size(), TrackingSpaceChanges);
    for (const auto& [Identifier, Entry] : Captured)
    {
        std::printf("QuorvelDemo: camera %s captured %d frames into a %dx%d canvas%s\n", Shown(Identifier).c_str(), Entry.first, Entry.second.X,
                    Entry.second.Y, DescribePublishing(Identifier).c_str());
        if (!Options.ImageDir.empty() && Entry.first < Options.ImageFrame)
        {
            std::printf("QuorvelDemo: no image of camera %s: it captured %d frames, fewer than --image-frame %d\n", Shown(Identifier).c_str(),
                        Entry.first, Options.ImageFrame);
        }
    }
    // A listed camera that never came to a frame would otherwise be missing from the lines above
    // without a word.
    for (const auto& Camera : SdkData::VirtualCameras)
    {
        if (!Captured.count(Camera.identifier))
        {
            std::printf("QuorvelDemo: camera %s captured no frames: %s\n", Shown(Camera.identifier).c_str(), WhyNoFrames(Camera).c_str());
            // Listed, so that a second record of the same identifier is not told again.
            Captured[Camera.identifier];
        }
    }
    bEnding = true;
    Engine.Exit();

    std::printf("QuorvelDemo: %llu frames at %d fps (%.1f s of game time); %d activation(s), %d deactivation(s); "
                "active for %llu frames; %s\n",
                static_cast<unsigned long long>(Frames), Options.Fps, static_cast<double>(Frames) / Options.Fps, Activations,
                Deactivations, static_cast<unsigned long long>(ActiveFrames),
                bActiveAtEnd ? "active until the game ended" : "inactive at the end");
    return 0;
}
