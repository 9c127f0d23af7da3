/*
 * Wraps an opaque native window handle, which the destructor leaves untouched.
 */
#pragma once

#include "HAL/Platform.h"

class FGenericWindow
{
public:
    explicit FGenericWindow(void* InHandle) : Handle(InHandle) {}
    virtual ~FGenericWindow() = default;
    virtual void* GetOSWindowHandle() const { return Handle; }

private:
    void* Handle;
};
