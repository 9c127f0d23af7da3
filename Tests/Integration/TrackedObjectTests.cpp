// The game's own tracked objects: the pose a component reports, and what the mediator sends a real
// quorvel-service process (read back from the calls it logs).
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "CustomTrackedObjectComponent.h"
#include "Engine/World.h"
#include "QuorvelSdkActor.h"
#include "SdkCustomTrackedObjectMediator.h"
#include "Service/ServiceCommunicator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

using namespace QuorvelTest;
using Json = nlohmann::json;

namespace
{
// One pose case: the component's world location, an optional origin actor with its transform, and
// the position GetSharedPosition is expected to return.
struct FPoseCase
{
    const char* Name;
    bool bOrigin;
    FTransform OriginTransform;
    FVector World;
    FVector Shared;
};

// Worked: the turned origin sits at (100, 0, 0), so world (100, 100, 0) is the offset (0, 100, 0),
// which turned back 90 degrees is (100, 0, 0). With scale 2, (100, 60, 20) halves to (50, 30, 10).
// A scale of 0 on X yields 0 on that axis.
const FPoseCase PoseCases[] = {
    {"no origin: the world position", false, FTransform::Identity, {100, 0, 50}, {100, 0, 50}},
    {"an origin turned 90 degrees: the offset turned back", true, FTransform(FRotator(0, 90, 0), FVector(100, 0, 0)), {100, 100, 0}, {100, 0, 0}},
    {"an origin scaled 2: halved", true, FTransform(FQuat::Identity, FVector(0, 0, 0), FVector(2, 2, 2)), {100, 60, 20}, {50, 30, 10}},
    {"an axis scaled to nothing: 0 on it", true, FTransform(FQuat::Identity, FVector(0, 0, 0), FVector(0, 1, 1)), {100, 60, 20}, {0, 60, 20}},
};

// Fixture with play begun but no SDK actor and no service, so only the component is exercised.
class TrackedObjectPose : public ::testing::TestWithParam<FPoseCase>
{
protected:
    FTestEngine Engine;
    TrackedObjectPose() { Engine.World()->BeginPlay(); }
};
} // namespace

