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

#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
struct FCameras
{
    using Spawner = UExpCameraSpawner;
    static std::vector<quorvel::data::VirtualCamera>& Records() { return SdkData::VirtualCameras; }
    static quorvel::data::VirtualCamera Record(const std::string& Id)
    {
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
};

struct FVideoInputs
{
    using Spawner = UExpVideoInputSpawner;
    static std::vector<quorvel::data::VideoInput>& Records() { return SdkData::VideoInputs; }
    static quorvel::data::VideoInput Record(const std::string& Id)
    {
        quorvel::data::VideoInput Out;
        Out.__set_identifier(Id);
        return Out;
    }
    static void Synchronize(Spawner* S) { S->SynchronizeSpawnedVideoInputs(); }
    static void Clear(Spawner* S) { S->ClearSpawnedVideoInputs(); }
    static const TArray<AExpVideoInput*>& Actors(Spawner* S) { return S->GetSpawnedVideoInputs(); }
};

struct FViewfinders
{
    using Spawner = UExpViewfinderSpawner;
    static std::vector<quorvel::data::Viewfinder>& Records() { return SdkData::Viewfinders; }
    static quorvel::data::Viewfinder Record(const std::string& Id)
    {
        quorvel::data::Viewfinder Out;
        Out.__set_identifier(Id);
        return Out;
    }
    static void Synchronize(Spawner* S) { S->SynchronizeSpawnedViewfinders(); }
    static void Clear(Spawner* S) { S->ClearSpawnedViewfinders(); }
    static const TArray<AExpViewfinder*>& Actors(Spawner* S) { return S->GetSpawnedViewfinders(); }
};

template <typename TKind>
class Spawners : public ::testing::Test
{
protected:
    FTestEngine Engine;
    typename TKind::Spawner* Spawner = nullptr;

    Spawners()
    {
        Engine.World()->BeginPlay();
        AActor* Owner = Engine.World()->SpawnActor<AActor>();
        Spawner = NewObject<typename TKind::Spawner>(Owner);
        Owner->SetRootComponent(Spawner);
        Spawner->RegisterComponent();
    }
    ~Spawners() override { TKind::Records().clear(); }

    std::vector<std::string> Identifiers() const
    {
        std::vector<std::string> Out;
        for (const auto* Actor : TKind::Actors(Spawner))
        {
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
    TypeParam::Clear(this->Spawner);
    EXPECT_EQ(TypeParam::Actors(this->Spawner).Num(), 0);
}
