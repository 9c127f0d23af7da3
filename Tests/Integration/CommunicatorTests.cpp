// The service communicator against a real quorvel-service process, and against none.
#include "QuorvelTestAccess.h"
#include "Service/ServiceCommunicator.h"
#include "QuorvelStats.h"
#include "TestSupport.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "Math/Float16.h"
#include "QuorvelSdkActor.h"
#include "RenderingThread.h"
#include "Sharing/SharedTexture.h"
#include "WireSupport.h"

#include <thrift/server/TThreadedServer.h>

#include <d3d11.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace QuorvelTest;
using Json = nlohmann::json;

namespace
{
// Reads the service's call log, one JSON object per non-empty line. The file is read whole on each
// call, so polling loops see calls appended since the last read.
std::vector<Json> Calls(const std::string& LogPath)
{
    std::vector<Json> Out;
    std::ifstream In(LogPath);
    std::string Line;
    while (std::getline(In, Line))
    {
        if (!Line.empty())
        {
            Out.push_back(Json::parse(Line));
        }
    }
    return Out;
}

// Keeps only the calls whose "method" field matches, in the order they were logged.
std::vector<Json> CallsOf(const std::string& LogPath, const std::string& Method)
{
    std::vector<Json> Out;
    for (const Json& Call : Calls(LogPath))
    {
        if (Call["method"] == Method)
        {
            Out.push_back(Call);
        }
    }
    return Out;
}

// A texture service of the test's own, recording what it is told.
class FRecordingTextureService : public quorvel::thrift::SharedTextureCommunicationIf
{
public:
    // The processor gets a shared_ptr to this with a no-op deleter, so the server never deletes
    // the object it is embedded in. The serving thread starts in the member initializers, and
    // construction ends only once a raw client can connect to the pipe.
    FRecordingTextureService()
        : Server(std::make_shared<quorvel::thrift::SharedTextureCommunicationProcessor>(
                     std::shared_ptr<SharedTextureCommunicationIf>(this, [](SharedTextureCommunicationIf*) {})),
                 std::make_shared<apache::thrift::transport::TPipeServer>("\\\\.\\pipe\\SHAREDTEXTURECOMMUNICATION"),
                 std::make_shared<apache::thrift::transport::TBufferedTransportFactory>(),
                 std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>()),
          Thread([this] { Server.serve(); })
    {
        // Serving once a client can connect.
        while (!FRawClient("SHAREDTEXTURECOMMUNICATION", 0.01).IsConnected())
        {
        }
    }
    // stop makes serve return on the thread, so the join below can finish.
    ~FRecordingTextureService() override
    {
        Server.stop();
        Thread.join();
    }
    void validate_ping() override {}
    void validate_function_list(std::vector<std::string>&) override {}
    // Runs on the server's own threads, hence the lock. Ids are kept in arrival order for the
    // ordering check.
    void SharedTextureNotify(const std::string& texId, const quorvel::thrift::SharedTex&) override
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Ids.push_back(texId);
    }
    // Every texture request is answered with a default SharedTex.
    void SharedTextureRequest(quorvel::thrift::SharedTex& _return, const std::string&) override { _return = {}; }
    // Returns a copy taken under the lock, so the caller never reads Ids while a server thread
    // appends to it.
    std::vector<std::string> Announced()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Ids;
    }

private:
    std::mutex Lock;
    std::vector<std::string> Ids;
    // Server is declared before Thread, so it is fully built before the thread that calls serve
    // starts. Putting Thread first would start serving an unbuilt server.
    apache::thrift::server::TThreadedServer Server;
    std::thread Thread;
};

class Communicator : public ::testing::Test
{
protected:
    // Members are built in declaration order. Files gives each test its own directory for call
    // logs, scenarios and pixel dumps.
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    FTempDir Files;
    FLogCapture Log;

    // Play begins in the fixture, so each SDK actor a test spawns begins play at once.
    Communicator() { Engine.World()->BeginPlay(); }

