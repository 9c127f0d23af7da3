// The frame clock, exact to the tick on a clock the test sets.
#include "Rendering/FrameTimer.h"
#include "Win32StandIn/SystemTime.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// The clock counts ticks from the Unix epoch, and this constant shifts them to the file-time
// origin that the system-time override must return.
constexpr uint64 UnixEpochInFileTime = 116444736000000000ULL;
// 86400 seconds of ticks, so one tick is 100 ns and one second is 10000000 ticks.
constexpr uint64 Day = 864000000000ULL;
// 2022-01-08 00:00:00 UTC, a midnight that is no multiple of a 30 fps period.
constexpr uint64 Midnight = 19000 * Day;

// Ticks since the Unix epoch; the tests move it by hand, and each Start or Update reads it through
// FakeClock.
uint64 Now = 0;
uint64 FakeClock()
{
    return UnixEpochInFileTime + Now;
}

class FrameTimer : public ::testing::Test
{
protected:
    FrameTimer()
    {
        // The 12345-tick offset keeps starts off midnight, so the cases measure from Start and not
        // from a day boundary.
        Now = Midnight + 12345;
        Win32StandIn::SetSystemTimeOverride(&FakeClock);
    }
    // Removing the override lets later tests see the real clock again.
    ~FrameTimer() override { Win32StandIn::SetSystemTimeOverride(nullptr); }
};
} // namespace

TEST_F(FrameTimer, AFrameBecomesCurrentJustAfterTheMidpointOfItsPeriod)
{
    struct FCase
    {
        float Rate;
        uint64 Elapsed;
        uint32 Index;
        uint64 IdealOffset;
    };
    // At 30 fps the period is 333333 ticks and its midpoint about 166666.7, so 166667 stays at
    // frame 0 and 166668 reaches frame 1. The 300-frame case expects exactly 100000000 ticks, not
    // 300 × 333333 = 99999900, so ideal times come from the rate itself.
    const FCase Cases[] = {
        {30.0f, 0, 0, 0},
        {30.0f, 166667, 0, 0},
        {30.0f, 166668, 1, 333333},
        {30.0f, 500000, 1, 333333},
        {30.0f, 500001, 2, 666666},
        {60.0f, 83333, 0, 0},
        {60.0f, 83334, 1, 166666},
        {60.0f, 250001, 2, 333333},
        {30.0f, 10 * 10000000ULL, 300, 100000000},
        {0.0f, 10 * 10000000ULL, 0, 0},
    };
    for (const FCase& Case : Cases)
    {
        FFrameTimer Timer;
        EXPECT_FALSE(Timer.IsStarted());
        const uint64 Start = Now;
        Timer.Start(Case.Rate);
        EXPECT_TRUE(Timer.IsStarted());
        EXPECT_EQ(Timer.LastFrameIndex(), 0u);
        // Update samples the clock, so Now must move before it is called.
        Now = Start + Case.Elapsed;
        Timer.Update();
        EXPECT_EQ(Timer.LastFrameIndex(), Case.Index) << Case.Rate << " fps, " << Case.Elapsed << " ticks";
        // A 0 fps timer stays at frame 0, and its ideal time is not checked.
        if (Case.Rate > 0.0f)
        {
            EXPECT_EQ(Timer.LastIdealTime(), Start + Case.IdealOffset) << Case.Rate << " fps, " << Case.Elapsed << " ticks";
        }
        EXPECT_EQ(Timer.LastUpdateTime(), Now);
        EXPECT_EQ(Timer.GetFrameRate(), Case.Rate);
    }
}

