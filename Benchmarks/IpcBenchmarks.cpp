// Speed of the paths the service drives every frame: metadata merges, one-way calls through the
// plugin's server, and the kernel-object handshake the frame publishing uses.
#include "Data/SdkData.h"
#include "Service/ServiceSDKHandler.h"
#include "Service/ThriftClient.h"
#include "Service/ThriftServer.h"
#include "TestSupport.h"

#include "Async/TaskGraphInterfaces.h"

#include <Windows.h>
#include <benchmark/benchmark.h>

#include <thread>

using namespace QuorvelTest;

namespace
{
std::vector<quorvel::data::VirtualCamera> Cameras(int Count, bool bFull)
{
    std::vector<quorvel::data::VirtualCamera> Out(static_cast<size_t>(Count));
    for (int I = 0; I < Count; ++I)
    {
        auto& C = Out[static_cast<size_t>(I)];
        C.identifier = "camera_" + std::to_string(I);
        C.__isset.identifier = true;
        C.fieldOfView = 60 + I;
        C.__isset.fieldOfView = true;
        if (bFull)
        {
            C.renderResolutionWidth = 1920;
            C.__isset.renderResolutionWidth = true;
            C.videoInputIds = {"webcam"};
            C.__isset.videoInputIds = true;
        }
    }
    return Out;
}
} // namespace

// A partial list (identifier and field of view) merged over a full one, as the service sends
// changes every frame.
static void BM_MergePartialCameraList(benchmark::State& State)
{
    const auto Full = Cameras(static_cast<int>(State.range(0)), true);
    const auto Partial = Cameras(static_cast<int>(State.range(0)), false);
    for (auto _ : State)
    {
        SdkData::VirtualCameras = Full;
        FServiceSDKHandler::MergeCameras(Partial);
        benchmark::DoNotOptimize(SdkData::VirtualCameras.data());
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_MergePartialCameraList)->Arg(4)->Arg(64);

// A list of cameras none of which is stored yet, merged over a stored list as long: the case
// where every partner look-up misses. Linear in the list sizes, not quadratic.
static void BM_MergeListOfNewIdentifiers(benchmark::State& State)
{
    const auto Stored = Cameras(static_cast<int>(State.range(0)), true);
    auto Incoming = Cameras(static_cast<int>(State.range(0)), false);
    for (auto& Camera : Incoming)
    {
        Camera.identifier = "new_" + Camera.identifier;
    }
    for (auto _ : State)
    {
        State.PauseTiming();
        SdkData::VirtualCameras = Stored;
        State.ResumeTiming();
        FServiceSDKHandler::MergeCameras(Incoming);
        benchmark::DoNotOptimize(SdkData::VirtualCameras.data());
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_MergeListOfNewIdentifiers)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

// One-way camera lists from a client through a pipe into the plugin's server and its hand-off.
static void BM_OneWayCameraListThroughTheServer(benchmark::State& State)
{
    FScopedRuntimeDir Runtime;
    quorvel::thrift::ThriftUtil::SetUpLogCallback();
    auto Handler = std::make_shared<FServiceSDKHandler>();
    TThriftServer<quorvel::thrift::Service_SDKProcessor, quorvel::thrift::Service_SDKIf> Server("SERVICE_SDK", Handler);
    // The service writes each message in one piece, as a buffered transport does.
    auto Transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(
        std::make_shared<apache::thrift::transport::TPipe>("\\\\.\\pipe\\SERVICE_SDK"));
    quorvel::thrift::Service_SDKClient Client(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(Transport));
    while (!Transport->isOpen())
    {
        try
        {
            Transport->open();
        }
        catch (...)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const auto List = Cameras(4, true);
    for (auto _ : State)
    {
        Client.UpdateCameraMetadata(List);
    }
    Client.validate_ping(); // everything sent before it has been read
    State.SetItemsProcessed(State.iterations());
    FTaskGraphInterface::Get().ProcessThreadUntilIdle(ENamedThreads::GameThread);
}
BENCHMARK(BM_OneWayCameraListThroughTheServer)->UseRealTime();

// Set an event on one thread, wake on another, and answer: the latency a frame handshake pays.
static void BM_EventPingPong(benchmark::State& State)
{
    FScopedRuntimeDir Runtime;
    HANDLE Ping = CreateEventW(nullptr, FALSE, FALSE, u"Bench#Ping");
    HANDLE Pong = CreateEventW(nullptr, FALSE, FALSE, u"Bench#Pong");
    std::atomic<bool> bStop{false};
    std::thread Other([&] {
        while (WaitForSingleObject(Ping, INFINITE) == WAIT_OBJECT_0 && !bStop)
        {
            SetEvent(Pong);
        }
    });
    for (auto _ : State)
    {
        SetEvent(Ping);
        WaitForSingleObject(Pong, INFINITE);
    }
    bStop = true;
    SetEvent(Ping);
    Other.join();
    CloseHandle(Ping);
    CloseHandle(Pong);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

BENCHMARK_MAIN();
