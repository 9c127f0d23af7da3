/*
 * Tests the engine's object layer that the plugin builds on: config defaults loaded from and saved
 * to the game ini, reflection data, a script class overriding a native event, actor begin play and
 * tick order, garbage collection seen through weak pointers and reflected references, component
 * attachment and renaming, delegate bindings, and name table growth. Each Objects test builds its
 * own FTestEngine from Options(), whose game ini fills the UTestConfigObject section.
 * ATestTraceActor::Trace is a static vector shared by every actor and test, so the fixture clears
 * it before each test. Collection happens either through explicit CollectGarbage calls or through
 * engine ticks.
 */
#include "TestObjects.h"
#include "TestSupport.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "EngineStandIn/NameTable.h"
#include "Kismet/GameplayStatics.h"
#include "Misc/ConfigCacheIni.h"

#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
class Objects : public ::testing::Test
{
protected:
    Objects()
    {
        // Trace outlives each test, so without this clear one test's begin, tick and end lines
        // would leak into the next test's exact vector comparisons.
        ATestTraceActor::Trace.clear();
    }
    // Leaves the plugin unloaded and gives a game ini whose only section is named by
    // UTestConfigObject's class path. NotConfig=9 is there on purpose: that property is not marked
    // config, so it must neither be loaded nor dropped when the class saves.
    FEngineOptions Options()
    {
        FEngineOptions O;
        O.bLoadPlugin = false;
        // Choice=Third is read by enumerator name and loads as the value 7. ActorClass stays a
        // class path until TryLoadClass resolves it.
        O.GameIni = "[/Script/Engine.TestConfigObject]\nbFlag=True\nCount=42\nScale=0.25\nText=hello world\nTag=Marker\n"
                    "Choice=Third\nActorClass=/Script/Engine.TestTraceActor\nNotConfig=9\n";
        return O;
    }
};
} // namespace

TEST_F(Objects, ConfigPropertiesLoadFromTheClassSectionAndSaveBack)
{
    // Building the engine loads class defaults from the ini, so the mutable default object already
    // holds the ini's values here.
    FTestEngine Engine(Options());
    UTestConfigObject* Defaults = GetMutableDefault<UTestConfigObject>();
    EXPECT_TRUE(Defaults->bFlag);
    EXPECT_EQ(Defaults->Count, 42);
    EXPECT_FLOAT_EQ(Defaults->Scale, 0.25f);
    EXPECT_TRUE(Defaults->Text.Equals(FString(TEXT("hello world"))));
    EXPECT_TRUE(Defaults->Tag == FName(TEXT("Marker")));
    EXPECT_EQ(Defaults->Choice, ETestChoice::Third);
    EXPECT_EQ(Defaults->ActorClass.TryLoadClass<AActor>(), ATestTraceActor::StaticClass());
    // NotConfig keeps its initializer value 3 although the ini says 9, because only config
    // properties are read.
    EXPECT_EQ(Defaults->NotConfig, 3);

    // SaveConfig writes the default object's config values back to the project's DefaultGame.ini
    // under the class section. The enum is written by its enumerator name, Second, not by its
    // value 1 and not by its display name.
    Defaults->Choice = ETestChoice::Second;
    Defaults->Count = -1;
    Defaults->SaveConfig();
    const std::string Saved = ReadFile(Engine.ProjectDir() + "/Config/DefaultGame.ini");
    EXPECT_NE(Saved.find("Choice=Second"), std::string::npos) << Saved;
    EXPECT_NE(Saved.find("Count=-1"), std::string::npos) << Saved;
    EXPECT_NE(Saved.find("NotConfig=9"), std::string::npos) << "keys the class does not own stay";
}

TEST_F(Objects, AnInvalidConfigValueKeepsTheDefaultAndWarns)
{
    FEngineOptions O = Options();
    // Fourth is not an enumerator of ETestChoice, so the value cannot be parsed.
    O.GameIni = "[/Script/Engine.TestConfigObject]\nChoice=Fourth\n";
    // The capture has to exist before the engine is built, because the warning is logged while the
    // defaults load during construction.
    FLogCapture Log;
    FTestEngine Engine(O);
    // The unparsable value leaves the initializer First in place, and exactly one line is logged
    // under LogUObjectGlobals.
    EXPECT_EQ(GetDefault<UTestConfigObject>()->Choice, ETestChoice::First);
    EXPECT_EQ(Log.Texts(TEXT("LogUObjectGlobals")).size(), 1u);
}

