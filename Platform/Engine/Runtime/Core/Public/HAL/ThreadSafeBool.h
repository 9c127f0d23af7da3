/*
 * A bool whose loads and stores are atomic, so threads can share it without a lock.
 */
#pragma once

#include <atomic>

class FThreadSafeBool
{
public:
    FThreadSafeBool(bool bValue = false) : Value(bValue) {}
    operator bool() const { return Value.load(); }
    FThreadSafeBool& operator=(bool bValue)
    {
        Value.store(bValue);
        return *this;
    }

private:
    std::atomic<bool> Value;
};
