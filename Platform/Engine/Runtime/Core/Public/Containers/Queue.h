#pragma once

#include "HAL/Platform.h"

#include "Misc/AssertionMacros.h"

#include <deque>
#include <mutex>
#include <thread>

enum class EQueueMode
{
    Mpsc,
    Spsc,
};

// FIFO queue with one consumer, as the engine's TQueue: Mpsc takes any number of producer
// threads, Spsc exactly one. The engine's Spsc queue is not safe for a second producer, so this
// one fails a check when a second thread enqueues, instead of working by luck.
template <typename T, EQueueMode Mode = EQueueMode::Spsc>
class TQueue
{
public:
    bool Enqueue(const T& Item)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        CheckProducer();
        Items.push_back(Item);
        return true;
    }
    bool Enqueue(T&& Item)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        CheckProducer();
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
    void CheckProducer()
    {
        if (Mode != EQueueMode::Spsc)
        {
            return;
        }
        const std::thread::id Current = std::this_thread::get_id();
        if (Producer == std::thread::id())
        {
            Producer = Current;
        }
        checkf(Producer == Current, TEXT("A single-producer queue was fed from a second thread"));
    }

    mutable std::mutex Lock;
    std::deque<T> Items;
    std::thread::id Producer;
};