    // A different Index gives each started service its own log, calls0.jsonl, calls1.jsonl and so
    // on, so a restarted service's calls are read apart from the first one's.
    std::string LogPath(int Index = 0) const { return Files / ("calls" + std::to_string(Index) + ".jsonl"); }

    // bPassive adds --passive. A non-empty Scenario is written to scenario.json in the test's
    // directory and passed by path. If the process never comes up, the test records a failure but
    // still gets the process back.
    std::unique_ptr<FServiceProcess> StartService(int Index = 0, bool bPassive = true, const std::string& Scenario = "",
                                                  const std::vector<std::string>& Extra = {})
    {
        std::vector<std::string> Args{"--log", LogPath(Index), "--dump", Files.Path()};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        if (bPassive)
        {
            Args.push_back("--passive");
        }
        if (!Scenario.empty())
        {
            WriteFile(Files / "scenario.json", Scenario);
            Args.push_back("--scenario");
            Args.push_back(Files / "scenario.json");
        }
        auto Service = std::make_unique<FServiceProcess>(Args);
        EXPECT_TRUE(Service->WaitUntilRunning());
        return Service;
    }

    // Pumps the engine while polling the log, so game-thread work that sends calls keeps running.
    // Returns false once Seconds pass without Count calls of Method.
    bool WaitForCalls(const std::string& Path, const std::string& Method, size_t Count, double Seconds = 10.0)
    {
        return Engine.PumpUntil([&] { return CallsOf(Path, Method).size() >= Count; }, Seconds);
    }

    FServiceCommunicator& Connection()
    {
        FServiceCommunicator* C = Module.GetClientConnection();
        EXPECT_NE(C, nullptr);
        return *C;
    }

    // The communicator's lines are at Log verbosity, all but a failed texture request's.
    int Lines(const std::string& Text) const { return Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, Text); }

    // The target is rooted so the collector keeps it. bGPUSharedFlag is set before
    // InitCustomFormat builds the resource, and the flush makes the rendering thread finish that
    // work before the caller shares the target.
    UTextureRenderTarget2D* ShareableTarget(uint32 Width = 8, uint32 Height = 4)
    {
        auto* Target = NewObject<UTextureRenderTarget2D>();
        Target->AddToRoot();
        Target->bGPUSharedFlag = true;
        Target->InitCustomFormat(Width, Height, PF_FloatRGBA, true);
        FlushRenderingCommands();
        return Target;
    }
};
} // namespace

TEST_F(Communicator, AnnouncesTheGameAtConstructionAndSaysGoodbyeAtTheEnd)
{
    auto Service = StartService();
    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    // Spawning the SDK actor is what sends the announcement.
    ASSERT_TRUE(WaitForCalls(LogPath(), "NotifySdkStarted", 1));
    const Json Announced = CallsOf(LogPath(), "NotifySdkStarted")[0]["args"]["expData"];
    EXPECT_EQ(Announced["quorvelVersion"], "2.4.0");
    EXPECT_EQ(Announced["engineVersion"], "4.21.2");
    EXPECT_EQ(Announced["experienceTitle"], "TestProject");
    EXPECT_EQ(Announced["organizationName"], "DefaultCompany");
    EXPECT_EQ(Announced["projectId"], "---");
    // The main process id announced is this test process's id.
    EXPECT_EQ(Announced["mainProcessId"], static_cast<int64_t>(getpid()));
    EXPECT_NE(Announced["mainWindowHandle"], 0) << "a game has a window";
    EXPECT_EQ(Announced["alphaIsPremultiplied"], true);
    EXPECT_EQ(Announced["colorSpaceIsLinear"], true);
    EXPECT_EQ(Announced["canRenderOpaqueBg"], true);
    EXPECT_EQ(Announced["canRenderTransparentBg"], false);
    char Path[4096];
    // readlink does not add a terminator, so the string is built from the returned length.
    const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
    EXPECT_EQ(Announced["experienceExePath"], std::string(Path, static_cast<size_t>(Length)));

    // Destroying the actor sends NotifySdkStopped.
    Actor->Destroy();
    EXPECT_TRUE(WaitForCalls(LogPath(), "NotifySdkStopped", 1));
}

