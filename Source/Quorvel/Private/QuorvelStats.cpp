/*
 * Defines the stats the header declares and keeps the process-wide tallies behind them. Counters
 * are bumped with relaxed atomics from any thread, while the last failed call's text and time sit
 * behind a mutex so a reader gets the two as a pair. SetTotals copies the tallies into the
 * accumulator and memory stats, so the totals shown do not depend on when the stats group was
 * turned on.
 */
#include "QuorvelStats.h"

DEFINE_STAT(STAT_QuorvelSynchronizeCameras);
DEFINE_STAT(STAT_QuorvelCaptureCameras);
DEFINE_STAT(STAT_QuorvelPublish);
DEFINE_STAT(STAT_QuorvelSynchronizeVideoInputs);
DEFINE_STAT(STAT_QuorvelSynchronizeViewfinders);
DEFINE_STAT(STAT_QuorvelTrackedObjects);
DEFINE_STAT(STAT_QuorvelServiceCalls);
DEFINE_STAT(STAT_QuorvelSlotCopies);
DEFINE_STAT(STAT_QuorvelFenceChecks);
DEFINE_STAT(STAT_QuorvelReceiverCopies);
DEFINE_STAT(STAT_QuorvelCameras);
DEFINE_STAT(STAT_QuorvelVideoInputs);
DEFINE_STAT(STAT_QuorvelViewfinders);
DEFINE_STAT(STAT_QuorvelFramesCaptured);
DEFINE_STAT(STAT_QuorvelFramesPublished);
DEFINE_STAT(STAT_QuorvelFramesSkipped);
DEFINE_STAT(STAT_QuorvelCallsMade);
DEFINE_STAT(STAT_QuorvelCallsFailed);
DEFINE_STAT(STAT_QuorvelCallsNotMade);
DEFINE_STAT(STAT_QuorvelFramesCapturedTotal);
DEFINE_STAT(STAT_QuorvelFramesPublishedTotal);
DEFINE_STAT(STAT_QuorvelFramesSkippedTotal);
DEFINE_STAT(STAT_QuorvelCallsFailedTotal);
DEFINE_STAT(STAT_QuorvelCanvasBytes);
DEFINE_STAT(STAT_QuorvelRingBytes);

FQuorvelTallies& FQuorvelTallies::Get()
{
    // A function-local static, built on first use (thread-safe since C++11) and shared by every
    // caller for the life of the process.
    static FQuorvelTallies Tallies;
    return Tallies;
}

void FQuorvelTallies::NoteFailedCall(const TCHAR* What)
{
    // Counted before the lock is taken, so the counter never waits on a reader of the last
    // failure; relaxed order is enough since nothing else is ordered by it.
    CallsFailed.fetch_add(1, std::memory_order_relaxed);
    INC_DWORD_STAT(STAT_QuorvelCallsFailed);
    std::lock_guard<std::mutex> Guard(Lock);
    LastFailedCall = What;
    LastFailedAt = FDateTime::UtcNow();
}

void FQuorvelTallies::NoteCallNotMade(const TCHAR* What)
{
    CallsNotMade.fetch_add(1, std::memory_order_relaxed);
    INC_DWORD_STAT(STAT_QuorvelCallsNotMade);
    std::lock_guard<std::mutex> Guard(Lock);
    // Shares the last-failure slot with NoteFailedCall, so the status shows whichever of the two
    // came last, told apart by this suffix.
    LastFailedCall = FString(What) + TEXT(" (not made: an earlier call of its frame had run out of time)");
    LastFailedAt = FDateTime::UtcNow();
}

bool FQuorvelTallies::GetLastFailedCall(FString& What, FDateTime& When) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    What = LastFailedCall;
    When = LastFailedAt;
    // An empty text means nothing has been noted yet, and the caller should then ignore When.
    return !LastFailedCall.IsEmpty();
}

void FQuorvelTallies::SetTotals() const
{
    // Set rather than added each frame, so the totals hold what happened before the group was
    // shown.
    SET_DWORD_STAT(STAT_QuorvelFramesCapturedTotal, FramesCaptured.load(std::memory_order_relaxed));
    SET_DWORD_STAT(STAT_QuorvelFramesPublishedTotal, FramesPublished.load(std::memory_order_relaxed));
    SET_DWORD_STAT(STAT_QuorvelFramesSkippedTotal, FramesSkipped.load(std::memory_order_relaxed));
    SET_DWORD_STAT(STAT_QuorvelCallsFailedTotal, CallsFailed.load(std::memory_order_relaxed));
    SET_MEMORY_STAT(STAT_QuorvelCanvasBytes, CanvasBytes.load(std::memory_order_relaxed));
    SET_MEMORY_STAT(STAT_QuorvelRingBytes, RingBytes.load(std::memory_order_relaxed));
}
