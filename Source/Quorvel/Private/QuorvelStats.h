// The plugin's figures in the engine's stats: "stat Quorvel" shows what the plugin's own work
// costs each frame on the game thread and on the rendering thread, and how its frames fare.
#pragma once

#include "CoreMinimal.h"
#include "Misc/DateTime.h"
#include "Stats/Stats.h"

#include <atomic>
#include <mutex>

DECLARE_STATS_GROUP(TEXT("Quorvel"), STATGROUP_Quorvel, STATCAT_Advanced);

// The game thread's work, each frame.
DECLARE_CYCLE_STAT_EXTERN(TEXT("Camera synchronisation"), STAT_QuorvelSynchronizeCameras, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Capture queueing"), STAT_QuorvelCaptureCameras, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Publishing"), STAT_QuorvelPublish, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Video input synchronisation"), STAT_QuorvelSynchronizeVideoInputs, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Viewfinder synchronisation"), STAT_QuorvelSynchronizeViewfinders, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Tracked objects"), STAT_QuorvelTrackedObjects, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Service calls"), STAT_QuorvelServiceCalls, STATGROUP_Quorvel, );
// The rendering thread's.
DECLARE_CYCLE_STAT_EXTERN(TEXT("Slot copies (rendering thread)"), STAT_QuorvelSlotCopies, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Fence checks (rendering thread)"), STAT_QuorvelFenceChecks, STATGROUP_Quorvel, );
DECLARE_CYCLE_STAT_EXTERN(TEXT("Receiver copies (rendering thread)"), STAT_QuorvelReceiverCopies, STATGROUP_Quorvel, );

// How many there are, each frame.
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Cameras"), STAT_QuorvelCameras, STATGROUP_Quorvel, );
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Video inputs showing"), STAT_QuorvelVideoInputs, STATGROUP_Quorvel, );
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Viewfinders showing"), STAT_QuorvelViewfinders, STATGROUP_Quorvel, );
// What happened in the frame.
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Frames captured"), STAT_QuorvelFramesCaptured, STATGROUP_Quorvel, );
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Frames published"), STAT_QuorvelFramesPublished, STATGROUP_Quorvel, );
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Frames skipped"), STAT_QuorvelFramesSkipped, STATGROUP_Quorvel, );
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Service calls made"), STAT_QuorvelCallsMade, STATGROUP_Quorvel, );
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Service calls failed"), STAT_QuorvelCallsFailed, STATGROUP_Quorvel, );
// Calls given up without asking, since an earlier call of the frame ran out of time.
DECLARE_DWORD_COUNTER_STAT_EXTERN(TEXT("Service calls not made"), STAT_QuorvelCallsNotMade, STATGROUP_Quorvel, );
// Since the game started: set from the plugin's own tallies each frame, so they are whole even
// when the group was shown late.
DECLARE_DWORD_ACCUMULATOR_STAT_EXTERN(TEXT("Frames captured (total)"), STAT_QuorvelFramesCapturedTotal, STATGROUP_Quorvel, );
DECLARE_DWORD_ACCUMULATOR_STAT_EXTERN(TEXT("Frames published (total)"), STAT_QuorvelFramesPublishedTotal, STATGROUP_Quorvel, );
DECLARE_DWORD_ACCUMULATOR_STAT_EXTERN(TEXT("Frames skipped (total)"), STAT_QuorvelFramesSkippedTotal, STATGROUP_Quorvel, );
DECLARE_DWORD_ACCUMULATOR_STAT_EXTERN(TEXT("Service calls failed (total)"), STAT_QuorvelCallsFailedTotal, STATGROUP_Quorvel, );
// Memory the plugin holds.
DECLARE_MEMORY_STAT_EXTERN(TEXT("Camera canvases"), STAT_QuorvelCanvasBytes, STATGROUP_Quorvel, );
DECLARE_MEMORY_STAT_EXTERN(TEXT("Shared frame rings"), STAT_QuorvelRingBytes, STATGROUP_Quorvel, );

// The plugin's own tallies behind the totals and the status command: kept whether or not the
// stats are shown, from any thread.
struct QUORVEL_API FQuorvelTallies
{
    std::atomic<int64> FramesCaptured{0};
    std::atomic<int64> FramesPublished{0};
    std::atomic<int64> FramesSkipped{0};
    std::atomic<int64> CallsMade{0};
    // Of the calls made, those that failed; so never more than CallsMade.
    std::atomic<int64> CallsFailed{0};
    std::atomic<int64> CallsNotMade{0};
    std::atomic<int64> CanvasBytes{0};
    std::atomic<int64> RingBytes{0};

    // The last call to the service that failed, and when (UTC).
    void NoteFailedCall(const TCHAR* What);
    // A call given up without asking: it failed for its caller, but was never made.
    void NoteCallNotMade(const TCHAR* What);
    bool GetLastFailedCall(FString& What, FDateTime& When) const;

    // Sets the frame's stats from the tallies; on the game thread, once a frame.
    void SetTotals() const;

    static FQuorvelTallies& Get();

private:
    mutable std::mutex Lock;
    FString LastFailedCall;
    FDateTime LastFailedAt;
};