TEST_F(Communicator, WithoutAServiceEverythingFailsQuietlyOrWithItsLine)
{
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    FServiceCommunicator& C = Connection();
    struct FCase
    {
        std::function<bool()> Call;
        std::string FailureLine;
    } Cases[] = {
        {[&] { return C.SendExperienceEvent(TEXT("Jump")); }, "Failed to send experience event: Jump"},
        {[&] { return C.SetAutoSnapshot(true, TEXT("cam")); }, "Failed to set auto snapshot for camera: cam"},
        {[&] { return C.SetVideoRecording(true, TEXT("cam")); }, "Failed to set video recording for camera: cam"},
        {[&] { return C.SetVideoStreaming(false, TEXT("cam")); }, "Failed to set video streaming for camera: cam"},
        {[&] { return C.TakeSnapshot(TEXT("cam")); }, "Failed to take snapshot for camera: cam"},
    };
    // With no service, each call returns false and logs its own failure line exactly once.
    for (const FCase& Case : Cases)
    {
        EXPECT_FALSE(Case.Call()) << Case.FailureLine;
        EXPECT_EQ(Lines(Case.FailureLine), 1) << Case.FailureLine;
    }
    // A failed texture request returns a SharedTex with every field 0.
    const quorvel::thrift::SharedTex Answer = C.GetSharedTextureInfo(TEXT("webcam_latest_color"));
    EXPECT_EQ(Answer.handle, 0);
    EXPECT_EQ(Answer.width, 0);
    EXPECT_EQ(Answer.height, 0);
    EXPECT_EQ(Answer.format, 0);
    bool bErrorLine = false;
    // Lines only counts Log verbosity, so the Error line is looked for across all captured lines.
    for (const auto& Line : Log.Lines())
    {
        bErrorLine = bErrorLine || (Line.Verbosity == ELogVerbosity::Error &&
                                    ToUtf8String(Line.Text) == "Failed to get shared texture with ID webcam_latest_color");
    }
    EXPECT_TRUE(bErrorLine);
}

TEST_F(Communicator, RequestsReachTheServiceWithTheirSuccessLines)
{
    auto Service = StartService();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    FServiceCommunicator& C = Connection();
    struct FCase
    {
        std::function<bool()> Call;
        std::string Method;
        // The arguments the service logged for the call, compared whole, so a missing or extra
        // field fails.
        Json Args;
        std::string SuccessLine;
    } Cases[] = {
        {[&] { return C.SendExperienceEvent(TEXT("Jump")); }, "SendExperienceEvent", {{"eventId", "Jump"}},
         "Successfully sent experience event: Jump"},
        {[&] { return C.SetAutoSnapshot(true, TEXT("cam")); }, "RequestSetAutoSnapshot",
         {{"cameraId", "cam"}, {"enableAutoSnapshot", true}}, "Successfully set auto snapshot for camera: cam"},
        {[&] { return C.SetVideoRecording(false, TEXT("cam")); }, "RequestSetVideoRecording",
         {{"cameraId", "cam"}, {"enableVideoRecording", false}}, "Set video recording for camera: cam"},
        {[&] { return C.SetVideoStreaming(true, TEXT("cam")); }, "RequestSetVideoStreaming",
         {{"cameraId", "cam"}, {"enableVideoStreaming", true}}, "Successfully set video streaming for camera: cam"},
        {[&] { return C.TakeSnapshot(TEXT("caf\u00e9")); }, "RequestTakeSnapshot", {{"cameraId", "caf\xC3\xA9"}},
         "Successfully took snapshot for camera: caf\xC3\xA9"},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_TRUE(Case.Call()) << Case.Method;
        ASSERT_TRUE(WaitForCalls(LogPath(), Case.Method, 1)) << Case.Method;
        EXPECT_EQ(CallsOf(LogPath(), Case.Method)[0]["args"], Case.Args);
        EXPECT_EQ(Lines(Case.SuccessLine), 1) << Case.SuccessLine;
    }
    // With the module active, its own SendExperienceEvent reaches the running service and returns
    // true.
    Module.SetActive(true);
    EXPECT_TRUE(Module.SendExperienceEvent(TEXT("ThroughTheModule")));
}