TEST_F(Objects, ReflectionDescribesClassesPropertiesAndFunctions)
{
    FTestEngine Engine(Options());
    UClass* Class = ATestTraceActor::StaticClass();
    // The native class is named under /Script/Engine with its A prefix dropped, and FindByPath
    // resolves that path back to the same UClass.
    EXPECT_TRUE(Class->GetPathName().Equals(FString(TEXT("/Script/Engine.TestTraceActor"))));
    EXPECT_EQ(Class->GetSuperClass(), AActor::StaticClass());
    EXPECT_EQ(UClass::FindByPath(FString(TEXT("/Script/Engine.TestTraceActor"))), Class);
    ASSERT_NE(Class->FindMetaData(TEXT("ToolTip")), nullptr);
    // The ToolTip metadata comes from the doc comment above the class in TestObjects.h.
    EXPECT_TRUE(Class->FindMetaData(TEXT("ToolTip"))->Equals(FString(TEXT("Records its ticks and begin/end play into a shared trace."))));
    UProperty* Held = Class->FindPropertyByName(TEXT("Held"));
    ASSERT_NE(Held, nullptr);
    // Held has no specifiers in the header. These flags and the EditInline metadata are what the
    // engine gives a reflected property that points to a component type.
    EXPECT_TRUE(Held->HasAllPropertyFlags(CPF_InstancedReference | CPF_ExportObject));
    EXPECT_TRUE(Held->GetMetaData(TEXT("EditInline")).Equals(FString(TEXT("true"))));
    UFunction* Twice = Class->FindFunctionByName(TEXT("Twice"));
    ASSERT_NE(Twice, nullptr);
    // Twice is declared BlueprintNativeEvent, which shows up as the blueprint event flag on its
    // UFunction.
    EXPECT_TRUE(Twice->HasAnyFunctionFlags(FUNC_BlueprintEvent));
    EXPECT_TRUE(UTestConfigObject::StaticClass()->HasAnyClassFlags(CLASS_Config));
    // The lookup is by value, not by position: Third is the third enumerator but has the value 7.
    EXPECT_TRUE(StaticEnum<ETestChoice>()->GetNameStringByValue(7).Equals(FString(TEXT("Third"))));
}

TEST_F(Objects, AScriptClassOverridesANativeEvent)
{
    FTestEngine Engine(Options());
    // The script class derives from the native class, so spawning it gives an ATestTraceActor
    // whose Twice calls are routed to the script function set on the next line.
    UClass* Script = UClass::CreateScriptClass(ATestTraceActor::StaticClass(), TEXT("BP_Trace"));
    // The parameter block holds the event's parameters in declaration order followed by the return
    // value, which matches int32 Twice(int32). The script writes 5 * 3 = 15, where the native
    // _Implementation gives 5 * 2 = 10.
    Script->SetScriptFunction(TEXT("Twice"), [](UObject*, void* Params) {
        struct FParams
        {
            int32 Value;
            int32 ReturnValue;
        };
        auto* P = static_cast<FParams*>(Params);
        P->ReturnValue = P->Value * 3;
    });
    auto* Native = Engine.World()->SpawnActor<ATestTraceActor>();
    // Spawning by UClass returns an AActor pointer, so Cast is needed to get back the
    // ATestTraceActor and to check its type.
    auto* Scripted = Cast<ATestTraceActor>(Engine.World()->SpawnActor(Script, nullptr));
    ASSERT_NE(Scripted, nullptr);
    EXPECT_EQ(Native->Twice(5), 10);
    EXPECT_EQ(Scripted->Twice(5), 15);
    EXPECT_TRUE(Scripted->IsA<ATestTraceActor>());
}

TEST_F(Objects, ActorsTickByGroupThenRegistrationOrderAfterBeginPlay)
{
    FTestEngine Engine(Options());
    UWorld* World = Engine.World();
    auto* Late = World->SpawnActor<ATestTraceActor>();
    Late->Label = "late";
    // Late is spawned first but moved to TG_PostUpdateWork. Early keeps the default group, which
    // ticks before that one.
    Late->PrimaryActorTick.TickGroup = TG_PostUpdateWork;
    auto* Early = World->SpawnActor<ATestTraceActor>();
    Early->Label = "early";
    Engine.Tick();
    EXPECT_TRUE(ATestTraceActor::Trace.empty()) << "nothing ticks before play begins";
    // BeginPlay reaches actors in spawn order, so Late begins first. Ticks, however, go by group,
    // so Early ticks first. That gives the interleaved order checked below.
    World->BeginPlay();
    Engine.Tick();
    EXPECT_EQ(ATestTraceActor::Trace, (std::vector<std::string>{"begin late", "begin early", "tick early", "tick late"}));
}

