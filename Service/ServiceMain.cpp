// quorvel-service: the compositing service's side of the link, as the plugin expects it.
//
// Holds the running mutex "Global\Quorvel#Running" from start to exit; serves SDK_Service on
// "SDK_SERVICE" and SharedTextureCommunication on "SHAREDTEXTURECOMMUNICATION", logging every
// call; connects to the plugin's "SERVICE_SDK" (retrying until the game is there), activates the
// plugin and plays a scenario. SIGINT or SIGTERM end it cleanly.
#include "CallLog.h"
#include "CommandLine.h"
#include "FrameReader.h"
#include "Handlers.h"
#include "ProgramText.h"
#include "Scenario.h"
#include "SharedVideo.h"
#include "TextureStore.h"

#include <Windows.h>

#include "Win32StandIn/RuntimeDir.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TPipe.h>
#include <thrift/transport/TPipeServer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>

using namespace apache::thrift;
using namespace ServicePeer;
using QuorvelProgramText::Shown;

namespace
{
struct FOptions
{
    std::string LogPath;
    std::string ScenarioPath;
    std::string DumpDir;
    bool bPassive = false;
    long long StallAfter = -1; // calls answered before the service stops answering; -1: never
    FFrameReaderOptions Frames;
};

// Reads the command line; -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, FOptions& Options)
{
    using namespace QuorvelCommandLine;
    CLI::App App("quorvel-service: the compositing service's side of the link with the Quorvel plugin, for tests, demos and\n"
                 "trying a game's cameras. Runs until SIGINT or SIGTERM. Kernel objects and pipes live in $QUORVEL_RUNTIME_DIR.",
                 "quorvel-service");
    App.add_option("--log", Options.LogPath, "write every call received as a JSON line to FILE")->type_name("FILE");
    App.add_option("--scenario", Options.ScenarioPath, "textures to share and calls to make on the plugin once active (JSON)")
        ->type_name("FILE");
    App.add_option("--dump", Options.DumpDir, "write the pixels of every texture the game announces to DIR")->type_name("DIR");
    App.add_option("--frames", Options.Frames.FramesDir, "write composited camera frames to DIR as PNG, and DIR/contact-sheet.png at exit")
        ->type_name("DIR");
    AddWhole(App, "--every", Options.Frames.Every, 1, 1000000, "write every Nth frame of each camera (default 30)");
    App.add_flag("--progress", Options.Frames.bProgress, "print each camera's frames, gaps and latency once a second");
    App.add_flag("--passive", Options.bPassive, "only hold the running mutex and serve; never contact the plugin");
    AddWhole(App, "--stall-after", Options.StallAfter, 0, 1000000000, "answer N calls from the game, then take calls and never answer them");
    App.add_flag_callback("--no-frames", [&Options] { Options.Frames.bRead = false; },
                          "never read the game's frames: every slot of every ring stays held");
    App.add_flag("--check-frames", Options.Frames.bCheck, "check every frame read: stale pixels, sizes no longer asked, the wait for a new size");
    const int Status = Parse(App, argc, argv, "quorvel-service");
    if (Status >= 0)
    {
        return Status;
    }
    // Output folders are checked now: a mistyped one would otherwise lose every file quietly.
    for (const auto& [Flag, Folder] : {std::pair<const char*, const std::string&>{"--dump", Options.DumpDir},
                                       std::pair<const char*, const std::string&>{"--frames", Options.Frames.FramesDir}})
    {
        std::string Why;
        if (!Folder.empty() && !IsWritableFolder(Folder, Why))
        {
            std::fprintf(stderr, "quorvel-service: %s %s: %s\n", Flag, Folder.c_str(), Why.c_str());
            return 2;
        }
    }
    return -1;
}

// Where this service tells a second one who is running: its process id, in a mapping of its own.
constexpr const char16_t* PidMappingName = u"QuorvelServicePeer#Pid";

HANDLE AnnounceThisService()
{
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint32_t), PidMappingName);
    if (auto* View = Mapping ? static_cast<uint32_t*>(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(uint32_t))) : nullptr)
    {
        *View = GetCurrentProcessId();
        UnmapViewOfFile(View);
    }
    return Mapping;
}