TEST_F(Communicator, AServiceThatStartsLaterGetsTheAnnouncementOnItsRestartNotice)
{
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    // A non-passive service announces its own start. The game answers by announcing itself again,
    // on the game thread that WaitForCalls pumps.
    auto Service = StartService(0, false);
    EXPECT_TRUE(WaitForCalls(LogPath(), "NotifySdkStarted", 1)) << "announced again, from the game thread";
    // The module turns active once the service has been reached.
    EXPECT_TRUE(Engine.PumpUntil([&] { return Module.IsActive(); }));
}

TEST_F(Communicator, AServiceRestartingWhileTheGameRunsIsReachedAgain)
{
    auto First = StartService(0);
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    FServiceCommunicator& C = Connection();
    EXPECT_TRUE(C.SendExperienceEvent(TEXT("before")));
    // Killing without cleanup, then waiting for exit, guarantees the pipe is gone before the next
    // call.
    First->Signal(SIGKILL);
    First->Wait();
    EXPECT_FALSE(C.SendExperienceEvent(TEXT("while gone")));
    // The second service logs to calls1.jsonl. The same communicator reaches it on the next call,
    // with no reconnect step from the test.
    auto Second = StartService(1);
    EXPECT_TRUE(C.SendExperienceEvent(TEXT("after")));
    ASSERT_TRUE(WaitForCalls(LogPath(1), "SendExperienceEvent", 1));
    EXPECT_EQ(CallsOf(LogPath(1), "SendExperienceEvent")[0]["args"]["eventId"], "after");
}

TEST_F(Communicator, QueuedTexturesAreRetriedEachActiveFrameInOrderUntilTheyGo)
{
    // The running mutex, held here, keeps the plugin active while no service serves textures.
    HANDLE Running = CreateMutexW(nullptr, TRUE, u"Global\\Quorvel#Running");
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    FServiceCommunicator& C = Connection();
    UTextureRenderTarget2D* First = ShareableTarget();
    UTextureRenderTarget2D* Second = ShareableTarget();
    // Queue sizes are reported before each insert: 0 for the first entry, 1 for the second.
    C.ShareTexture(TEXT("first"), First);
    C.ShareTexture(TEXT("second"), Second);
    EXPECT_EQ(Lines("Queueing shared texture (first), queue size was 0"), 1);
    EXPECT_EQ(Lines("Queueing shared texture (second), queue size was 1"), 1);
    // Two frames with two entries give 2 * 2 = 4 failures ending in "; will retry", so each entry
    // is tried on every active frame and kept.
    Engine.Tick();
    Engine.Tick();
    int Failures = 0;
    for (const std::string& Line : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        Failures += Line.find("Failed to send shared texture with handle") == 0 && Line.find("; will retry") != std::string::npos;
    }
    EXPECT_EQ(Failures, 4) << "both entries, on both frames";

    // Once the recording service serves the pipe, the next frame sends both entries in queue
    // order.
    FRecordingTextureService Service;
    Engine.Tick();
    EXPECT_EQ(Service.Announced(), (std::vector<std::string>{"first", "second"}));
    // Sent entries leave the queue, so a further frame announces nothing new.
    Engine.Tick();
    EXPECT_EQ(Service.Announced().size(), 2u) << "sent once each";
    // The success line carries the handle taken from the render target's shared texture.
    EXPECT_EQ(Lines("Successfully sent shared texture with handle " +
                    std::to_string(FSharedTexture::FromRenderTarget(*First).Handle)),
              1);
    // Releases and closes the running mutex taken at the start of the test.
    ReleaseMutex(Running);
    CloseHandle(Running);
}

