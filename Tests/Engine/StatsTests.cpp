// The engine's stats and console as the plugin uses them: figures kept only while their group is
// shown, counters of a frame cleared at its end, "stat <group>" and console commands by name.
#include "CoreMinimal.h"
#include "Engine/Engine.h"
#include "EngineStandIn/StatsDisplay.h"
#include "HAL/IConsoleManager.h"
#include "Stats/Stats.h"
#include "UObject/UObjectGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

// The group's short name is the part after STATGROUP_, which is why the tests toggle it with
// "benchtest" in any case.
DECLARE_STATS_GROUP(TEXT("Bench Group"), STATGROUP_BenchTest, STATCAT_Advanced);
DECLARE_CYCLE_STAT(TEXT("Slow step"), STAT_BenchSlowStep, STATGROUP_BenchTest);
// A DWORD counter is cleared at the end of each frame. The accumulator and memory stat below keep
// their values across frames.
DECLARE_DWORD_COUNTER_STAT(TEXT("Things a frame"), STAT_BenchThings, STATGROUP_BenchTest);
DECLARE_DWORD_ACCUMULATOR_STAT(TEXT("Things so far"), STAT_BenchThingsSoFar, STATGROUP_BenchTest);
DECLARE_MEMORY_STAT(TEXT("Bench bytes"), STAT_BenchBytes, STATGROUP_BenchTest);