TEST_F(Objects, DeferredSpawnsBeginPlayWhenFinished)
{
    FTestEngine Engine(Options());
    Engine.World()->BeginPlay();
    // A deferred spawn hands back the actor before construction finishes. This leaves a window to
    // set Label, so the begin line carries it.
    auto* Actor = Cast<ATestTraceActor>(UGameplayStatics::BeginDeferredActorSpawnFromClass(
        Engine.World(), ATestTraceActor::StaticClass(), FTransform(FVector(1.0f, 2.0f, 3.0f))));
    ASSERT_NE(Actor, nullptr);
    Actor->Label = "deferred";
    EXPECT_FALSE(Actor->HasActorBegunPlay());
    // Because the world has already begun play, finishing the spawn begins the actor's play at
    // once.
    UGameplayStatics::FinishSpawningActor(Actor, FTransform());
    EXPECT_TRUE(Actor->HasActorBegunPlay());
    // Destroy ends play right away, so the end line is in the trace without any collection or
    // tick.
    Actor->Destroy();
    EXPECT_EQ(ATestTraceActor::Trace, (std::vector<std::string>{"begin deferred", "end deferred"}));
}

TEST_F(Objects, CollectedObjectsVanishFromWeakPointersAndReflectedReferences)
{
    FTestEngine Engine(Options());
    Engine.World()->BeginPlay();
    auto* Actor = Engine.World()->SpawnActor<ATestTraceActor>();
    auto* Component = NewObject<USceneComponent>(Actor);
    Actor->Held = Component;
    const TWeakObjectPtr<USceneComponent> Weak(Component);
    // Registering and then destroying the component marks it pending kill. Its memory stays until
    // the collector runs.
    Component->RegisterComponent();
    Component->DestroyComponent();
    EXPECT_FALSE(Weak.IsValid()) << "pending kill reads as gone";
    // Collection frees the component, sets the reflected Held property to null, and leaves the
    // weak pointer stale, meaning its object slot is gone, not merely marked.
    CollectGarbage();
    EXPECT_EQ(Actor->Held, nullptr);
    EXPECT_TRUE(Weak.IsStale());
    // The actor itself survives because the world keeps its actors.
    EXPECT_TRUE(Actor->IsValidLowLevel());
}

TEST_F(Objects, TheCollectorFreesWhatNoRootReachesAndKeepsWhatIsReferenced)
{
    FTestEngine Engine(Options());
    Engine.World()->BeginPlay();
    auto* Actor = Engine.World()->SpawnActor<ATestTraceActor>();
    // Reached: through a reflected property, through the actor's components, as another's outer,
    // from the root set. Not reached: held only by C++ (a raw member is no reference).
    auto* Held = NewObject<USceneComponent>(GetTransientPackage());
    Actor->Held = Held;
    auto* Registered = NewObject<USceneComponent>(Actor);
    Registered->RegisterComponent();
    auto* Outer = NewObject<UTestConfigObject>(GetTransientPackage());
    // Inner is rooted, and an object keeps its outer alive, so Outer survives without being rooted
    // itself.
    auto* Inner = NewObject<UTestConfigObject>(Outer);
    Inner->AddToRoot();
    auto* Rooted = NewObject<UTestConfigObject>(GetTransientPackage());
    Rooted->AddToRoot();
    auto* Loose = NewObject<UTestConfigObject>(GetTransientPackage());
    // LooseInnerOnly names Loose as its outer, but an outer does not keep its inners, so both are
    // collected.
    auto* LooseInnerOnly = NewObject<UTestConfigObject>(Loose);
    struct FCase
    {
        const char* What;
        // Weak pointers let the checks observe each object without keeping it alive.
        TWeakObjectPtr<UObject> Weak;
        bool bKept;
    } Cases[] = {
        {"held by a property", Held, true},
        {"a registered component", Registered, true},
        {"outer of a rooted object", Outer, true},
        {"rooted", Rooted, true},
        {"unreferenced", Loose, false},
        {"inner of an unreferenced outer", LooseInnerOnly, false},
    };
    CollectGarbage();
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(Case.Weak.IsValid(), Case.bKept) << Case.What;
    }
    EXPECT_TRUE(Actor->IsValidLowLevel()) << "the world keeps its actors";
    // Letting go of the last reference lets the collector take it.
    Actor->Held = nullptr;
    Inner->RemoveFromRoot();
    Rooted->RemoveFromRoot();
    CollectGarbage();
    EXPECT_FALSE(Cases[0].Weak.IsValid());
    EXPECT_FALSE(Cases[2].Weak.IsValid());
    EXPECT_FALSE(Cases[3].Weak.IsValid());
    EXPECT_TRUE(Cases[1].Weak.IsValid());
}