TEST_F(Communicator, NullAndUnshareableRenderTargetsAreDroppedOrRetried)
{
    auto Service = StartService();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    FServiceCommunicator& C = Connection();
    // Kept by the game, as a render target it shares must be: the queue holds it weakly.
    auto* Private = NewObject<UTextureRenderTarget2D>();
    Private->AddToRoot();
    Private->InitCustomFormat(8, 8, PF_FloatRGBA, true);
    FlushRenderingCommands();
    // Over two frames, the null entry is logged once and dropped, while the unshareable one logs
    // "invalid; will retry" on each frame, giving the counts 1 and 2.
    C.ShareTexture(TEXT("null"), nullptr);
    C.ShareTexture(TEXT("private"), Private);
    Engine.Tick();
    Engine.Tick();
    EXPECT_EQ(Lines("Unable to send shared texture because render target is null"), 1);
    EXPECT_EQ(Lines("Shared texture is invalid; will retry"), 2);
    // Deactivating empties the queue, so reactivating and ticking tries nothing.
    Module.SetActive(false);
    Module.SetActive(true);
    Engine.Tick();
    EXPECT_EQ(Lines("Shared texture is invalid; will retry"), 2) << "deactivation emptied the queue";
    C.ShareTexture(TEXT("again"), nullptr);
    EXPECT_EQ(Lines("Queueing shared texture (again), queue size was 0"), 1) << "the count went back to 0";
    // This frame drops "again" as null, bringing the null count to 2.
    Engine.Tick();
    // A render target the game lets go is taken by the collector's next look; its queued entry
    // is then dropped as a null one, never used.
    C.ShareTexture(TEXT("let go"), Private);
    Private->RemoveFromRoot();
    // This frame still finds the target alive but unshareable, which gives the third invalid line.
    // The collection after it frees the target, and the next frame reads the weak entry as null,
    // which gives the third null line.
    Engine.Tick();
    CollectGarbage();
    Engine.Tick();
    EXPECT_EQ(Lines("Shared texture is invalid; will retry"), 3) << "tried once, in the frame before it was collected";
    EXPECT_EQ(Lines("Unable to send shared texture because render target is null"), 3);
}

