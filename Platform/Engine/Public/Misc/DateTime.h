/*
 * A point in time stored as one signed tick count, so equality and ordering reduce to comparing
 * Ticks. Unix conversions shift by UnixEpochTicks and scale by TicksPerSecond.
 */
#pragma once

#include "Containers/UnrealString.h"

// A point in time: 100-nanosecond ticks since 0001-01-01 00:00:00.
class FDateTime
{
public:
    FDateTime() = default;
    explicit FDateTime(int64 InTicks) : Ticks(InTicks) {}
    FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour = 0, int32 Minute = 0, int32 Second = 0, int32 Millisecond = 0);

    static FDateTime Now();
    static FDateTime UtcNow();
    // One second after the epoch is UnixEpochTicks + 10000000; negative seconds give times before
    // it.
    static FDateTime FromUnixTimestamp(int64 Seconds) { return FDateTime(UnixEpochTicks + Seconds * TicksPerSecond); }
    static bool Parse(const FString& Text, FDateTime& Out);

    int64 GetTicks() const { return Ticks; }
    // Integer division truncates toward zero, so fractions of a second are dropped, and times
    // before the epoch round toward it.
    int64 ToUnixTimestamp() const { return (Ticks - UnixEpochTicks) / TicksPerSecond; }
    // Drops the time of day: at 06:00, Ticks % TicksPerDay is 216000000000, and subtracting it
    // gives midnight.
    FDateTime GetDate() const { return FDateTime(Ticks - Ticks % TicksPerDay); }
    // "YYYY.MM.DD-HH.MM.SS", the engine's default text.
    FString ToString() const;
    void GetDate(int32& Year, int32& Month, int32& Day) const;

    bool operator==(const FDateTime& O) const { return Ticks == O.Ticks; }
    bool operator!=(const FDateTime& O) const { return Ticks != O.Ticks; }
    bool operator<(const FDateTime& O) const { return Ticks < O.Ticks; }
    bool operator>(const FDateTime& O) const { return Ticks > O.Ticks; }
    bool operator<=(const FDateTime& O) const { return Ticks <= O.Ticks; }
    bool operator>=(const FDateTime& O) const { return Ticks >= O.Ticks; }

    static constexpr int64 TicksPerSecond = 10000000;
    static constexpr int64 TicksPerDay = TicksPerSecond * 86400;
    static constexpr int64 UnixEpochTicks = 621355968000000000LL;

private:
    int64 Ticks = 0;
};