TEST_F(FrameTimer, APauseJumpsSeveralFramesAndARestartCountsFromZero)
{
    FFrameTimer Timer;
    const uint64 Start = Now;
    Timer.Start(30.0f);
    Now = Start + 166668;
    Timer.Update();
    EXPECT_EQ(Timer.LastFrameIndex(), 1u);
    // This is 1866665 ticks, past frame 6's midpoint at 5.5 periods (about 1833332), so the index
    // jumps from 1 to 6.
    Now = Start + 5 * 333333 + 200000;
    Timer.Update();
    EXPECT_EQ(Timer.LastFrameIndex(), 6u);

    // A second Start resets the index to 0 and sets the ideal time to the current clock, ignoring
    // earlier frames.
    Timer.Start(60.0f);
    EXPECT_EQ(Timer.LastFrameIndex(), 0u);
    EXPECT_EQ(Timer.LastIdealTime(), Now);
    const uint64 Restart = Now;
    // 83333 is just below the 60 fps midpoint of about 83333.3 ticks.
    Now = Restart + 83333;
    Timer.Update();
    EXPECT_EQ(Timer.LastFrameIndex(), 0u);
    Now = Restart + 83334;
    Timer.Update();
    EXPECT_EQ(Timer.LastFrameIndex(), 1u);
}

TEST(FrameTimerConversions, TimestampsFramesAndTimecodes)
{
    EXPECT_EQ(FFrameTimer::GetFrameIndexForTimestamp(0, 30.0f), 0u);
    EXPECT_EQ(FFrameTimer::GetFrameIndexForTimestamp(166668, 30.0f), 1u);
    EXPECT_EQ(FFrameTimer::GetFrameIndexForTimestamp(166667, 30.0f), 0u);
    EXPECT_EQ(FFrameTimer::GetIdealTimestampForFrameIndex(1, 30.0f), 333333u);
    // 90 frames at 90 fps are one second, exactly 10000000 ticks.
    EXPECT_EQ(FFrameTimer::GetIdealTimestampForFrameIndex(90, 90.0f), 10000000u);

    struct FTimecode
    {
        uint32 Index;
        float Rate;
        const char* Text;
    };
    // The frame field runs 0 to 29 at 30 fps (1799 gives 59 s and 29 frames), and hours go past 24
    // instead of wrapping.
    const FTimecode Timecodes[] = {
        {0, 30.0f, "00:00:00:00"},      {1799, 30.0f, "00:00:59:29"}, {107999, 30.0f, "00:59:59:29"},
        {108000, 30.0f, "01:00:00:00"}, {100, 29.97f, "00:00:03:13"}, {30 * 3600 * 25, 30.0f, "25:00:00:00"},
    };
    for (const FTimecode& Case : Timecodes)
    {
        EXPECT_EQ(ToUtf8String(FFrameTimer::GetSMPTE(Case.Index, Case.Rate)), Case.Text) << Case.Index << " at " << Case.Rate;
    }
}

TEST(FrameTimerConversions, FramesSinceMidnightStartAtZeroAtMidnight)
{
    struct FCase
    {
        uint64 Timestamp;
        uint32 Index;
    };
    const FCase Cases[] = {
        {Midnight, 0},                       // an exact midnight is frame 0, not a whole day of frames
        {Midnight + 166666, 0},              // still in the first period, before its midpoint
        {Midnight + 333333, 1},              // the second period
        {Midnight + 10 * 10000000ULL, 300},  // ten seconds in
        {Midnight + Day - 1, 2591999},       // the last frame of the day
    };
    for (const FCase& Case : Cases)
    {
        // The expected index for a day's last tick is one less than 30 × 86400 = 2592000.
        EXPECT_EQ(FFrameTimer::GetMidnightRelativeFrameIndex(Case.Timestamp, 30.0f), Case.Index) << Case.Timestamp - Midnight;
    }
}

TEST(FrameTimerConversions, RatesThatCannotCountFramesGiveZeroWithoutFaulting)
{
    // Infinity and NaN are included alongside zero and negative rates, and every conversion must
    // give zero for all four.
    for (const float Rate : {0.0f, -5.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        EXPECT_EQ(FFrameTimer::GetFrameIndexForTimestamp(Midnight, Rate), 0u) << Rate;
        EXPECT_EQ(FFrameTimer::GetIdealTimestampForFrameIndex(7, Rate), 0u) << Rate;
        EXPECT_EQ(FFrameTimer::GetMidnightRelativeFrameIndex(Midnight + 12345, Rate), 0u) << Rate;
        EXPECT_EQ(ToUtf8String(FFrameTimer::GetSMPTE(7, Rate)), "00:00:00:00") << Rate;
    }
}
