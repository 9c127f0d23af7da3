/*
 * Runs one background thread that, while armed, waits for a deadline and cancels pending I/O on
 * the watched pipe if the call is still watched by then; Disarm tells the caller whether that
 * happened.
 */
#include "Service/CallWatchdog.h"

FCallWatchdog::FCallWatchdog() : Thread([this] { Run(); }) {}

FCallWatchdog::~FCallWatchdog()
{
    {
        std::lock_guard<std::mutex> Guard(Lock);
        bStopping = true;
    }
    Changed.notify_all();
    Thread.join();
}

void FCallWatchdog::Arm(HANDLE Pipe, int32_t Milliseconds)
{
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Watched = Pipe;
        Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
        bArmed = true;
        bFired = false;
    }
    Changed.notify_all();
}

bool FCallWatchdog::Disarm()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bArmed = false;
    Watched = nullptr;
    return bFired;
}

void FCallWatchdog::Run()
{
    std::unique_lock<std::mutex> Guard(Lock);
    while (!bStopping)
    {
        if (!bArmed)
        {
            Changed.wait(Guard);
            continue;
        }
        // A re-arm or disarm wakes the wait early. The time check keeps a timeout from firing
        // after the deadline moved later, and bFired stops one arming from cancelling twice.
        if (Changed.wait_until(Guard, Deadline) == std::cv_status::timeout && bArmed && !bFired &&
            std::chrono::steady_clock::now() >= Deadline)
        {
            // Under the lock: the call cannot end its watch (and its pipe be closed) meanwhile.
            CancelIoEx(Watched, nullptr);
            bFired = true;
            bArmed = false;
        }
    }
}
