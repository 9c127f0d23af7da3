// The actor visibility rules and the script library: which cameras an actor is drawn into, the
// player's view, and the library's two calls.
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "QuorvelActorVisibility.h"
#include "QuorvelBPFunctionLibrary.h"
#include "Service/ThriftIncludes.h"

#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
// One row of the visibility table: the component's rule settings, three facts about the camera,
// and whether the actor is expected to be drawn into that camera.
struct FRuleCase
{
    const char* Name;
    bool bShow;
    EQuorvelCameraMode Mode;
    ERenderTypeCondition RenderType;
    EBackdropStyleCondition Backdrop;
    EPerspectiveCondition Perspective;
    // The camera: a foreground, a translucent background, first person.
    bool bUsesForeground;
    bool bTranslucent;
    bool bFirstPerson;
    bool bShown;
};

using R = ERenderTypeCondition;
using B = EBackdropStyleCondition;
using P = EPerspectiveCondition;
using M = EQuorvelCameraMode;

// The rows pin down the rule: Always returns bShow; otherwise bShow is returned when the mode's
// test holds and its opposite when it does not. With no condition in use, any-of never holds and
// all-of always holds, so the same camera gives false in one row and true in the next.
const FRuleCase RuleCases[] = {
    {"defaults: shown everywhere", true, M::Always, R::NotUsed, B::NotUsed, P::NotUsed, true, true, true, true},
    {"not shown, always: hidden everywhere", false, M::Always, R::NotUsed, B::NotUsed, P::NotUsed, false, false, false, false},
    {"any, first person: drawn into a first-person camera", true, M::IfAnyConditionMet, R::NotUsed, B::NotUsed, P::First, false, false, true, true},
    {"any, first person: hidden from a third-person camera", true, M::IfAnyConditionMet, R::NotUsed, B::NotUsed, P::First, false, false, false, false},
    {"all of mixed and physical, not shown: hidden where both hold", false, M::IfAllConditionsMet, R::Mixed, B::Physical, P::NotUsed, true, true, false, false},
    {"all of mixed and physical, not shown: drawn where one fails", false, M::IfAllConditionsMet, R::Mixed, B::Physical, P::NotUsed, true, false, false, true},
    {"any with nothing in use: the opposite of show", true, M::IfAnyConditionMet, R::NotUsed, B::NotUsed, P::NotUsed, true, true, true, false},
    {"all with nothing in use: show", true, M::IfAllConditionsMet, R::NotUsed, B::NotUsed, P::NotUsed, true, true, true, true},
    {"any of virtual render, virtual backdrop, third: one holds", true, M::IfAnyConditionMet, R::Virtual, B::Virtual, P::Third, true, true, false, true},
    {"any of virtual render, virtual backdrop, third: none holds", true, M::IfAnyConditionMet, R::Virtual, B::Virtual, P::Third, true, true, true, false},
};

// Parameterised over RuleCases, with each row becoming its own named test through the
// instantiation below.
class ActorVisibilityRules : public ::testing::TestWithParam<FRuleCase>
{
};
} // namespace

TEST_P(ActorVisibilityRules, DecideEachCamera)
{
    const FRuleCase& Case = GetParam();
    // Created with no actor or world; the test calls ShouldShowToCamera directly with a hand-built
    // camera.
    auto* Rules = NewObject<UQuorvelActorVisibility>();
    Rules->showForQuorvelCameras = Case.bShow;
    Rules->quorvelCameraMode = Case.Mode;
    Rules->renderTypeCondition = Case.RenderType;
    Rules->backdropStyleCondition = Case.Backdrop;
    Rules->perspectiveCondition = Case.Perspective;
    quorvel::data::VirtualCamera Camera;
    // The generated Thrift setters also mark each field as set, which assigning the member
    // directly would not do.
    Camera.__set_usesForeground(Case.bUsesForeground);
    Camera.__set_isBackgroundTranslucent(Case.bTranslucent);
    Camera.__set_isFirstPerson(Case.bFirstPerson);
    EXPECT_EQ(Rules->ShouldShowToCamera(&Camera), Case.bShown);
}

// Names each instance from its row's Name through CaseName, so a failure points at the row.
INSTANTIATE_TEST_SUITE_P(Cases, ActorVisibilityRules, ::testing::ValuesIn(RuleCases),
                         [](const ::testing::TestParamInfo<FRuleCase>& Info) { return CaseName(Info.param.Name); });

namespace
{
// One engine per test whose world has already begun play, so components that the library adds to
// spawned actors begin play as well.
class ScriptLibrary : public ::testing::Test
{
protected:
    FTestEngine Engine;
    ScriptLibrary() { Engine.World()->BeginPlay(); }
    // Counts the visibility components on the actor, to show that repeated calls reuse a single
    // component.
    int Components(AActor* Actor) const
    {
        TArray<UQuorvelActorVisibility*> Found;
        Actor->GetComponents(Found);
        return Found.Num();
    }
};
} // namespace

