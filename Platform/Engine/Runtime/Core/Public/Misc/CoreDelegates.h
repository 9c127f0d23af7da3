#pragma once

#include "Delegates/Delegate.h"

struct FCoreDelegates
{
    // Raised once the configuration cache has been read and may be used.
    static FSimpleMulticastDelegate ConfigReadyForUse;
    static FSimpleMulticastDelegate OnPreExit;
    static FSimpleMulticastDelegate OnEndFrame;
};
