// What kind of process this is, as the engine answers it. The checks behind the answers are the
// engine's own and are declared only inside these functions.
#pragma once

#include "CoreGlobals.h"

// True when the process runs as a game (-game, or not the editor).
inline bool IsRunningGame()
{
    extern int32 StaticGameCheck();
    return StaticGameCheck() == 1;
}

// True when the process runs as a dedicated server (-server).
inline bool IsRunningDedicatedServer()
{
    extern int32 StaticDedicatedServerCheck();
    return StaticDedicatedServerCheck() == 1;
}
