// What kind of process this is, as the engine answers it. The checks behind the answers are the
// engine's own and are declared only inside these functions.
#pragma once

#include "CoreGlobals.h"

// True when the process runs as a game (-game, or not the editor).
inline bool IsRunningGame()
{
#if UE_EDITOR
    extern int32 StaticGameCheck();
    return StaticGameCheck() == 1;
#else
    return UE_GAME != 0;
#endif
}

// True when the process runs as a dedicated server (-server).
inline bool IsRunningDedicatedServer()
{
#if UE_EDITOR
    extern int32 StaticDedicatedServerCheck();
    return StaticDedicatedServerCheck() == 1;
#else
    return UE_SERVER != 0;
#endif
}
