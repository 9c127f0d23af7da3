/*
 * Dates and times held as a single tick count, so comparison, ordering and Unix conversion are
 * plain integer arithmetic on Ticks.
 */
#pragma once

#include "Containers/UnrealString.h"
#include "Misc/Timespan.h"

// A point in time: 100-nanosecond ticks since 0001-01-01 00:00:00.
class FDateTime
{
public:
    FDateTime() = default;
    explicit FDateTime(int64 InTicks) : Ticks(InTicks) {}
    FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour = 0, int32 Minute = 0, int32 Second = 0, int32 Millisecond = 0);

    static FDateTime Now();
    static FDateTime UtcNow();
    // Adds Seconds times 10,000,000 ticks to the tick count of 1970-01-01, so 0 gives that
    // midnight.
    static FDateTime FromUnixTimestamp(int64 Seconds) { return FDateTime(FDateTime(1970, 1, 1).GetTicks() + Seconds * ETimespan::TicksPerSecond); }
    static bool Parse(const FString& Text, FDateTime& Out);

    int64 GetTicks() const { return Ticks; }
    // The inverse of FromUnixTimestamp; integer division drops sub-second ticks and truncates
    // toward zero, so times before 1970 round toward it.
    int64 ToUnixTimestamp() const { return (Ticks - FDateTime(1970, 1, 1).GetTicks()) / ETimespan::TicksPerSecond; }
    // Drops the remainder within the day, leaving midnight of the same day; e.g. 5 days plus 3
    // ticks becomes exactly 5 days.
    FDateTime GetDate() const { return FDateTime(Ticks - Ticks % ETimespan::TicksPerDay); }
    // "YYYY.MM.DD-HH.MM.SS", the engine's default text.
    FString ToString() const;
    void GetDate(int32& Year, int32& Month, int32& Day) const;

    bool operator==(const FDateTime& O) const { return Ticks == O.Ticks; }
    bool operator!=(const FDateTime& O) const { return Ticks != O.Ticks; }
    bool operator<(const FDateTime& O) const { return Ticks < O.Ticks; }
    bool operator>(const FDateTime& O) const { return Ticks > O.Ticks; }
    bool operator<=(const FDateTime& O) const { return Ticks <= O.Ticks; }
    bool operator>=(const FDateTime& O) const { return Ticks >= O.Ticks; }

private:
    int64 Ticks = 0;
};
