/*
 * Holds a shared pointer to a native platform window, set at construction and handed out as a
 * copy.
 */
#pragma once

#include "GenericPlatform/GenericWindow.h"
#include "Templates/SharedPointer.h"

class SWindow
{
public:
    explicit SWindow(TSharedPtr<FGenericWindow> InNativeWindow) : NativeWindow(std::move(InNativeWindow)) {}
    TSharedPtr<FGenericWindow> GetNativeWindow() const { return NativeWindow; }

private:
    TSharedPtr<FGenericWindow> NativeWindow;
};