// " (pid N)" of the service that holds the mutex, when it said so.
std::string RunningServiceSays()
{
    HANDLE Mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, PidMappingName);
    const auto* View = Mapping ? static_cast<const uint32_t*>(MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, sizeof(uint32_t))) : nullptr;
    std::string Said;
    if (View && *View != 0)
    {
        Said = " (pid " + std::to_string(*View) + ")";
    }
    if (View)
    {
        UnmapViewOfFile(View);
    }
    if (Mapping)
    {
        CloseHandle(Mapping);
    }
    return Said;
}

void Say(const std::string& Text)
{
    std::printf("quorvel-service: %s\n", Text.c_str());
    std::fflush(stdout);
}

// Tells when a server listens or has given up, so a stop is never sent before it can be heard.
class FListeningGate : public server::TServerEventHandler
{
public:
    void preServe() override { Open(); }
    void Open()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        bOpen = true;
        Changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [this] { return bOpen; });
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool bOpen = false;
};

// Lets a number of calls through, then holds every later call, unanswered, until the service
// stops: a hung service, for testing what the game does against one.
class FStallGate
{
public:
    explicit FStallGate(long long InAllowed) : Allowed(InAllowed) {}
    void Pass()
    {
        std::unique_lock<std::mutex> Guard(Lock);
        if (Allowed < 0 || Passed < Allowed)
        {
            ++Passed;
            return;
        }
        if (!bSaid)
        {
            bSaid = true;
            Say("stalling: calls are taken and not answered from now on");
        }
        // Once for each connection (it is held for good): the game opens a new one for each
        // call after a failure, so this counts the game's attempts.
        Say("stalling: holding call " + std::to_string(++Held));
        Changed.wait(Guard, [this] { return bReleased; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        bReleased = true;
        Changed.notify_all();
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    long long Allowed;
    long long Passed = 0;
    long long Held = 0;
    bool bSaid = false;
    bool bReleased = false;
};

// A processor that passes each message through the stall gate first.
class FGatedProcessor : public TProcessor
{
public:
    FGatedProcessor(std::shared_ptr<TProcessor> InInner, FStallGate& InGate) : Inner(std::move(InInner)), Gate(InGate) {}
    bool process(std::shared_ptr<protocol::TProtocol> In, std::shared_ptr<protocol::TProtocol> Out, void* Context) override
    {
        Gate.Pass();
        return Inner->process(In, Out, Context);
    }

private:
    std::shared_ptr<TProcessor> Inner;
    FStallGate& Gate;
};

// Serves one service on its pipe on a thread of its own; constructed once it listens.
class FServing
{
public:
    FServing(std::shared_ptr<TProcessor> Processor, const std::string& PipeName)
        : Server(Processor, std::make_shared<transport::TPipeServer>("\\\\.\\pipe\\" + PipeName),
                 std::make_shared<transport::TBufferedTransportFactory>(), std::make_shared<protocol::TBinaryProtocolFactory>()),
          Gate(std::make_shared<FListeningGate>())
    {
        Server.setServerEventHandler(Gate);
        Thread = std::thread([this, PipeName] {
            try
            {
                Server.serve();
            }
            catch (const std::exception& Error)
            {
                std::fprintf(stderr, "quorvel-service: serving %s failed: %s\n", PipeName.c_str(), Error.what());
            }
            Gate->Open();
        });
        Gate->Wait();
    }
    ~FServing()
    {
        Server.stop();
        Thread.join();
    }

private:
    server::TThreadedServer Server;
    std::shared_ptr<FListeningGate> Gate;
    std::thread Thread;
};

// The service's client of the plugin: connects, says it has started, activates the plugin, plays
// the scenario, then pings to notice a game that goes; a game that comes back is activated and
// gets the scenario again from its start.
class FPluginLink
{
public:
    FPluginLink(std::vector<FStep> InSteps, FTextureStore& InTextures, FFrameReader& InFrames, FSharedVideo& InVideo)
        : Steps(std::move(InSteps)), Textures(InTextures), Frames(InFrames), Video(InVideo), Thread([this] { Loop(); })
    {
    }
    ~FPluginLink()
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            bStop = true;
        }
        Changed.notify_all();
        Thread.join();
    }
private:
    // Waits until the deadline or a stop; false when stopping.
    bool WaitUntil(std::chrono::steady_clock::time_point Deadline)
    {
        std::unique_lock<std::mutex> Guard(Lock);
        return !Changed.wait_until(Guard, Deadline, [this] { return bStop; });
    }

    void Loop()
    {
        while (WaitUntil(std::chrono::steady_clock::now()))
        {
            // Buffered, so each message leaves in one write; the bytes are the same.
            auto Transport = std::make_shared<transport::TBufferedTransport>(
                std::make_shared<transport::TPipe>("\\\\.\\pipe\\SERVICE_SDK"));
            quorvel::thrift::Service_SDKClient Client(std::make_shared<protocol::TBinaryProtocol>(Transport));
            try
            {
                Transport->open();
            }
            catch (const std::exception&)
            {
                if (!WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)))
                {
                    return;
                }
                continue;
            }
            size_t Step = 0;
            try
            {
                Client.validate_ping();
                // A game that comes (back) makes its rings anew, and is taken to hold no cameras yet.
                Frames.ForgetGame();
                GameCameras.clear();
                // A game that was running before this service asks to be told, and announces itself again.
                Client.NotifyServiceStarted();
                Client.SetActivationState(true);
                Say("activated the plugin");
                const auto Start = std::chrono::steady_clock::now();
                for (; Step < Steps.size(); ++Step)
                {
                    if (!WaitUntil(Start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(Steps[Step].At))))
                    {
                        return;
                    }
                    Steps[Step].Send(Client, Textures);
                    ShareFor(Client, Steps[Step]);
                    Say("step " + std::to_string(Steps[Step].Index) + ": " + Steps[Step].Call);
                }
                if (!Steps.empty())
                {
                    Say("scenario played to its end");
                }
                // Pings find out when the game has gone.
                while (WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200)))
                {
                    Client.validate_ping();
                }
                return;
            }
            catch (const std::exception& Error)
            {
                Frames.ForgetGame();
                Say(GGameSaidItStopped ? std::string("the game stopped") : std::string("lost the plugin: ") + Error.what());
                if (Step < Steps.size())
                {
                    Say("scenario cut short: step " + std::to_string(Steps[Step].Index) + " (" + Steps[Step].Call + ") and " +
                        std::to_string(Steps.size() - Step - 1) + " after it were not sent; the scenario starts again when the game comes back");
                }
            }
        }
    }

    // The service's own textures for what a step listed, announced when made or made again.
    void ShareFor(quorvel::thrift::Service_SDKClient& Client, const FStep& Step)
    {
        std::vector<quorvel::thrift::SharedTexPacket> Made;
        // The game keeps the first records of a list up to its limits: only those are served.
        const auto FirstOf = [](auto List) {
            if (List.size() > GameListLimit)
            {
                List.resize(GameListLimit);
            }
            return List;
        };
        if (Step.Call == "UpdateCameraMetadata")
        {
            // The cameras as the game now holds them, partial records merged as it merges them.
            GameCameras = MergeCameras(GameCameras, FirstOf(Step.Cameras));
            // A partial record can take another's identifier by its place in the list: the game
            // then renders the first record of the two, and so frames are expected of that one.
            std::vector<quorvel::data::VirtualCamera> Rendered;
            std::set<std::string> Seen;
            for (const quorvel::data::VirtualCamera& Camera : GameCameras)
            {
                if (Seen.insert(Camera.identifier).second)
                {
                    Rendered.push_back(Camera);
                }
                else
                {
                    Say("step " + std::to_string(Step.Index) + ": the game's camera list now names " + Shown(Camera.identifier) +
                        " twice; the game renders only the first of the two, and its frames are judged by that one");
                }
            }
            Frames.ListCameras(Rendered);
            Made = Video.ListCameras(Rendered);
        }
        else if (Step.Call == "UpdateVideoInputMetadata")
        {
            Made = Video.ListVideoInputs(FirstOf(Step.VideoInputs));
            Frames.SetProjectedCameras(Video.ProjectedCameras());
        }
        else if (Step.Call == "UpdateViewfinderMetadata")
        {
            Made = Video.ListViewfinders(FirstOf(Step.Viewfinders));
        }
        if (!Made.empty())
        {
            Client.NotifyExternalTexturesUpdated(Made);
            Say("announced " + std::to_string(Made.size()) + " shared texture(s)");
        }
    }

    std::vector<FStep> Steps;
    FTextureStore& Textures;
    FFrameReader& Frames;
    FSharedVideo& Video;
    std::vector<quorvel::data::VirtualCamera> GameCameras;
    std::mutex Lock;
    std::condition_variable Changed;
    bool bStop = false;
    std::thread Thread;
};
} // namespace