TEST_P(TrackedObjectPose, IsReportedInTheOriginsFrame)
{
    const FPoseCase& Case = GetParam();
    // The component is the carrier's root, so its world location is the carrier's location.
    AActor* Carrier = Engine.World()->SpawnActor<AActor>();
    auto* Component = NewObject<UCustomTrackedObjectComponent>(Carrier);
    Carrier->SetRootComponent(Component);
    Component->RegisterComponent();
    Component->SetWorldLocation(Case.World);
    if (Case.bOrigin)
    {
        AActor* Origin = Engine.World()->SpawnActor<AActor>();
        auto* Root = NewObject<USceneComponent>(Origin);
        Origin->SetRootComponent(Root);
        Root->RegisterComponent();
        Root->SetWorldTransform(Case.OriginTransform);
        // The origin is set only in the origin cases; otherwise the world position comes back
        // unchanged.
        Component->Origin = Origin;
    }
    const FVector Shared = Component->GetSharedPosition();
    EXPECT_NEAR(Shared.X, Case.Shared.X, 1e-3f);
    EXPECT_NEAR(Shared.Y, Case.Shared.Y, 1e-3f);
    EXPECT_NEAR(Shared.Z, Case.Shared.Z, 1e-3f);
    // The component's default type maps to VIRTUAL.
    EXPECT_EQ(SdkCustomTrackedObjectMediator::UnrealObjectTypeToThrift(Component->ObjectType), quorvel::data::ObjectType::VIRTUAL);
    // Active holds the registered components. Destroying the carrier removes this one, so the list
    // is empty again for the next case.
    ASSERT_EQ(UCustomTrackedObjectComponent::Active.Num(), 1);
    Carrier->Destroy();
    EXPECT_EQ(UCustomTrackedObjectComponent::Active.Num(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackedObjectPose, ::testing::ValuesIn(PoseCases),
                         [](const ::testing::TestParamInfo<FPoseCase>& Info) { return CaseName(Info.param.Name); });

namespace
{
// Fixture that runs the service with --log and reads back the calls it logs; the destructor ends
// the service with SIGTERM, so each test gets a fresh process.
class TrackedObjectSends : public ::testing::Test
{
protected:
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    FTempDir Files;
    std::unique_ptr<FServiceProcess> Service;
    AQuorvelSdkActor* Sdk = nullptr;

    TrackedObjectSends()
    {
        Engine.World()->BeginPlay();
        Sdk = Engine.World()->SpawnActor<AQuorvelSdkActor>();
        StartService("calls.jsonl");
    }
    ~TrackedObjectSends() override
    {
        if (Service)
        {
            Service->Signal(SIGTERM);
            Service->Wait();
        }
    }
    void StartService(const std::string& Log)
    {
        // Replaces Service, so a restarted process logs to its own file. An ASSERT inside this
        // helper returns only from the helper, not from the test.
        Service = std::make_unique<FServiceProcess>(std::vector<std::string>{"--log", Files / Log});
        ASSERT_TRUE(Service->WaitUntilRunning());
        ASSERT_TRUE(Engine.PumpUntil([&] { return Module.IsActive(); }));
    }
    // Every list the service received, in order.
    std::vector<Json> Sends(const std::string& Log = "calls.jsonl")
    {
        // One-way calls: give the service a moment to log the last one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<Json> Out;
        std::istringstream Lines(ReadFile(Files / Log));
        for (std::string Line; std::getline(Lines, Line);)
        {
            // Parsed without exceptions; lines that fail to parse are skipped, as are calls other
            // than the tracked-object update.
            const Json Value = Json::parse(Line, nullptr, false);
            if (!Value.is_discarded() && Value.value("method", "") == "UpdateExperienceTrackedObjectMetadata")
            {
                // Each kept entry is the whole list sent in one call.
                Out.push_back(Value["args"]["trackedObjects"]);
            }
        }
        return Out;
    }
    // Makes a registered component as the root of a new actor, with identifier and name both set
    // to Identifier, and places it at Location.
    UCustomTrackedObjectComponent* Tracked(const TCHAR* Identifier, const FVector& Location = FVector(0, 0, 0))
    {
        AActor* Carrier = Engine.World()->SpawnActor<AActor>();
        auto* Component = NewObject<UCustomTrackedObjectComponent>(Carrier);
        Carrier->SetRootComponent(Component);
        Component->ObjectIdentifier = Identifier;
        Component->ObjectName = Identifier;
        Component->RegisterComponent();
        Component->SetWorldLocation(Location);
        return Component;
    }
    // One SDK actor tick of 0.011 s; the tests count sends across these ticks.
    void Frame() { Sdk->Tick(0.011f); }
};
} // namespace

TEST_F(TrackedObjectSends, NothingIsSentWhileNoObjectIsTracked)
{
    for (int I = 0; I < 3; ++I)
    {
        Frame();
    }
    // No call at all is logged, not even one carrying an empty list.
    EXPECT_TRUE(Sends().empty());
}

TEST_F(TrackedObjectSends, SlowMovesAndTurnsAddUpUntilTheyCrossTheThresholds)
{
    UCustomTrackedObjectComponent* Component = Tracked(TEXT("wand"));
    Frame();
    ASSERT_EQ(Sends().size(), 1u) << "the first pass sends the new object";
    for (int Step = 1; Step <= 3; ++Step)
    {
        // Each position is measured from the last one sent: 0.04 and 0.08 cm from the start stay
        // below the threshold, while 0.12 is sent and becomes the new reference.
        Component->SetWorldLocation(FVector(0.04f * Step, 0, 0));
        Frame();
    }
    EXPECT_EQ(Sends().size(), 2u) << "0.04 and 0.08 cm stay, 0.12 cm goes";
    for (int Step = 1; Step <= 6; ++Step)
    {
        // Turns of 0.2 and 0.4 degrees stay, 0.6 is sent, 0.8 and 1.0 stay within the threshold
        // from there, and 1.2 is sent: two sends for six steps.
        Component->SetWorldRotation(FRotator(0, 0.2f * Step, 0));
        Frame();
    }
    EXPECT_EQ(Sends().size(), 4u) << "a send every third 0.2 degree step";
    // A role change with no movement is still sent; LeftHand appears as 2 in the logged list.
    Component->ObjectRole = EAssignedRole::LeftHand;
    Frame();
    const auto All = Sends();
    ASSERT_EQ(All.size(), 5u) << "a new role alone goes to the service";
    EXPECT_EQ(All.back()[0]["assignedRole"], 2);
    // An unchanged role is not sent again on the next tick.
    Frame();
    EXPECT_EQ(Sends().size(), 5u) << "and only once";
}

TEST_F(TrackedObjectSends, AnIdentifierOutsideAsciiIsSentOnceNotEveryFrame)
{
    // Four ticks with no change must give a single send, and the logged identifier must read back
    // as the same UTF-8 text.
    Tracked(TEXT("caméra ☂"));
    for (int I = 0; I < 4; ++I)
    {
        Frame();
    }
    const auto All = Sends();
    ASSERT_EQ(All.size(), 1u);
    EXPECT_EQ(All[0][0]["identifier"], "caméra ☂");
}

TEST_F(TrackedObjectSends, WhenTheFirstEndsPlayTheOtherTakesItsPlace)
{
    UCustomTrackedObjectComponent* First = Tracked(TEXT("first"));
    Tracked(TEXT("second"));
    Frame();
    // Once the first object ends play, the next send lists only "second".
    First->GetOwner()->Destroy();
    Frame();
    const auto All = Sends();
    ASSERT_EQ(All.size(), 2u);
    ASSERT_EQ(All[1].size(), 1u);
    EXPECT_EQ(All[1][0]["identifier"], "second");
}

TEST_F(TrackedObjectSends, ARestartedServiceGetsTheListOfObjectsThatStoodStill)
{
    Tracked(TEXT("still"));
    Frame();
    ASSERT_EQ(Sends().size(), 1u);
    // SIGKILL gives the process no chance to shut down; the test then waits until the module turns
    // inactive.
    Service->Signal(SIGKILL);
    Service->Wait();
    ASSERT_TRUE(Engine.PumpUntil([&] { return !Module.IsActive(); }));
    // The new service logs to a different file, so sends made before the kill cannot satisfy the
    // check below.
    StartService("restarted.jsonl");
    // The new service's restart notice makes the game announce itself again.
    ASSERT_TRUE(Engine.PumpUntil([&] {
        // The object never moved, so the list reaching the new service follows the restart notice,
        // not a change in pose; up to 10.0 is allowed for reconnecting.
        Frame();
        return !Sends("restarted.jsonl").empty();
    }, 10.0));
    const auto All = Sends("restarted.jsonl");
    EXPECT_EQ(All[0][0]["identifier"], "still");
}
