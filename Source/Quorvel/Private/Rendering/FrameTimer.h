#pragma once

#include "CoreMinimal.h"

// Turns timestamps (100-nanosecond ticks since 1970 UTC) into frame numbers at a frame rate. A
// camera restarts its timer when its rate changes and captures when the index moves on.
class QUORVEL_API FFrameTimer
{
public:
    FFrameTimer() = default;

    // Frame 0 starts now.
    void Start(float Rate);
    // Takes the time and recomputes the frame index; a frame becomes current just after the
    // midpoint between its start and the start of the frame before it.
    void Update();

    bool IsStarted() const { return bStarted; }
    float GetFrameRate() const { return FrameRate; }
    uint32 LastFrameIndex() const { return FrameIndex; }
    uint64 LastIdealTime() const { return IdealTime; }
    uint64 LastUpdateTime() const { return UpdateTime; }

    // The frame, counted from 1970, nearest to the timestamp (its low 32 bits).
    static uint32 GetFrameIndexForTimestamp(uint64 Timestamp, float Rate);
    // The start of a frame, in ticks from tick 0.
    static uint64 GetIdealTimestampForFrameIndex(uint32 Index, float Rate);
    // The frame counted from the last UTC midnight.
    static uint32 GetMidnightRelativeFrameIndex(uint64 Timestamp, float Rate);
    // "hh:mm:ss:ff", without drop frames.
    static FString GetSMPTE(uint32 Index, float Rate);

private:
    bool bStarted = false;
    uint64 UpdateTime = 0;
    uint64 IdealTime = 0;
    uint32 FrameIndex = 0;
    float FrameRate = 0.0f;
    uint64 StartTime = 0;
};