TEST_F(Communicator, TheServiceReadsASharedRenderTargetByteForByte)
{
    auto Service = StartService();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    const uint32 Width = 8;
    const uint32 Height = 4;
    UTextureRenderTarget2D* Target = ShareableTarget(Width, Height);
    // A known pattern, written on the rendering thread.
    std::vector<FFloat16> Pattern;
    // Each pixel is four half floats: a ramp up, a ramp down, 0.25 and 1. Every one of the 8 x 4
    // pixels differs, so a shifted row shows up in the byte compare.
    for (uint32 I = 0; I < Width * Height; ++I)
    {
        for (float Channel : {I / 32.0f, 1.0f - I / 32.0f, 0.25f, 1.0f})
        {
            Pattern.push_back(FFloat16(Channel));
        }
    }
    FTextureRenderTargetResource* Resource = Target->GameThread_GetRenderTargetResource();
    // Pattern is captured by reference. That is valid because FlushRenderingCommands below waits
    // for this command while the vector still exists.
    ENQUEUE_RENDER_COMMAND(WritePattern)([Resource, &Pattern, Width](FRHICommandListImmediate&) {
        auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
        ID3D11DeviceContext* Context = nullptr;
        Device->GetImmediateContext(&Context);
        // Row pitch is 4 channels * 2 bytes * 8 pixels = 64 bytes.
        Context->UpdateSubresource(static_cast<ID3D11Texture2D*>(Resource->TextureRHI->GetNativeResource()), 0, nullptr,
                                   Pattern.data(), Width * 8, 0);
        // Another process sees the pixels once this device's queue has written them.
        const D3D11_QUERY_DESC QueryDesc{D3D11_QUERY_EVENT, 0};
        ID3D11Query* Done = nullptr;
        Device->CreateQuery(&QueryDesc, &Done);
        Context->End(Done);
        // Spins until the event query reports that the device has finished the write.
        while (Context->GetData(Done, nullptr, 0, 0) != S_OK)
        {
            std::this_thread::yield();
        }
        Done->Release();
        Context->Release();
    });
    FlushRenderingCommands();
    // Sharing only queues the texture. The tick then sends the notify to the service.
    Connection().ShareTexture(TEXT("pattern"), Target);
    Engine.Tick();
    ASSERT_TRUE(WaitForCalls(LogPath(), "SharedTextureNotify", 1));
    const Json Note = CallsOf(LogPath(), "SharedTextureNotify")[0]["args"];
    EXPECT_EQ(Note["texture"]["width"], Width);
    // The format reported is the DXGI half-float RGBA format that matches PF_FloatRGBA.
    EXPECT_EQ(Note["texture"]["format"], DXGI_FORMAT_R16G16B16A16_FLOAT);
    EXPECT_GT(Note["texture"]["handle"].get<int64_t>(), 0);
    // read.opened says the service opened the handle. Because of --dump, it then wrote the pixels
    // to pattern.raw in the test's directory.
    ASSERT_EQ(Note["read"]["opened"], true);
    const std::string Dumped = ReadFile(Files / "pattern.raw");
    // 32 pixels * 4 channels * 2 bytes = 256 bytes.
    ASSERT_EQ(Dumped.size(), Pattern.size() * sizeof(FFloat16));
    EXPECT_EQ(std::memcmp(Dumped.data(), Pattern.data(), Dumped.size()), 0);
}

TEST_F(Communicator, TheServiceDescribesTheTexturesItSharesAndZeroForOthers)
{
    auto Service = StartService(0, true,
                                R"({"steps": [], "textures": [{"id": "webcam_latest_color", "width": 32, "height": 16,
                                    "format": 28, "pixel": [255, 128, 0, 255]}]})");
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    const quorvel::thrift::SharedTex Known = Connection().GetSharedTextureInfo(TEXT("webcam_latest_color"));
    EXPECT_NE(Known.handle, 0);
    EXPECT_EQ(Known.width, 32);
    EXPECT_EQ(Known.height, 16);
    EXPECT_EQ(Known.format, 28);
    // An id the scenario does not define gets zeroes.
    const quorvel::thrift::SharedTex Unknown = Connection().GetSharedTextureInfo(TEXT("nothing_latest_color"));
    EXPECT_EQ(Unknown.handle, 0);
    EXPECT_EQ(Unknown.width, 0);

    // The game can open it and sees the service's pixels.
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    ID3D11Texture2D* Opened = nullptr;
    // The handle the service gives out is a shared handle this process's device can open, widened
    // through uintptr_t to a HANDLE.
    ASSERT_EQ(Device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Known.handle)),
                                         __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&Opened)),
              S_OK);
    D3D11_TEXTURE2D_DESC Desc;
    Opened->GetDesc(&Desc);
    EXPECT_EQ(Desc.Width, 32u);
    Opened->Release();
}

