#pragma once

#include "Windows/WindowsHWrapper.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Cuts a call to the service that takes too long. The named-pipe transport waits for its reads
// and writes without a time limit; while a call is watched, this thread cancels the pipe's I/O
// once the call's time is up, and the call then fails.
class QUORVEL_API FCallWatchdog
{
public:
    FCallWatchdog();
    ~FCallWatchdog();
    FCallWatchdog(const FCallWatchdog&) = delete;
    FCallWatchdog& operator=(const FCallWatchdog&) = delete;

    // Watches the call about to be made on Pipe.
    void Arm(HANDLE Pipe, int32_t Milliseconds);
    // Ends the watch; true if the call's time ran out and its I/O was cancelled.
    bool Disarm();

private:
    void Run();

    std::mutex Lock;
    std::condition_variable Changed;
    HANDLE Watched = nullptr;
    std::chrono::steady_clock::time_point Deadline;
    bool bArmed = false;
    bool bFired = false;
    bool bStopping = false;
    std::thread Thread;
};