TEST_F(ScriptLibrary, SettingVisibilityTwiceLeavesOneComponentWithTheSecondSettingsAndKeepsTheBackdrop)
{
    AActor* Actor = Engine.World()->SpawnActor<AActor>();
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Actor, true, false);
    UQuorvelActorVisibility* Rules = Actor->FindComponentByClass<UQuorvelActorVisibility>();
    ASSERT_NE(Rules, nullptr);
    EXPECT_TRUE(Rules->IsRegistered());
    EXPECT_TRUE(Rules->HasBegunPlay()) << "a component of an actor in play begins play";
    // Set directly because the second call has no backdrop argument, so the call must leave this
    // value untouched.
    Rules->backdropStyleCondition = EBackdropStyleCondition::Physical;
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Actor, true, true, EQuorvelCameraMode::IfAnyConditionMet,
                                                            ERenderTypeCondition::Mixed, EPerspectiveCondition::Third);
    EXPECT_EQ(Components(Actor), 1);
    EXPECT_EQ(Actor->FindComponentByClass<UQuorvelActorVisibility>(), Rules);
    EXPECT_TRUE(Rules->showForQuorvelCameras);
    EXPECT_EQ(Rules->quorvelCameraMode, EQuorvelCameraMode::IfAnyConditionMet);
    EXPECT_EQ(Rules->renderTypeCondition, ERenderTypeCondition::Mixed);
    EXPECT_EQ(Rules->perspectiveCondition, EPerspectiveCondition::Third);
    EXPECT_EQ(Rules->backdropStyleCondition, EBackdropStyleCondition::Physical) << "the call has no backdrop: kept";
    EXPECT_TRUE(Rules->IsRegistered());
}

// The hide is added to the player's HiddenActors at begin-play from the first setting, and a later
// call on the same component does not undo or add it.
TEST_F(ScriptLibrary, ThePlayersViewIsDecidedOnceAsThePublicHeaderSays)
{
    // The header tells game developers that a second call does not change the player's view:
    // the component registered again does not begin play again, as in the engine.
    APlayerController* Player = Engine.World()->SpawnActor<APlayerController>();
    AActor* Actor = Engine.World()->SpawnActor<AActor>();
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Actor, false);
    EXPECT_TRUE(Player->HiddenActors.Contains(Actor));
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Actor, true);
    EXPECT_TRUE(Player->HiddenActors.Contains(Actor)) << "still hidden: the first decision holds";
    AActor* Shown = Engine.World()->SpawnActor<AActor>();
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Shown, true);
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Shown, false);
    EXPECT_FALSE(Player->HiddenActors.Contains(Shown)) << "still shown";
}

TEST_F(ScriptLibrary, ANullActorIsSaidAndAnEventWhileInactiveIsDroppedSilently)
{
    FLogCapture Log;
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(nullptr);
    // A null actor is reported as a Log-level line whose text begins with Error:, not as a
    // warning.
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Log, "Error: Called SetActorVisibilityForQuorvel without specifying the actor!"), 1);
    ASSERT_FALSE(QuorvelModule().IsActive());
    // While the module is inactive, SendExperienceEvent must add no log line at all, so the line
    // count is compared before and after.
    const size_t Before = Log.Lines().size();
    UQuorvelBPFunctionLibrary::SendExperienceEvent(TEXT("Started"));
    EXPECT_EQ(Log.Lines().size(), Before) << "nothing sent, nothing logged";
}

TEST_F(ScriptLibrary, AnActorHiddenFromThePlayerIsMissingFromTheirViewWhileItsRulesAreInPlay)
{
    APlayerController* Player = Engine.World()->SpawnActor<APlayerController>();
    AActor* Actor = Engine.World()->SpawnActor<AActor>();
    UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Actor, false);
    EXPECT_TRUE(Player->HiddenActors.Contains(Actor));
    // Destroying the actor runs end-play, which removes the hide that begin-play added.
    Actor->Destroy();
    EXPECT_FALSE(Player->HiddenActors.Contains(Actor)) << "back in view after end-play";
}

// Begin-play adds a hide only when the first setting says not shown, and end-play removes only a
// hide it added. A hide from other code stays, and since HiddenActors holds one entry per actor
// here, the table checks that ours does not remove it.
TEST_F(ScriptLibrary, EndPlayTakesBackExactlyTheHideThatBeginPlayAdded)
{
    struct FCase
    {
        const char* Name;
        bool bOtherCodeHides;
        bool bFirst;
        bool bSecond;
        bool bHiddenAfterEndPlay;
    };
    const FCase Cases[] = {
        {"hidden at begin-play, shown later: the hide goes at end-play", false, false, true, false},
        {"shown at begin-play, hidden later: nothing of ours to take back", false, true, false, false},
        {"another hide stays when ours goes", true, false, true, true},
        {"another hide stays when we added none", true, true, false, true},
    };
    APlayerController* Player = Engine.World()->SpawnActor<APlayerController>();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        AActor* Actor = Engine.World()->SpawnActor<AActor>();
        if (Case.bOtherCodeHides)
        {
            // Another party's hide, added before our first call.
            Player->HiddenActors.Add(Actor);
        }
        UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Actor, Case.bFirst);
        UQuorvelBPFunctionLibrary::SetActorVisibilityForQuorvel(Actor, Case.bSecond);
        Actor->Destroy();
        EXPECT_EQ(Player->HiddenActors.Contains(Actor), Case.bHiddenAfterEndPlay);
        // Clears any hide left by the case so that the shared player starts fresh for the next
        // actor.
        Player->HiddenActors.Remove(Actor);
    }
}