TEST_F(Communicator, AServiceThatStopsAnsweringCostsAFrameOneTimeoutNotOneForEachCall)
{
    // One call is answered (the announcement), every later one is taken and left unanswered;
    // the service says "holding call N" for each connection it holds.
    auto Service = StartService(0, true, "", {"--stall-after", "1"});
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    ASSERT_TRUE(WaitForCalls(LogPath(), "NotifySdkStarted", 1));
    // Set after the announcement, so that call ran under the default timeout and only later calls
    // use 50 ms.
    GetMutableDefault<UPluginProjectSettings>()->ServiceCallTimeoutMs = 50;
    FServiceCommunicator& C = Connection();
    // Counts every "holding call" in the service's output so far, that is, how many connections it
    // is holding.
    const auto Held = [&] {
        // Every attempt was held for a whole timeout before it failed, so its line is out by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Service->Drain();
        const std::string Out = Service->Output();
        int Count = 0;
        for (size_t At = Out.find("holding call"); At != std::string::npos; At = Out.find("holding call", At + 1))
        {
            ++Count;
        }
        return Count;
    };

    // The connection that carried the announcement stays open and is held from then on.
    ASSERT_NE(Service->WaitForOutput("holding call 1", 10.0), std::string::npos);
    EXPECT_EQ(Held(), 1);

    // Three calls in one frame: every caller is told of the failure, but only the first waits.
    const FQuorvelTallies& Tallies = FQuorvelTallies::Get();
    const int64 Made = Tallies.CallsMade.load();
    const int64 Failed = Tallies.CallsFailed.load();
    const int64 NotMade = Tallies.CallsNotMade.load();
    // The first request waits 50 ms and fails. The next two in the same frame are not made at all,
    // giving 1 made, 1 failed and 2 not made, while each caller still gets zeroes and an Error
    // line.
    for (int Attempt = 0; Attempt < 3; ++Attempt)
    {
        const quorvel::thrift::SharedTex Answer = C.GetSharedTextureInfo(TEXT("webcam_latest_color"));
        EXPECT_EQ(Answer.handle, 0);
        EXPECT_EQ(Answer.width, 0);
    }
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "Failed to get shared texture with ID webcam_latest_color"), 3);
    ASSERT_NE(Service->WaitForOutput("holding call 2", 10.0), std::string::npos);
    EXPECT_EQ(Held(), 2) << "the service was asked once in the frame";
    EXPECT_EQ(Tallies.CallsMade.load() - Made, 1);
    EXPECT_EQ(Tallies.CallsFailed.load() - Failed, 1) << "only a call made can have failed";
    EXPECT_EQ(Tallies.CallsNotMade.load() - NotMade, 2);
    FString Last;
    FDateTime When;
    // The last failed call's text names the reason the two later calls were skipped.
    ASSERT_TRUE(Tallies.GetLastFailedCall(Last, When));
    EXPECT_NE(ToUtf8String(Last).find("(not made: an earlier call of its frame had run out of time)"), std::string::npos) << ToUtf8String(Last);

    // A later frame asks again, on a fresh connection.
    Engine.Tick();
    EXPECT_EQ(C.GetSharedTextureInfo(TEXT("webcam_latest_color")).handle, 0);
    ASSERT_NE(Service->WaitForOutput("holding call 3", 10.0), std::string::npos);
    EXPECT_EQ(Held(), 3);

    // Announcements queued from the game fail the same way: all are kept for a retry, one
    // attempt a frame.
    Module.SetActive(true);
    for (const TCHAR* Id : {TEXT("stalled1"), TEXT("stalled2"), TEXT("stalled3")})
    {
        C.ShareTexture(Id, ShareableTarget());
    }
    Engine.Tick(2);
    int Failures = 0;
    for (const std::string& Line : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        Failures += Line.find("Failed to send shared texture with handle") == 0;
    }
    EXPECT_EQ(Failures, 6) << "three textures kept on each of two frames";
    EXPECT_EQ(Held(), 5) << "one attempt on each frame";
    // The third entry sees the two before it still queued.
    EXPECT_EQ(Lines("Queueing shared texture (stalled3), queue size was 2"), 1);
    EXPECT_TRUE(Module.IsActive()) << "the service still runs";
}

