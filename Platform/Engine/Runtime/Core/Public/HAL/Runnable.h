/*
 * Work body for one thread; Init reports success unless overridden.
 */
#pragma once

#include "HAL/Platform.h"

class FRunnable
{
public:
    virtual ~FRunnable() = default;
    virtual bool Init() { return true; }
    virtual uint32 Run() = 0;
    virtual void Stop() {}
    virtual void Exit() {}
};
