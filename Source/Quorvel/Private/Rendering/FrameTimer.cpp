#include "Rendering/FrameTimer.h"

#include "MiscUtil.h"

namespace
{
constexpr uint64 TicksPerDay = 864000000000ULL;

// Half a frame period in ticks; adding it before a frame conversion rounds to the nearest frame.
// Rates outside 1 to 10,000,000 give values that do not fault (a float-to-integer conversion of
// infinity or NaN would), though they mean little.
uint64 HalfPeriod(float Rate)
{
    const float Half = 5000000.0f / Rate;
    if (!(Half >= 0.0f) || Half >= 18446744073709551616.0f)
    {
        return 0;
    }
    return static_cast<uint64>(Half);
}

// Ticks to frames at the rate, truncated, low 32 bits.
uint32 FramesIn(uint64 Ticks, float Rate)
{
    const double Frames = static_cast<double>(Ticks) * static_cast<double>(Rate) * 0.0000001;
    if (!(Frames >= 0.0) || Frames >= 18446744073709551616.0)
    {
        return 0;
    }
    return static_cast<uint32>(static_cast<uint64>(Frames));
}

uint64 TicksOfFrames(uint32 Index, float Rate)
{
    const double Ticks = (static_cast<double>(Index) * 10000000.0) / static_cast<double>(Rate);
    if (!(Ticks >= 0.0) || Ticks >= 18446744073709551616.0)
    {
        return 0;
    }
    return static_cast<uint64>(Ticks);
}
} // namespace

void FFrameTimer::Start(float Rate)
{
    FrameRate = Rate;
    const uint64 Now = MiscUtil::GetQuorvelTimestamp();
    StartTime = Now;
    UpdateTime = Now;
    IdealTime = Now;
    FrameIndex = 0;
    bStarted = true;
}

void FFrameTimer::Update()
{
    const uint64 Now = MiscUtil::GetQuorvelTimestamp();
    UpdateTime = Now;
    FrameIndex = FramesIn(HalfPeriod(FrameRate) + Now - StartTime, FrameRate);
    IdealTime = StartTime + TicksOfFrames(FrameIndex, FrameRate);
}

uint32 FFrameTimer::GetFrameIndexForTimestamp(uint64 Timestamp, float Rate)
{
    return FramesIn(Timestamp + HalfPeriod(Rate), Rate);
}

uint64 FFrameTimer::GetIdealTimestampForFrameIndex(uint32 Index, float Rate)
{
    return TicksOfFrames(Index, Rate);
}

uint32 FFrameTimer::GetMidnightRelativeFrameIndex(uint64 Timestamp, float Rate)
{
    // Midnight is frame 0: periods are counted from the midnight before the timestamp, so an
    // exact midnight can never come out as a whole day's count of frames.
    const double PeriodTicks = 10000000.0 / static_cast<double>(Rate);
    if (!(PeriodTicks >= 1.0) || PeriodTicks >= 18446744073709551616.0)
    {
        return 0;
    }
    const uint64 Period = static_cast<uint64>(PeriodTicks);
    const uint64 SinceMidnight = Timestamp % TicksPerDay;
    const uint64 Floored = SinceMidnight - SinceMidnight % Period;
    return FramesIn(Floored + HalfPeriod(Rate), Rate);
}

FString FFrameTimer::GetSMPTE(uint32 Index, float Rate)
{
    const uint32 PerSecond = Rate >= 1.0f && Rate < 4294967296.0f ? static_cast<uint32>(Rate) : 0;
    const float PerMinuteF = Rate * 60.0f;
    const float PerHourF = PerMinuteF * 60.0f;
    const uint32 PerMinute = PerMinuteF >= 1.0f && PerMinuteF < 4294967296.0f ? static_cast<uint32>(PerMinuteF) : 0;
    const uint32 PerHour = PerHourF >= 1.0f && PerHourF < 4294967296.0f ? static_cast<uint32>(PerHourF) : 0;
    if (PerSecond == 0 || PerMinute == 0 || PerHour == 0)
    {
        // No whole frame a second: no timecode can be told.
        return FString::Printf(TEXT("%02d:%02d:%02d:%02d"), 0, 0, 0, 0);
    }
    return FString::Printf(TEXT("%02d:%02d:%02d:%02d"), static_cast<int32>(Index / PerHour),
                           static_cast<int32>((Index / PerMinute) % 60), static_cast<int32>((Index / PerSecond) % 60),
                           static_cast<int32>(Index % PerSecond));
}
