/*
 * Tests how the module's active state, its connection to the service and its current world react
 * to SetActive calls, to SDK actors arriving and leaving, and to module shutdown. The fixture
 * counts OnActiveChanged broadcasts and records the active state seen at each one. The
 * resize-method console variable serves as a probe that shows whether settings were validated.
 */
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "QuorvelSdkActor.h"
#include "Service/ServiceCommunicator.h"

#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
IConsoleVariable* ResizeMethod()
{
    return IConsoleManager::Get().FindConsoleVariable(TEXT("r.SceneRenderTargetResizeMethod"));
}

// Each settings validation puts the resize method back to 2; setting it to 0 first makes a
// validation visible.
void ArmValidationProbe()
{
    ResizeMethod()->Set(TEXT("0"), ECVF_SetByCode);
}

bool ValidatedSinceArmed()
{
    return ResizeMethod()->GetInt() == 2;
}

class Activation : public ::testing::Test
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    int Events = 0;
    std::vector<bool> SeenStates;

    FDelegateHandle Subscription;

    // Subscribes before any test step, so every broadcast is counted. IsActive is read inside the
    // handler, so SeenStates holds the state as listeners see it.
    Activation()
    {
        Subscription = Module.OnActiveChanged().AddLambda([this] {
            ++Events;
            SeenStates.push_back(Module.IsActive());
        });
    }
    // The engine outlives the fixture's members and broadcasts once more when it shuts the module down.
    ~Activation() override { Module.OnActiveChanged().Remove(Subscription); }

    AQuorvelSdkActor* SpawnInPlay(UWorld* World)
    {
        // Play is begun at most once per world; the tests then read the module's connection and
        // current world right after the spawn returns.
        if (!World->HasBegunPlay())
        {
            World->BeginPlay();
        }
        return World->SpawnActor<AQuorvelSdkActor>();
    }
};
} // namespace

TEST_F(Activation, ARepeatedRequestChangesNothingAndBroadcastsNothing)
{
    ArmValidationProbe();
    Module.SetActive(true);
    EXPECT_TRUE(Module.IsActive());
    EXPECT_TRUE(ValidatedSinceArmed());

    // Re-arming the probe shows that the second identical request skips validation as well as the
    // broadcast.
    ArmValidationProbe();
    Module.SetActive(true);
    EXPECT_FALSE(ValidatedSinceArmed()) << "one validation for two requests";
    EXPECT_EQ(Events, 1);

    // Two deactivations add only one event, for two in total, seen as true and then false.
    Module.SetActive(false);
    Module.SetActive(false);
    EXPECT_EQ(Events, 2);
    EXPECT_EQ(SeenStates, (std::vector<bool>{true, false}));
}

TEST_F(Activation, DeactivationWhileInactiveRaisesNoEvent)
{
    Module.SetActive(false);
    EXPECT_EQ(Events, 0);
    EXPECT_FALSE(Module.IsActive());
}

TEST_F(Activation, TheFirstActorConnectsAndTheCurrentWorldFollowsTheLastActor)
{
    UWorld* Second = UWorld::CreateWorld(EWorldType::Game, TEXT("SecondWorld"));
    EXPECT_EQ(Module.GetClientConnection(), nullptr);
    EXPECT_EQ(Module.GetWorld(), nullptr);

    ArmValidationProbe();
    // The first actor creates the connection and triggers validation. A later actor in another
    // world only moves the current world to its own, and when it leaves, the world goes back to
    // the remaining actor's.
    AQuorvelSdkActor* First = SpawnInPlay(Engine.World());
    EXPECT_TRUE(ValidatedSinceArmed());
    FServiceCommunicator* Connection = Module.GetClientConnection();
    ASSERT_NE(Connection, nullptr);
    EXPECT_EQ(Module.GetWorld(), Engine.World());

    AQuorvelSdkActor* Later = SpawnInPlay(Second);
    EXPECT_EQ(Module.GetClientConnection(), Connection) << "a second actor creates nothing";
    EXPECT_EQ(Module.GetWorld(), Second);

    Later->Destroy();
    EXPECT_EQ(Module.GetWorld(), Engine.World());
    EXPECT_EQ(Module.GetClientConnection(), Connection);

    // The last actor leaving clears both the world and the connection. No event fires, because the
    // module was never activated.
    First->Destroy();
    EXPECT_EQ(Module.GetWorld(), nullptr);
    EXPECT_EQ(Module.GetClientConnection(), nullptr);
    EXPECT_EQ(Events, 0) << "inactive all along";
    // Ends the extra world this test created.
    Second->EndPlay(EEndPlayReason::Quit);
}

TEST_F(Activation, TheLastActorLeavingWhileActiveDeactivatesBeforeTheConnectionGoes)
{
    // A running service lets the activation hold until the actor leaves.
    FServiceProcess Service;
    ASSERT_TRUE(Service.WaitUntilRunning());
    AQuorvelSdkActor* Actor = SpawnInPlay(Engine.World());
    Module.SetActive(true);
    bool bConnectionDuringEvent = false;
    // Added after activation, so this handler sees only the deactivation. It checks that the
    // connection still exists when listeners learn the module went inactive.
    Module.OnActiveChanged().AddLambda([&] { bConnectionDuringEvent = !Module.IsActive() && Module.GetClientConnection() != nullptr; });
    Actor->Destroy();
    EXPECT_TRUE(bConnectionDuringEvent);
    EXPECT_FALSE(Module.IsActive());
    EXPECT_EQ(Module.GetClientConnection(), nullptr);
    EXPECT_EQ(Module.GetWorld(), nullptr);
    EXPECT_EQ(SeenStates, (std::vector<bool>{true, false}));
}

TEST_F(Activation, RegisteringTwiceOrUnregisteringAStrangerIsReportedAndChangesNothing)
{
    FLogCapture Log;
    AQuorvelSdkActor* Actor = SpawnInPlay(Engine.World());
    FServiceCommunicator* Connection = Module.GetClientConnection();
    Register(Module, Actor);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "Actor already registered!"), 1);

    // Deferred construction leaves the spawn unfinished, so this actor is unknown to the module,
    // and its unregistration must be reported and ignored.
    AQuorvelSdkActor* Stranger = Engine.World()->SpawnActor<AQuorvelSdkActor>(
        AQuorvelSdkActor::StaticClass(), FTransform(), [] { FActorSpawnParameters P; P.bDeferConstruction = true; return P; }());
    Unregister(Module, Stranger);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "Actor not registered!"), 1);
    EXPECT_EQ(Module.GetClientConnection(), Connection);

    Unregister(Module, Actor);
    EXPECT_EQ(Module.GetClientConnection(), nullptr) << "registered once, so one unregistration ends it";
}

TEST_F(Activation, ExperienceEventsNeedAnActivePluginWithAConnection)
{
    EXPECT_FALSE(Module.SendExperienceEvent(TEXT("Jump")));
    Module.SetActive(true);
    EXPECT_FALSE(Module.SendExperienceEvent(TEXT("Jump"))) << "active, but no actor and so no connection";
}

TEST_F(Activation, ShutdownWhileActiveDeactivatesFirst)
{
    Module.SetActive(true);
    // Shutdown broadcasts the deactivation before returning. The restart puts the shared module
    // back for later tests.
    Module.ShutdownModule();
    EXPECT_FALSE(Module.IsActive());
    EXPECT_EQ(SeenStates, (std::vector<bool>{true, false}));
    Module.StartupModule();
}