int main(int argc, char** argv)
{
    FOptions Options;
    if (const int Status = ParseOptions(argc, argv, Options); Status >= 0)
    {
        return Status;
    }
    std::vector<FStep> Steps;
    std::vector<FTextureSpec> TextureSpecs;
    if (!Options.ScenarioPath.empty())
    {
        try
        {
            const Json Document = LoadScenarioDocument(Options.ScenarioPath);
            TextureSpecs = ParseTextures(Document);
            Steps = ParseScenario(Document, TextureSpecs);
            for (const std::string& Warning : ScenarioWarnings(Steps))
            {
                std::fprintf(stderr, "quorvel-service: scenario: %s: warning: %s\n", Options.ScenarioPath.c_str(), Warning.c_str());
            }
        }
        catch (const FScenarioError& Error)
        {
            std::fprintf(stderr, "quorvel-service: scenario: %s: %s\n", Options.ScenarioPath.c_str(), Error.what());
            return 2;
        }
    }
    FCallLog Log(Options.LogPath);
    if (!Options.LogPath.empty() && !Log.IsOpen())
    {
        std::fprintf(stderr, "quorvel-service: --log %s: %s\n", Options.LogPath.c_str(), Log.OpenError().c_str());
        return 2;
    }
    GlobalOutput.setOutputFunction([](const char*) {});

    // Signals are taken synchronously by the main thread, so no handler races the mutex; every
    // thread started below inherits the blocked set.
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

    // The runtime directory and the pipes in it are checked before the running mutex is taken:
    // a service that could not serve must not hold it.
    std::string RuntimeDir;
    if (!Win32StandIn::GetRuntimeDirectory(RuntimeDir))
    {
        return 1; // the reason was said, once
    }
    for (const char* Pipe : {"SDK_SERVICE", "SHAREDTEXTURECOMMUNICATION", "SERVICE_SDK"})
    {
        const std::string Path = RuntimeDir + "/" + Win32StandIn::PipeFileName(Win32StandIn::FromUtf8(std::string("\\\\.\\pipe\\") + Pipe));
        const std::string TooLong = Win32StandIn::SocketPathTooLong(Pipe, Path);
        if (!TooLong.empty())
        {
            std::fprintf(stderr, "quorvel-service: %s\n", TooLong.c_str());
            return 1;
        }
    }
    HANDLE Running = CreateMutexW(nullptr, TRUE, u"Global\\Quorvel#Running");
    if (!Running)
    {
        std::fprintf(stderr, "quorvel-service: cannot create the running mutex in %s (error %u)\n", RuntimeDir.c_str(), GetLastError());
        return 1;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        const DWORD Wait = WaitForSingleObject(Running, 0);
        if (Wait != WAIT_OBJECT_0 && Wait != WAIT_ABANDONED)
        {
            std::fprintf(stderr, "quorvel-service: another service is running in %s%s\n", RuntimeDir.c_str(),
                         RunningServiceSays().c_str());
            CloseHandle(Running);
            return 1;
        }
    }
    const HANDLE Announcement = AnnounceThisService();

    int Signal = 0;
    {
        FTextureStore Textures(Options.DumpDir);
        for (const FTextureSpec& Spec : TextureSpecs)
        {
            if (!Textures.Create(Spec))
            {
                std::fprintf(stderr, "quorvel-service: cannot create the shared texture %s\n", Shown(Spec.Id).c_str());
            }
        }
        FSharedVideo Video(Textures);
        Options.Frames.OnComposite = [&Video](const std::string& Camera, const FImage& Image) { Video.SetViewImage(Camera, Image); };
        Options.Frames.WantsComposite = [&Video](const std::string& Camera) { return Video.WantsViewImage(Camera); };
        FFrameReader Frames(Log, Options.Frames);
        std::unique_ptr<FPluginLink> Link;
        FStallGate Stall(Options.StallAfter);
        auto SdkHandler = std::make_shared<FSdkServiceHandler>(Log);
        FServing SdkService(
            std::make_shared<FGatedProcessor>(std::make_shared<quorvel::thrift::SDK_ServiceProcessor>(SdkHandler), Stall),
            "SDK_SERVICE");
        FServing TextureService(
            std::make_shared<FGatedProcessor>(
                std::make_shared<quorvel::thrift::SharedTextureCommunicationProcessor>(std::make_shared<FSharedTextureHandler>(Log, Textures)),
                Stall),
            "SHAREDTEXTURECOMMUNICATION");
        Say("running (pid " + std::to_string(GetCurrentProcessId()) + ")");
        if (!Options.bPassive)
        {
            Link = std::make_unique<FPluginLink>(std::move(Steps), Textures, Frames, Video);
        }
        sigwait(&Signals, &Signal);
        Link.reset();
        // Held calls end before their servers are stopped and joined.
        Stall.Release();
        for (const FCameraFigures& Camera : Frames.Finish())
        {
            char Line[512];
            if (Camera.Frames == 0)
            {
                std::snprintf(Line, sizeof Line, "camera %s (%dx%d): no frames received", Shown(Camera.Camera).c_str(), Camera.Width, Camera.Height);
            }
            else
            {
                std::snprintf(Line, sizeof Line, "camera %s (%dx%d): %llu frames received, %llu gaps, latency p50 %.1f ms, p95 %.1f ms, max %.1f ms",
                              Shown(Camera.Camera).c_str(), Camera.Width, Camera.Height, static_cast<unsigned long long>(Camera.Frames),
                              static_cast<unsigned long long>(Camera.Gaps), Camera.P50, Camera.P95, Camera.Max);
            }
            Say(Line);
            if (Options.Frames.bCheck)
            {
                std::snprintf(Line, sizeof Line,
                              "check %s: %llu stale frames, %llu frames of a size no longer asked, %llu size changes, new size after %.2f frame periods at worst%s",
                              Shown(Camera.Camera).c_str(), static_cast<unsigned long long>(Camera.Stale), static_cast<unsigned long long>(Camera.LateSize),
                              static_cast<unsigned long long>(Camera.SizeChanges), Camera.WorstNewSizeWait,
                              Camera.bNewSizeAwaited ? "; the last new size never came" : "");
                Say(Line);
            }
        }
        if (!Frames.ContactSheetPath().empty())
        {
            Say("contact sheet: " + Frames.ContactSheetPath());
        }
        for (const std::string& Line : SdkHandler->TrackedObjectSummary())
        {
            Say(Line);
        }
    }

    ReleaseMutex(Running);
    if (Announcement)
    {
        CloseHandle(Announcement);
    }
    CloseHandle(Running);
    Say("stopped by signal " + std::to_string(Signal));
    return 0;
}
