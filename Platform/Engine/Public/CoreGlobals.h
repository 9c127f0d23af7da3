#pragma once

#include "Containers/UnrealString.h"
#include "Logging/LogMacros.h"

class FConfigCacheIni;

extern bool GIsEditor;
extern bool GIsPlayInEditorWorld;
extern bool GIsRequestingExit;
extern FConfigCacheIni* GConfig;
extern FString GGameIni;
extern FString GEngineIni;
extern FString GEditorPerProjectIni;
extern TCHAR GInternalProjectName[64];
extern FOutputDeviceRedirector* GLog;
// Counts the engine's frames; goes up by one at the start of each tick.
extern uint64 GFrameCounter;

bool IsInGameThread();
// 1 when the process runs as a dedicated server (-server), else 0.
int32 StaticDedicatedServerCheck();
// 1 when the process runs as a game (-game, or not the editor), else 0.
int32 StaticGameCheck();
inline bool IsRunningDedicatedServer()
{
    return StaticDedicatedServerCheck() == 1;
}
inline bool IsRunningGame()
{
    return StaticGameCheck() == 1;
}

DECLARE_LOG_CATEGORY_EXTERN(LogTemp, Log, All)
DECLARE_LOG_CATEGORY_EXTERN(LogInit, Log, All)
DECLARE_LOG_CATEGORY_EXTERN(LogConsoleResponse, Log, All)

// The near clipping plane of every view, in centimetres.
extern float GNearClippingPlane;
