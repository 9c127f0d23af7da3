/*
 * Tests of how the plugin watches the service process. After activation with a client connection,
 * a thread named "Quorvel Service Check" waits on the service, and when the service ends by
 * SIGTERM or SIGKILL the plugin becomes inactive on the game thread and that thread ends by
 * itself. Further tests cover activation with no service running, stopping a watch that is still
 * waiting, activation before any actor exists, and thread creation failures that must be logged
 * once each. Whether the watch is running is detected by its thread name through FThreadManager.
 */
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/World.h"
#include "HAL/RunnableThread.h"
#include "QuorvelSdkActor.h"
#include "Service/ServiceCommunicator.h"
#include "EngineStandIn/ThreadCreation.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace QuorvelTest;

namespace
{
// Checks every registered thread for the exact watch thread name; used both to see the watch
// running and to see it joined.
bool WatchThreadRunning()
{
    bool bFound = false;
    FThreadManager::Get().ForEachThread([&](uint32, FRunnableThread* Thread) {
        bFound = bFound || Thread->GetThreadName().Equals(FString(TEXT("Quorvel Service Check")));
    });
    return bFound;
}

// Parameterized by the signal used to end the service.
class ServiceWatch : public ::testing::TestWithParam<int>
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();

    ServiceWatch()
    {
        Engine.World()->BeginPlay();
        Engine.World()->SpawnActor<AQuorvelSdkActor>();
    }
};
} // namespace

TEST_P(ServiceWatch, TheServiceEndingMakesThePluginInactiveOnTheGameThread)
{
    FServiceProcess Service;
    ASSERT_TRUE(Service.WaitUntilRunning());
    Module.SetActive(true);
    EXPECT_TRUE(Module.GetClientConnection()->IsWatchingService());
    EXPECT_TRUE(WatchThreadRunning());
    // Ticking three frames while the service is alive shows the watch does not turn the plugin off
    // on its own.
    Engine.Tick(3);
    EXPECT_TRUE(Module.IsActive()) << "stays active while the service runs";

    // SIGKILL leaves the service no chance to act, so the watch must notice the process ending
    // rather than rely on a message from it.
    Service.Signal(GetParam());
    Service.Wait();
    EXPECT_TRUE(Engine.PumpUntil([&] { return !Module.IsActive(); }));
    EXPECT_FALSE(Module.GetClientConnection()->IsWatchingService());
    EXPECT_FALSE(WatchThreadRunning()) << "the watch ended by itself";
}

// The name generator gives the cases the suffixes "Stopped" for SIGTERM and "Killed" for SIGKILL.
INSTANTIATE_TEST_SUITE_P(ExitAndKill, ServiceWatch, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& Info) { return Info.param == SIGKILL ? "Killed" : "Stopped"; });

// With no service running, Events of 2 means one change on and one change back off.
TEST(ServiceWatchWithoutService, ActivationWithoutARunningServiceUndoesItself)
{
    FTestEngine Engine;
    Engine.World()->BeginPlay();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    FQuorvel& Module = QuorvelModule();
    int Events = 0;
    Module.OnActiveChanged().AddLambda([&] { ++Events; });
    Module.SetActive(true);
    EXPECT_TRUE(Engine.PumpUntil([&] { return !Module.IsActive(); }));
    EXPECT_EQ(Events, 2);
}

TEST(ServiceWatchWithoutService, StoppingAWaitingWatchReturnsPromptlyAndPostsNothing)
{
    FTestEngine Engine;
    Engine.World()->BeginPlay();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    FQuorvel& Module = QuorvelModule();
    FServiceProcess Service;
    ASSERT_TRUE(Service.WaitUntilRunning());
    Module.SetActive(true);
    ASSERT_TRUE(WatchThreadRunning());
    // The watch is still waiting on a live service here; the thread must be gone by the time
    // SetActive returns.
    Module.SetActive(false);
    EXPECT_FALSE(WatchThreadRunning()) << "deleting the watch joined its thread";
    // No queued game-thread task shows the stopped watch posted no deactivation behind it.
    EXPECT_EQ(FTaskGraphInterface::Get().NumQueuedGameThreadTasks(), 0);
    Service.Signal(SIGTERM);
    Service.Wait();
}

TEST(ServiceWatchAfterEarlyActivation, AnActivationBeforeAnyActorIsWatchedOnceAnActorRegisters)
{
    // An activation task may run after the last actor left; the next actor's connection must
    // still notice the service ending.
    FTestEngine Engine;
    Engine.World()->BeginPlay();
    FQuorvel& Module = QuorvelModule();
    FServiceProcess Service;
    ASSERT_TRUE(Service.WaitUntilRunning());
    // Activation happens while no actor exists, so there is no client connection yet to watch
    // with.
    Module.SetActive(true);
    ASSERT_EQ(Module.GetClientConnection(), nullptr);
    // Spawning the first actor creates the connection, which must start watching because the
    // module is already active.
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    ASSERT_NE(Module.GetClientConnection(), nullptr);
    EXPECT_TRUE(Module.GetClientConnection()->IsWatchingService());
    Engine.Tick(2);
    EXPECT_TRUE(Module.IsActive());

    Service.Signal(SIGKILL);
    Service.Wait();
    EXPECT_TRUE(Engine.PumpUntil([&] { return !Module.IsActive(); }));
}

TEST(RefusedThreads, TheGamesPipeServerAndTheServiceWatchSayOnceThatTheyHaveNoThread)
{
    FTestEngine Engine;
    FLogCapture Log;
    Engine.World()->BeginPlay();
    // Makes the next thread creation fail; during spawning that is the pipe server thread, so
    // exactly one error about SERVICE_SDK is expected.
    EngineStandIn::FailNextThreadCreations(1);
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error,
                        "Cannot start the thread serving pipe SERVICE_SDK: the service cannot reach the game"),
              1);
    FQuorvel& Module = QuorvelModule();
    FServiceProcess Service;
    ASSERT_TRUE(Service.WaitUntilRunning());
    // This failure lands on the watch thread started by SetActive(true).
    EngineStandIn::FailNextThreadCreations(1);
    Module.SetActive(true);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error,
                        "Cannot start the thread that watches for the service: its end will go unnoticed"),
              1);
    Module.SetActive(false);
    Service.Signal(SIGTERM);
    Service.Wait();
}
