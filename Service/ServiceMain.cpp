// quorvel-service: the compositing service's side of the link, as the plugin expects it.
//
// Holds the running mutex "Global\Quorvel#Running" from start to exit; serves SDK_Service on
// "SDK_SERVICE" and SharedTextureCommunication on "SHAREDTEXTURECOMMUNICATION", logging every
// call; connects to the plugin's "SERVICE_SDK" (retrying until the game is there), activates the
// plugin and plays a scenario. SIGINT or SIGTERM end it cleanly.
#include "CallLog.h"
#include "Handlers.h"
#include "Scenario.h"
#include "TextureStore.h"

#include <Windows.h>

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
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

using namespace apache::thrift;
using namespace ServicePeer;

namespace
{
struct FOptions
{
    std::string LogPath;
    std::string ScenarioPath;
    std::string DumpDir;
    bool bPassive = false;
};

void Usage()
{
    std::fprintf(stderr,
                 "usage: quorvel-service [--log FILE] [--scenario FILE] [--dump DIR] [--passive]\n"
                 "  --log FILE       write every call received as a JSON line to FILE\n"
                 "  --scenario FILE  textures to share and calls to make on the plugin once active (JSON)\n"
                 "  --dump DIR       write the pixels of every texture the game announces to DIR\n"
                 "  --passive        only hold the running mutex and serve; never contact the plugin\n"
                 "Runs until SIGINT or SIGTERM. Kernel objects and pipes live in $QUORVEL_RUNTIME_DIR.\n");
}

bool ParseOptions(int argc, char** argv, FOptions& Options)
{
    for (int I = 1; I < argc; ++I)
    {
        const std::string Arg = argv[I];
        if (Arg == "--log" && I + 1 < argc)
        {
            Options.LogPath = argv[++I];
        }
        else if (Arg == "--scenario" && I + 1 < argc)
        {
            Options.ScenarioPath = argv[++I];
        }
        else if (Arg == "--dump" && I + 1 < argc)
        {
            Options.DumpDir = argv[++I];
        }
        else if (Arg == "--passive")
        {
            Options.bPassive = true;
        }
        else
        {
            std::fprintf(stderr, "quorvel-service: unknown or incomplete argument '%s'\n", Arg.c_str());
            return false;
        }
    }
    return true;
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
// the scenario, then pings to notice a game that goes, and activates a game that comes back.
class FPluginLink
{
public:
    FPluginLink(std::vector<FStep> InSteps) : Steps(std::move(InSteps)), Thread([this] { Loop(); }) {}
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
        bool bPlayed = false;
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
            try
            {
                Client.validate_ping();
                // A game that was running before this service asks to be told, and announces itself again.
                Client.NotifyServiceStarted();
                Client.SetActivationState(true);
                Say("activated the plugin");
                const auto Start = std::chrono::steady_clock::now();
                if (!bPlayed)
                {
                    bPlayed = true;
                    for (size_t I = 0; I < Steps.size(); ++I)
                    {
                        if (!WaitUntil(Start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(Steps[I].At))))
                        {
                            return;
                        }
                        Steps[I].Send(Client);
                        Say("step " + std::to_string(I) + ": " + Steps[I].Call);
                    }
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
                Say(std::string("lost the plugin: ") + Error.what());
            }
        }
    }

    std::vector<FStep> Steps;
    std::mutex Lock;
    std::condition_variable Changed;
    bool bStop = false;
    std::thread Thread;
};
} // namespace

int main(int argc, char** argv)
{
    FOptions Options;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        Usage();
        return 0;
    }
    if (!ParseOptions(argc, argv, Options))
    {
        Usage();
        return 2;
    }
    std::vector<FStep> Steps;
    std::vector<FTextureSpec> TextureSpecs;
    if (!Options.ScenarioPath.empty())
    {
        try
        {
            const Json Document = LoadScenarioDocument(Options.ScenarioPath);
            Steps = ParseScenario(Document);
            TextureSpecs = ParseTextures(Document);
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
        std::fprintf(stderr, "quorvel-service: cannot write the log %s\n", Options.LogPath.c_str());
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

    HANDLE Running = CreateMutexW(nullptr, TRUE, u"Global\\Quorvel#Running");
    if (!Running)
    {
        std::fprintf(stderr, "quorvel-service: cannot create the running mutex (error %u)\n", GetLastError());
        return 1;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        const DWORD Wait = WaitForSingleObject(Running, 0);
        if (Wait != WAIT_OBJECT_0 && Wait != WAIT_ABANDONED)
        {
            std::fprintf(stderr, "quorvel-service: another service is running\n");
            CloseHandle(Running);
            return 1;
        }
    }

    int Signal = 0;
    {
        FTextureStore Textures(Options.DumpDir);
        for (const FTextureSpec& Spec : TextureSpecs)
        {
            if (!Textures.Create(Spec))
            {
                std::fprintf(stderr, "quorvel-service: cannot create the shared texture %s\n", Spec.Id.c_str());
            }
        }
        std::unique_ptr<FPluginLink> Link;
        auto SdkHandler = std::make_shared<FSdkServiceHandler>(Log);
        FServing SdkService(std::make_shared<quorvel::thrift::SDK_ServiceProcessor>(SdkHandler), "SDK_SERVICE");
        FServing TextureService(
            std::make_shared<quorvel::thrift::SharedTextureCommunicationProcessor>(std::make_shared<FSharedTextureHandler>(Log, Textures)),
            "SHAREDTEXTURECOMMUNICATION");
        Say("running (pid " + std::to_string(GetCurrentProcessId()) + ")");
        if (!Options.bPassive)
        {
            Link = std::make_unique<FPluginLink>(std::move(Steps));
        }
        sigwait(&Signals, &Signal);
        Link.reset();
    }

    ReleaseMutex(Running);
    CloseHandle(Running);
    Say("stopped by signal " + std::to_string(Signal));
    return 0;
}
