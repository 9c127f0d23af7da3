// The spawners of cameras, video inputs and viewfinders follow their records by one rule: one
// actor per record, in record order, made with the class the settings name or the base class.
#include "TestSupport.h"

#include "Data/SdkData.h"
#include "Engine/World.h"
#include "Rendering/ExpCamera.h"
#include "Rendering/ExpCameraSpawner.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Rendering/Projections/ExpVideoInputSpawner.h"
#include "Viewfinders/ExpViewfinder.h"
#include "Viewfinders/ExpViewfinderSpawner.h"

#include "Components/SceneCaptureComponent2D.h"
#include "Components/StaticMeshComponent.h"
#include "ProceduralMeshComponent.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
// Adapts the camera spawner to the typed suite: its record list, a record maker and its
// synchronize, clear, list and per-frame calls under the names the test bodies use, so one test
// body runs against each kind.
struct FCameras
{
    using Spawner = UExpCameraSpawner;
    // Returns the shared SdkData list by reference, so pushing or clearing here changes what the
    // spawner sees on its next synchronize. The fixture's destructor empties it so no records
    // carry into the next test.
    static std::vector<quorvel::data::VirtualCamera>& Records() { return SdkData::VirtualCameras; }
    static quorvel::data::VirtualCamera Record(const std::string& Id)
    {
        // A small 16 x 8 camera at 30 fps; the 30 fps is the rate the RunFrames comment refers to.
        quorvel::data::VirtualCamera Out;
        Out.__set_identifier(Id);
        Out.__set_renderResolutionWidth(16);
        Out.__set_renderResolutionHeight(8);
        Out.__set_renderFramerate(30);
        return Out;
    }
    static void Synchronize(Spawner* S) { S->SynchronizeSpawnedCameras(); }
    static void Clear(Spawner* S) { S->ClearSpawnedCameras(); }
    static const TArray<AExpCamera*>& Actors(Spawner* S) { return S->GetSpawnedCameras(); }
    // Cameras are the only kind with per-frame spawner work; for the other two kinds Frame does
    // nothing, so RunFrames only ticks for them.
    static void Frame(Spawner* S) { S->RenderCameras(); }
    // What game code can reach of a camera: its first capture (the full render).
    static UActorComponent* Part(AExpCamera* Actor) { return Actor->FindComponentByClass<USceneCaptureComponent2D>(); }
};

struct FVideoInputs
{
    using Spawner = UExpVideoInputSpawner;
    static std::vector<quorvel::data::VideoInput>& Records() { return SdkData::VideoInputs; }
    // Video input records carry only an identifier.
    static quorvel::data::VideoInput Record(const std::string& Id)
    {
        quorvel::data::VideoInput Out;
        Out.__set_identifier(Id);
        return Out;
    }
    static void Synchronize(Spawner* S) { S->SynchronizeSpawnedVideoInputs(); }
    static void Clear(Spawner* S) { S->ClearSpawnedVideoInputs(); }
    static const TArray<AExpVideoInput*>& Actors(Spawner* S) { return S->GetSpawnedVideoInputs(); }
    static void Frame(Spawner*) {}
    // The procedural mesh component is the part the part-destroying test removes from a video
    // input.
    static UActorComponent* Part(AExpVideoInput* Actor) { return Actor->FindComponentByClass<UProceduralMeshComponent>(); }
};

struct FViewfinders
{
    using Spawner = UExpViewfinderSpawner;
    static std::vector<quorvel::data::Viewfinder>& Records() { return SdkData::Viewfinders; }
    // Viewfinder records carry only an identifier.
    static quorvel::data::Viewfinder Record(const std::string& Id)
    {
        quorvel::data::Viewfinder Out;
        Out.__set_identifier(Id);
        return Out;
    }
    static void Synchronize(Spawner* S) { S->SynchronizeSpawnedViewfinders(); }
    static void Clear(Spawner* S) { S->ClearSpawnedViewfinders(); }
    static const TArray<AExpViewfinder*>& Actors(Spawner* S) { return S->GetSpawnedViewfinders(); }
    static void Frame(Spawner*) {}
    // The static mesh component is the part the part-destroying test removes from a viewfinder.
    static UActorComponent* Part(AExpViewfinder* Actor) { return Actor->FindComponentByClass<UStaticMeshComponent>(); }
};

// Typed fixture: TKind supplies the spawner type and every call on it, and each TYPED_TEST below
// runs once per kind listed in Kinds.
template <typename TKind>
class Spawners : public ::testing::Test
{
protected:
    FTestEngine Engine;
    typename TKind::Spawner* Spawner = nullptr;

    // Play begins before anything spawns. The spawner is created as a component of a plain owner
    // actor, made that actor's root and registered, so it lives in the fixture's world.
    Spawners()
    {
        Engine.World()->BeginPlay();
        AActor* Owner = Engine.World()->SpawnActor<AActor>();
        Spawner = NewObject<typename TKind::Spawner>(Owner);
        Owner->SetRootComponent(Spawner);
        Spawner->RegisterComponent();
    }
    // Only the records are cleared; spawned actors go with the engine.
    ~Spawners() override { TKind::Records().clear(); }