TEST_F(Objects, TheEngineLoopLooksForUnreferencedObjectsOnceASecondAndPurgesDestroyedOnesEveryFrame)
{
    FTestEngine Engine(Options());
    Engine.World()->BeginPlay();
    // Frames in one second of fixed steps, rounded to the nearest whole number. For example, a
    // step of 1/60 s gives 60 + 0.5 = 60.5, which truncates to 60.
    const int32 FramesASecond = static_cast<int32>(1.0f / Engine.Loop.GetFixedDeltaSeconds() + 0.5f);
    const TWeakObjectPtr<UObject> Loose = NewObject<UTestConfigObject>(GetTransientPackage());
    auto* Actor = Engine.World()->SpawnActor<ATestTraceActor>();
    const TWeakObjectPtr<AActor> Destroyed = Actor;
    // Destroyed actors are purged at the end of every frame, so one tick is enough for the weak
    // pointer to read stale.
    Actor->Destroy();
    Engine.Tick();
    EXPECT_TRUE(Destroyed.IsStale()) << "destroyed: gone at the frame's end";
    EXPECT_TRUE(Loose.IsValid()) << "unreferenced: kept until the collector looks";
    // Starts at 1 to count the tick already made above.
    int32 Frames = 1;
    // The loop stops at the first frame where Loose is gone. The three-second cap turns a
    // collector that never runs into a failed check instead of an endless loop.
    while (Loose.IsValid() && Frames < 3 * FramesASecond)
    {
        Engine.Tick();
        ++Frames;
    }
    EXPECT_FALSE(Loose.IsValid());
    // The +1 covers the frame that ran before the loop.
    EXPECT_LE(Frames, FramesASecond + 1) << "collected within a second of frames";
}

TEST_F(Objects, CollectedActorsHeldInAnArrayPropertyBecomeNullEntriesInPlace)
{
    FTestEngine Engine(Options());
    Engine.World()->BeginPlay();
    auto* Holder = Engine.World()->SpawnActor<ATestTraceActor>();
    auto* First = Engine.World()->SpawnActor<ATestTraceActor>();
    auto* Second = Engine.World()->SpawnActor<ATestTraceActor>();
    auto* Third = Engine.World()->SpawnActor<ATestTraceActor>();
    // Others is a reflected TArray, so the collector walks each of its elements.
    Holder->Others = {First, Second, Third};
    Second->Destroy();
    EXPECT_EQ(Holder->Others[1], Second) << "until the collector runs, the reference stays (pending kill)";
    // The collector writes null into the slot of the destroyed actor. First and Third keep indices
    // 0 and 2.
    CollectGarbage();
    ASSERT_EQ(Holder->Others.Num(), 3) << "entries are nulled, never removed";
    EXPECT_EQ(Holder->Others[0], First);
    EXPECT_EQ(Holder->Others[1], nullptr);
    EXPECT_EQ(Holder->Others[2], Third);
}

