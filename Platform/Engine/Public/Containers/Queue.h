/*
 * Provides a first-in, first-out queue guarded by one mutex. Every operation takes the lock, so
 * the queue is never read or written during another call. The Mode parameter selects no different
 * code here.
 */
#pragma once

#include "HAL/Platform.h"

#include <deque>
#include <mutex>

namespace EQueueMode
{
enum Type
{
    Mpsc,
    Spsc,
};
}

// FIFO queue; safe for concurrent producers and one consumer, as the engine's TQueue.
template <typename T, EQueueMode::Type Mode = EQueueMode::Spsc>
class TQueue
{
public:
    bool Enqueue(const T& Item)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Items.push_back(Item);
        return true;
    }
    bool Enqueue(T&& Item)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Items.push_back(std::move(Item));
        return true;
    }
    bool Dequeue(T& Out)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Items.empty())
        {
            return false;
        }
        // The front item is moved out before removal, so Out receives it without a copy.
        Out = std::move(Items.front());
        Items.pop_front();
        return true;
    }
    bool Peek(T& Out) const
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Items.empty())
        {
            return false;
        }
        Out = Items.front();
        return true;
    }
    bool Pop()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Items.empty())
        {
            return false;
        }
        Items.pop_front();
        return true;
    }
    bool IsEmpty() const
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Items.empty();
    }
    void Empty()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Items.clear();
    }

private:
    // Declared mutable so that the const Peek and IsEmpty methods can still take the lock.
    mutable std::mutex Lock;
    std::deque<T> Items;
};