    // Frames with the spawner's own per-frame work, long enough for a 30 fps camera to come due
    // more than once. Whole engine frames end with the collector; world ticks alone leave
    // destroyed actors pending kill, as the engine does between its collections.
    void RunFrames(int Count, bool bCollect = true)
    {
        for (int I = 0; I < Count; ++I)
        {
            // The spawner's frame work runs before the engine or world tick of the same frame.
            TKind::Frame(Spawner);
            if (bCollect)
            {
                Engine.Tick();
            }
            else
            {
                // A fixed 1/60 s world tick without a collection, so destroyed actors stay pending
                // kill across these frames.
                Engine.World()->Tick(LEVELTICK_All, 1.0f / 60.0f);
            }
            // Each frame also waits 10 ms of real time, so Count frames take at least Count x 10
            // ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Replaces the record list with one record per id, in order; it does not synchronize.
    void List(const std::vector<std::string>& Ids)
    {
        TKind::Records().clear();
        for (const std::string& Id : Ids)
        {
            TKind::Records().push_back(TKind::Record(Id));
        }
    }

    std::vector<std::string> Identifiers() const
    {
        std::vector<std::string> Out;
        for (const auto* Actor : TKind::Actors(Spawner))
        {
            // A null entry, left by the collector after an actor is destroyed, reads as an empty
            // string, so the result can still be compared as a plain list.
            Out.push_back(Actor ? Actor->identifier : "");
        }
        return Out;
    }
};

using Kinds = ::testing::Types<FCameras, FVideoInputs, FViewfinders>;
TYPED_TEST_SUITE(Spawners, Kinds);
} // namespace

TYPED_TEST(Spawners, KeepOneActorPerRecordInRecordOrder)
{
    struct FStep
    {
        const char* Name;
        std::vector<std::string> Records;
        std::vector<std::string> Actors;
    };
    // The third step lists the same two records reversed and expects b then c: actor order follows
    // the order actors were made in, not the record list.
    const FStep Steps[] = {
        {"two records, two actors", {"a", "b"}, {"a", "b"}},
        {"one gone, one new: the kept one stays first", {"b", "c"}, {"b", "c"}},
        {"the same records reordered: nothing moves", {"c", "b"}, {"b", "c"}},
        {"no records: no actors", {}, {}},
        {"a record back: a new actor", {"a"}, {"a"}},
    };
    for (const FStep& Step : Steps)
    {
        TypeParam::Records().clear();
        for (const std::string& Id : Step.Records)
        {
            TypeParam::Records().push_back(TypeParam::Record(Id));
        }
        TypeParam::Synchronize(this->Spawner);
        EXPECT_EQ(this->Identifiers(), Step.Actors) << Step.Name;
    }
    // Clearing after the table must leave no entries, not even null ones.
    TypeParam::Clear(this->Spawner);
    EXPECT_EQ(TypeParam::Actors(this->Spawner).Num(), 0);
}

TYPED_TEST(Spawners, ReplaceAnActorThatGameCodeDestroyedWhileItsRecordIsListed)
{
    // Game code's Destroy leaves the actor pending kill until the collector runs, which nulls the
    // spawner's entry; the spawner must treat both as gone, whichever it sees.
    for (const bool bCollected : {false, true})
    {
        SCOPED_TRACE(bCollected ? "destroyed and collected" : "destroyed, not yet collected");
        this->List({"a", "b"});
        TypeParam::Synchronize(this->Spawner);
        this->RunFrames(5);
        // Entry 0 is the actor for record a.
        auto* Doomed = TypeParam::Actors(this->Spawner)[0];
        ASSERT_NE(Doomed, nullptr);
        Doomed->Destroy();
        if (bCollected)
        {
            CollectGarbage();
            EXPECT_EQ(TypeParam::Actors(this->Spawner)[0], nullptr) << "the collector clears the spawner's reference";
        }
        // The not-collected pass ticks the world only, so the spawner must notice the destroyed
        // actor while it is still pending kill.
        this->RunFrames(5, bCollected);
        TypeParam::Synchronize(this->Spawner);
        // b keeps its place and moves to the front once a's entry is dropped; a's new actor is
        // appended after it.
        EXPECT_EQ(this->Identifiers(), (std::vector<std::string>{"b", "a"})) << "a fresh actor for the record, appended";
        for (const auto* Actor : TypeParam::Actors(this->Spawner))
        {
            EXPECT_TRUE(IsValid(Actor));
        }
        this->RunFrames(5, bCollected);
        // Emptying the records at the end leaves the spawner empty before the second pass lists a
        // and b again.
        this->List({});
        TypeParam::Synchronize(this->Spawner);
        EXPECT_EQ(TypeParam::Actors(this->Spawner).Num(), 0);
    }
}

TYPED_TEST(Spawners, KeepAnActorWhosePartGameCodeDestroyedAndLetItRunWithoutIt)
{
    this->List({"a"});
    TypeParam::Synchronize(this->Spawner);
    this->RunFrames(3);
    auto* Actor = TypeParam::Actors(this->Spawner)[0];
    UActorComponent* Part = TypeParam::Part(Actor);
    ASSERT_NE(Part, nullptr);
    // Counts every OnFrameStarted broadcast over the ten frames; the handler is removed before the
    // asserts, since it holds a local by reference.
    int Captured = 0;
    const FDelegateHandle Counting =
        AExpCamera::OnFrameStarted().AddLambda([&Captured](AExpCamera*, quorvel::data::VirtualCamera*) { ++Captured; });
    Part->DestroyComponent();
    // Collecting after DestroyComponent makes the part gone, not just pending kill, before the
    // frames run.
    CollectGarbage();
    this->RunFrames(10);
    AExpCamera::OnFrameStarted().Remove(Counting);
    // A synchronize after losing the part must keep the same actor rather than replace it.
    TypeParam::Synchronize(this->Spawner);
    ASSERT_EQ(TypeParam::Actors(this->Spawner).Num(), 1);
    EXPECT_EQ(TypeParam::Actors(this->Spawner)[0], Actor) << "the actor itself lives on";
    EXPECT_EQ(Captured, 0) << "a camera without its captures never captures";
}