TEST_F(Objects, AttachedComponentsFollowTheirParentAndRenamesStayUniqueWithinTheOuter)
{
    FTestEngine Engine(Options());
    auto* Actor = Engine.World()->SpawnActor<ATestTraceActor>();
    auto* Root = NewObject<USceneComponent>(Actor);
    auto* Child = NewObject<USceneComponent>(Actor);
    // Names are unique within one outer. Once Root holds "Root" inside Actor, Child's Rename to
    // that name returns false.
    EXPECT_TRUE(Root->Rename(TEXT("Root")));
    EXPECT_FALSE(Child->Rename(TEXT("Root")));
    EXPECT_TRUE(Child->Rename(TEXT("Child")));
    Child->SetRelativeLocation(FVector(10.0f, 0.0f, 0.0f));
    // The deprecated call, which the engine still has and game code may still make.
    PRAGMA_DISABLE_DEPRECATION_WARNINGS
    EXPECT_TRUE(Child->AttachTo(Root));
    EXPECT_FALSE(Root->AttachTo(Child)) << "no cycles";
    // A null parent is refused as well.
    EXPECT_FALSE(Child->AttachTo(nullptr));
    PRAGMA_ENABLE_DEPRECATION_WARNINGS
    Root->SetWorldTransform(FTransform(FRotator(0.0f, 90.0f, 0.0f), FVector(0.0f, 0.0f, 5.0f)));
    EXPECT_TRUE(Child->GetComponentLocation().Equals(FVector(0.0f, 10.0f, 5.0f), 1e-3f));
    // Destroying the parent detaches the child, and the child keeps the world transform computed
    // above.
    Root->DestroyComponent();
    EXPECT_EQ(Child->GetAttachParent(), nullptr);
    EXPECT_TRUE(Child->GetComponentLocation().Equals(FVector(0.0f, 10.0f, 5.0f), 1e-3f)) << "keeps its world place";
}

TEST_F(Objects, BindingsToObjectsEndWithTheirObjects)
{
    FTestEngine Engine(Options());
    auto* Actor = Engine.World()->SpawnActor<ATestTraceActor>();
    Actor->Label = "weak";
    TMulticastDelegate<float> Event;
    // AddUObject checks its object before each call. After collection the binding is skipped
    // instead of calling into a freed actor.
    Event.AddUObject(Actor, &ATestTraceActor::Tick);
    int Raw = 0;
    // A lambda binding has no object to outlive it, so it runs on both broadcasts, which makes Raw
    // 2.
    Event.AddLambda([&](float) { ++Raw; });
    Event.Broadcast(0.0f);
    EXPECT_EQ(ATestTraceActor::Trace, std::vector<std::string>{"tick weak"});
    Actor->Destroy();
    CollectGarbage();
    Event.Broadcast(0.0f);
    EXPECT_EQ(ATestTraceActor::Trace.size(), 1u) << "the destroyed actor is skipped";
    EXPECT_EQ(Raw, 2);
}

// Declares a dynamic multicast delegate with one float parameter named DeltaSeconds, matching the
// signature of ATestTraceActor::Tick.
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FTestDynamicEvent, float, DeltaSeconds);

TEST_F(Objects, DynamicBindingsAreKeptByFunctionNameOnce)
{
    FTestEngine Engine(Options());
    auto* Actor = Engine.World()->SpawnActor<ATestTraceActor>();
    Actor->Label = "dynamic";
    FTestDynamicEvent Event;
    // Dynamic bindings are keyed by object and function name. The second AddDynamic of the same
    // pair adds nothing, so one broadcast gives one trace line.
    Event.AddDynamic(Actor, &ATestTraceActor::Tick);
    Event.AddDynamic(Actor, &ATestTraceActor::Tick);
    EXPECT_TRUE(Event.IsAlreadyBound(Actor, &ATestTraceActor::Tick));
    Event.Broadcast(0.0f);
    EXPECT_EQ(ATestTraceActor::Trace, std::vector<std::string>{"tick dynamic"});
    // Removing the only binding leaves the event unbound, and the next broadcast adds no line.
    Event.RemoveDynamic(Actor, &ATestTraceActor::Tick);
    Event.Broadcast(0.0f);
    EXPECT_EQ(ATestTraceActor::Trace.size(), 1u);
    EXPECT_FALSE(Event.IsBound());
}

TEST(Names, ObjectsNamedByCountingDoNotGrowTheNameTable)
{
    FTestEngine Engine;
    // The first object is made before Before is read, so any name entry its class adds is already
    // counted.
    NewObject<UObject>();
    const int32 Before = EngineStandIn::NameTableEntries();
    // Each unnamed object gets its class name plus a number. The number is held beside the name
    // entry rather than in it, so 1000 objects reuse one entry.
    for (int32 Index = 0; Index < 1000; ++Index)
    {
        NewObject<UObject>();
    }
    EXPECT_EQ(EngineStandIn::NameTableEntries(), Before);
}