TEST_F(Communicator, ARenderTargetCollectedWhileQueuedIsDroppedNotRead)
{
    HANDLE Running = CreateMutexW(nullptr, TRUE, u"Global\\Quorvel#Running");
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    Module.SetActive(true);
    UTextureRenderTarget2D* Target = ShareableTarget();
    Connection().ShareTexture(TEXT("gone"), Target);
    Target->RemoveFromRoot();
    // Marking the target pending kill and collecting with RF_NoFlags frees it, even though the
    // queue names it. The queue's weak entry then reads as null.
    Target->MarkPendingKill();
    CollectGarbage(RF_NoFlags);
    Engine.Tick();
    EXPECT_EQ(Lines("Unable to send shared texture because render target is null"), 1);
    Engine.Tick();
    EXPECT_EQ(Lines("Unable to send shared texture because render target is null"), 1) << "dropped, not retried";
    ReleaseMutex(Running);
    CloseHandle(Running);
}

TEST(CommunicatorQueue, TexturesQueuedFromManyThreadsAreAllCounted)
{
    FTestEngine Engine;
    Engine.World()->BeginPlay();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    FServiceCommunicator* C = QuorvelModule().GetClientConnection();
    ASSERT_NE(C, nullptr);
    std::vector<std::thread> Producers;
    for (int Thread = 0; Thread < 4; ++Thread)
    {
        // Four threads queue 250 null entries each, with no tick in between, so the queue holds 4
        // * 250 = 1000 entries when "last" is queued.
        Producers.emplace_back([C] {
            for (int I = 0; I < 250; ++I)
            {
                C->ShareTexture(TEXT("t"), nullptr);
            }
        });
    }
    for (std::thread& Producer : Producers)
    {
        Producer.join();
    }
    // The capture starts after the producers finish, so only the line for "last" is counted.
    FLogCapture Log;
    C->ShareTexture(TEXT("last"), nullptr);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), "Queueing shared texture (last), queue size was 1000"), 1);
}

TEST_F(Communicator, TheServiceAnnouncesItsOwnTexturesByNameAndPlaysItsScenarioAgainToAGameThatReturns)
{
    auto Service = StartService(0, false, R"({"steps": [
        {"at": 0, "call": "NotifyExternalTexturesUpdated", "shared": ["cam_view"]},
        {"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "cam"}]}],
      "textures": [{"id": "cam_view", "width": 4, "height": 2, "format": 28, "pixel": [1, 2, 3, 4]}]})");
    std::vector<std::pair<std::string, quorvel::thrift::SharedTex>> Seen;
    // Subscribing before the actor is spawned means the scenario's first notice cannot arrive
    // unheard.
    const FDelegateHandle Subscription = Module.OnExternalTextureUpdated().AddLambda(
        [&Seen](const std::string& Id, const quorvel::thrift::SharedTex& Texture) { Seen.emplace_back(Id, Texture); });

    AQuorvelSdkActor* Actor = Engine.World()->SpawnActor<AQuorvelSdkActor>();
    // Waits for both scenario steps: the texture notice and the camera metadata for "cam".
    ASSERT_TRUE(Engine.PumpUntil([&] { return Seen.size() == 1 && SdkData::GetCameraById("cam"); }));
    EXPECT_EQ(Seen[0].first, "cam_view");
    auto* Device = static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice());
    ID3D11Texture2D* Opened = nullptr;
    ASSERT_EQ(Device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Seen[0].second.handle)),
                                         __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&Opened)),
              S_OK)
        << "the announcement carries the texture's real handle";
    D3D11_TEXTURE2D_DESC Desc;
    Opened->GetDesc(&Desc);
    EXPECT_EQ(Desc.Width, 4u);
    EXPECT_EQ(Seen[0].second.width, 4);
    Opened->Release();

    Actor->Destroy();
    // Clearing the cameras makes the second wait depend on "cam" arriving again, not on the one
    // left from the first run.
    SdkData::VirtualCameras.clear();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    EXPECT_TRUE(Engine.PumpUntil([&] { return Seen.size() == 2 && SdkData::GetCameraById("cam"); }))
        << "the returning game got the scenario again";
    // The lambda holds Seen by reference, so it is removed before Seen goes out of scope.
    Module.OnExternalTextureUpdated().Remove(Subscription);
}