namespace
{
// Scoped display of the bench group. "stat none" first hides every group, so the toggle that
// follows cannot hide a group left shown by an earlier test. The destructor hides everything
// again.
struct FShownGroup
{
    FShownGroup()
    {
        std::string Why;
        StatsStandIn::HandleStatCommand("none", Why);
        EXPECT_TRUE(StatsStandIn::HandleStatCommand("benchtest", Why)) << Why;
    }
    ~FShownGroup()
    {
        std::string Why;
        StatsStandIn::HandleStatCommand("none", Why);
    }
};

// Each call adds one call and at least 3 ms of cycles to the slow step stat, but only while its
// group is shown.
void SlowStep()
{
    SCOPE_CYCLE_COUNTER(STAT_BenchSlowStep);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

// The figure printed on the line of Name: the number after it, or the Nth.
double Figure(const std::string& Text, const std::string& Name, int Nth = 0)
{
    // Stat lines are indented four spaces before the name, so the indent is part of what is
    // searched for.
    const size_t Line = Text.find("    " + Name);
    if (Line == std::string::npos)
    {
        ADD_FAILURE() << Name << " is not shown:\n" << Text;
        return -1.0;
    }
    // Skips the indent and the name. strtod skips leading spaces and reads one number per pass,
    // each pass starting where the last one ended, so Nth = 1 returns the second number on the
    // line.
    const char* At = Text.c_str() + Line + 4 + Name.size();
    double Value = 0.0;
    for (int Index = 0; Index <= Nth; ++Index)
    {
        char* End = nullptr;
        Value = std::strtod(At, &End);
        At = End;
    }
    return Value;
}
} // namespace

TEST(Stats, NothingIsKeptWhileNoGroupIsShown)
{
    std::string Why;
    // Hides every group so the stat macros below run with nothing shown.
    StatsStandIn::HandleStatCommand("none", Why);
    SlowStep();
    SET_DWORD_STAT(STAT_BenchThings, 5);
    SET_MEMORY_STAT(STAT_BenchBytes, 1000);
    // Calls and Value are atomics in the stat's data. All of them stay 0 because the macros record
    // nothing while the group is hidden.
    EXPECT_EQ(GET_STATID(STAT_BenchSlowStep).Data->Calls.load(), 0);
    EXPECT_EQ(GET_STATID(STAT_BenchSlowStep).Data->Value.load(), 0);
    EXPECT_EQ(GET_STATID(STAT_BenchThings).Data->Value.load(), 0);
    EXPECT_EQ(GET_STATID(STAT_BenchBytes).Data->Value.load(), 0);
    // With nothing shown, the description is an empty string.
    EXPECT_EQ(StatsStandIn::DescribeShownGroups(), "");
}

TEST(Stats, AShownGroupAveragesItsFramesAndClearsOnlyTheCountersOfAFrame)
{
    FShownGroup Shown;
    // Frame 1: two slow steps, 4 things; frame 2: one step, no things. Kept figures are set once.
    SET_DWORD_STAT(STAT_BenchThingsSoFar, 4);
    SET_MEMORY_STAT(STAT_BenchBytes, 4096);
    SlowStep();
    SlowStep();
    INC_DWORD_STAT_BY(STAT_BenchThings, 3);
    INC_DWORD_STAT(STAT_BenchThings);
    StatsStandIn::AdvanceFrame();
    SlowStep();
    StatsStandIn::AdvanceFrame();
    const std::string Text = StatsStandIn::DescribeShownGroups();
    EXPECT_NE(Text.find("Bench Group (2 frames)"), std::string::npos) << Text;
    // Three slow steps over two frames give 3 / 2 = 1.5 calls a frame. The second figure on the
    // line is the average time, and the third is the largest single frame: at least 6 ms, from
    // frame one's two 3 ms sleeps.
    EXPECT_DOUBLE_EQ(Figure(Text, "Slow step"), 1.5) << "calls a frame";
    EXPECT_GE(Figure(Text, "Slow step", 1), 4.5) << "average ms a frame: 9 ms over two";
    EXPECT_GE(Figure(Text, "Slow step", 2), 6.0) << "the larger frame";
    // 3 + 1 gives 4 in frame one and 0 in frame two, for an average of 2. The second figure is the
    // maximum, 4.
    EXPECT_DOUBLE_EQ(Figure(Text, "Things a frame"), 2.0) << "4 then 0";
    EXPECT_DOUBLE_EQ(Figure(Text, "Things a frame", 1), 4.0);
    EXPECT_DOUBLE_EQ(Figure(Text, "Things so far"), 4.0) << "kept, not cleared";
    EXPECT_DOUBLE_EQ(Figure(Text, "Bench bytes"), 4096.0);
    // A new window starts; what is kept stays.
    StatsStandIn::AdvanceFrame();
    const std::string Next = StatsStandIn::DescribeShownGroups();
    EXPECT_NE(Next.find("Bench Group (1 frames)"), std::string::npos) << Next;
    // The frame ended here had no steps and no things, so the per-frame figures fall to 0, while
    // the accumulator and memory values stay.
    EXPECT_DOUBLE_EQ(Figure(Next, "Slow step"), 0.0);
    EXPECT_DOUBLE_EQ(Figure(Next, "Things a frame"), 0.0);
    EXPECT_DOUBLE_EQ(Figure(Next, "Things so far"), 4.0);
    EXPECT_DOUBLE_EQ(Figure(Next, "Bench bytes"), 4096.0);
}

TEST(Stats, AGroupShownAgainStartsFromNothing)
{
    FShownGroup Shown;
    // Counted in a frame that never ended while the group was shown.
    INC_DWORD_STAT_BY(STAT_BenchThings, 7);
    std::string Why;
    // Toggling twice hides and then shows the group again. The re-shown group drops the 7 counted
    // in the unfinished frame, so the next frame reports 0.
    ASSERT_TRUE(StatsStandIn::HandleStatCommand("benchtest", Why));
    ASSERT_TRUE(StatsStandIn::HandleStatCommand("benchtest", Why));
    StatsStandIn::AdvanceFrame();
    const std::string Text = StatsStandIn::DescribeShownGroups();
    EXPECT_DOUBLE_EQ(Figure(Text, "Things a frame"), 0.0) << Text;
    EXPECT_DOUBLE_EQ(Figure(Text, "Slow step"), 0.0) << Text;
}

TEST(Stats, StatCommandsToggleByNameInAnyCaseAndRefuseUnknownGroups)
{
    FShownGroup Shown;
    // Group names match in any case.
    EXPECT_TRUE(StatsStandIn::IsGroupShown("BenchTest"));
    std::string Why;
    // An unknown group returns false, puts the reason in Why, and leaves the shown groups as they
    // were.
    EXPECT_FALSE(StatsStandIn::HandleStatCommand("NoSuchGroup", Why));
    EXPECT_EQ(Why, "no stat group is called 'NoSuchGroup'");
    EXPECT_TRUE(StatsStandIn::IsGroupShown("benchtest")) << "a refused command changes nothing";
    EXPECT_TRUE(StatsStandIn::HandleStatCommand("BENCHTEST", Why));
    EXPECT_FALSE(StatsStandIn::IsGroupShown("benchtest")) << "the same command again hides it";
    EXPECT_FALSE(StatsStandIn::GCollecting.load());
}

namespace
{
// Holds the last run's arguments with "ran" put in front, so it has one more entry than the
// arguments, and it stays empty if the command never ran.
TArray<FString> Heard;
void Listen(const TArray<FString>& Arguments)
{
    Heard = Arguments;
    Heard.Insert(TEXT("ran"), 0);
}
} // namespace

TEST(Console, AnAutoCommandRunsByNameWithItsArgumentsWhileItLives)
{
    UEngine* Engine = NewObject<UEngine>();
    Heard.Empty();
    {
        // The command is registered only while Command lives. Leaving this block unregisters it,
        // which the check after the block relies on.
        FAutoConsoleCommand Command(TEXT("Bench.Listen"), TEXT("for the test"), FConsoleCommandWithArgsDelegate::CreateStatic(&Listen));
        // Spaces around the line are trimmed, the command name is matched in any case, and the
        // rest is split on spaces into "one" and "two".
        EXPECT_TRUE(Engine->Exec(nullptr, TEXT("  bench.LISTEN one two ")));
        ASSERT_EQ(Heard.Num(), 3);
        EXPECT_EQ(Heard[1], TEXT("one"));
        EXPECT_EQ(Heard[2], TEXT("two"));
        std::string Why;
        // Exec also handles stat commands, with the same show and hide rules as HandleStatCommand.
        EXPECT_TRUE(Engine->Exec(nullptr, TEXT("stat BenchTest")));
        EXPECT_TRUE(StatsStandIn::IsGroupShown("BenchTest"));
        EXPECT_TRUE(Engine->Exec(nullptr, TEXT("stat none")));
        EXPECT_FALSE(StatsStandIn::IsGroupShown("BenchTest"));
        // An unknown stat group makes Exec return false.
        EXPECT_FALSE(Engine->Exec(nullptr, TEXT("stat Nothing")));
    }
    Heard.Empty();
    EXPECT_FALSE(Engine->Exec(nullptr, TEXT("Bench.Listen three"))) << "gone with the object";
    EXPECT_EQ(Heard.Num(), 0);
}
